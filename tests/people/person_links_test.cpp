// Rows of the person tables that belong to no identity once their position changed occupant:
// how many there are, and attaching one to an occupant of its own position by hand.
#include "auth/accounts.h"
#include "people/identity.h"

#include <gtest/gtest.h>

#include "payroll/payroll_fixture.h"

namespace {

class PersonLinks : public payroll_test::PayrollDb {
 protected:
  // A correction of the position written before any identity was linked to it.
  std::int64_t unlinked_correction(std::uint32_t user_no) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                       "created_by) VALUES(?1,'2026-05-04','2026-05-04','09:00','in','忘記打卡',1)",
                       user_no));
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("UPDATE attendance_corrections SET person_id=NULL WHERE id=?1", id));
    return id;
  }
  std::int64_t unlinked() {
    auto n = people::count_unlinked_person_rows(db);
    EXPECT_TRUE(n) << n.error().display();
    return n.value_or(-1);
  }
  std::string link(std::string_view table, std::int64_t row, std::int64_t person) {
    auto r = people::link_unlinked_rows(db, table, row, person);
    return r ? "linked" : r.error().text;
  }
};

TEST_F(PersonLinks, OnlyRowsOfAPositionThatChangedOccupantAreUnattributable) {
  const std::int64_t first = person(7, "王小明");
  const std::int64_t row = unlinked_correction(7);
  EXPECT_EQ(unlinked(), 0);  // the one and only occupant's
  EXPECT_EQ(*auth::find_current_person_id(db, 7), first);

  retire(first);
  EXPECT_EQ(*auth::find_current_person_id(db, 7), std::nullopt);
  const std::int64_t second = person(7, "林小美");
  EXPECT_EQ(unlinked(), 1);
  EXPECT_EQ(*auth::find_current_person_id(db, 7), second);
  // A row linked to the new occupant is not counted; neither is one of a position never reused.
  EXPECT_TRUE(db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                     "created_by) VALUES(7,'2026-05-05','2026-05-05','09:00','in','x',1)"));
  person(8, "陳一");
  unlinked_correction(8);
  EXPECT_EQ(unlinked(), 1);

  // Attaching to the retired first occupant is allowed; twice, or to another position's, is not.
  const std::int64_t elsewhere = *auth::find_current_person_id(db, 8).value();
  EXPECT_EQ(link("attendance_corrections", row, elsewhere), "找不到這筆未歸戶資料，或指定的人沒用過這個位置");
  EXPECT_EQ(link("ATTENDANCE_CORRECTIONS", row, first), "不支援的資料類型");
  EXPECT_EQ(link("attendance_corrections", row, first), "linked");
  EXPECT_EQ(link("attendance_corrections", row, first), "找不到這筆未歸戶資料，或指定的人沒用過這個位置");
  EXPECT_EQ(unlinked(), 0);
}

TEST_F(PersonLinks, ALeaveRequestTakesItsUnlinkedDaysAlong) {
  const std::int64_t first = person(7, "王小明");
  retire(first);
  const std::int64_t second = person(7, "林小美");
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by) "
                     "VALUES(7,'2026-05-04','2026-05-05','sick','感冒',1)"));
  const std::int64_t request = db.last_insert_rowid();
  ASSERT_TRUE(db.run("UPDATE attendance_leave_requests SET person_id=NULL WHERE id=?1", request));
  for (const char* day : {"2026-05-04", "2026-05-05"})
    ASSERT_TRUE(db.run("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date) VALUES(?1,7,'sick',?2)",
                       request, day));
  ASSERT_TRUE(db.run("UPDATE attendance_leave_days SET person_id=NULL WHERE work_date='2026-05-04'"));
  ASSERT_TRUE(db.run("UPDATE attendance_leave_days SET person_id=?1 WHERE work_date='2026-05-05'", second));

  EXPECT_EQ(link("attendance_leave_requests", request, first), "linked");
  auto days = db.query_rows("SELECT work_date,person_id FROM attendance_leave_days ORDER BY work_date");
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0][1].i, first);
  EXPECT_EQ((*days)[1][1].i, second);  // already linked: kept
}

}  // namespace
