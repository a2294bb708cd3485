/*
 * Exercises the writing of punches and user records through SQL tables in a temporary database.
 * The fixture opens a new database for each test; a test seeds rows with plain SQL, calls
 * db::insert_punch or db::upsert_user, and reads the tables back. Storing a punch has a second
 * effect that two of the tests follow: when its attendance day lies in a closed month, a row
 * appears in attendance_period_changes.
 */
#include "db/punches.h"

#include <gtest/gtest.h>

#include "db/settings.h"
#include "support/cli_schema.h"
#include "support/temp_dir.h"

namespace {

class Punches : public ::testing::Test {
 protected:
  void SetUp() override { db = testing_support::open_with_cli_tables(tmp.path()); }
  void close_month(const char* month) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES(?1,1,'closed','{}','',1)",
                       month));
  }
  // Ordered by id, so callers can check the order in which the rows were logged as well as their
  // number.
  std::vector<std::string> logged_months() {
    std::vector<std::string> out;
    auto rows = db.query_rows("SELECT month FROM attendance_period_changes ORDER BY id").value();
    for (const auto& r : rows) out.push_back(r[0].s);
    return out;
  }
  // Declared before db, because members are destroyed in reverse order: the connection closes
  // before the temporary file goes away.
  testing_support::TempDb tmp;
  db::Db db;
};

TEST_F(Punches, AMinuteIsStoredOnceAndKeepsItsFirstSource) {
  // The value tells whether a row was added: true for a new minute, false for one already there. A
  // duplicate is thus a success holding false, not an error.
  EXPECT_TRUE(db::insert_punch(db, 5, "2024-03-01", "08:00", "live").value());
  EXPECT_FALSE(db::insert_punch(db, 5, "2024-03-01", "08:00", "dut").value());
  EXPECT_EQ(db.query_text("SELECT source FROM punches").value(), "live");
}

TEST_F(Punches, APunchIntoAClosedMonthIsLoggedByItsAttendanceDay) {
  // January, March and April 2024 stay open. The cutoff minute itself still belongs to the day
  // before: 03:59 on 1 March counts for 29 February, 04:00 for 1 March.
  close_month("2024-02");
  close_month("2023-12");
  struct Case {
    const char* date;
    const char* time;
    bool logged;
  } cases[] = {
      {"2024-03-01", "03:59", true},   // still the last day of February
      {"2024-03-01", "04:00", false},  // March is open
      {"2024-01-01", "00:10", true},   // belongs to 2023-12-31
      {"2024-02-15", "12:00", true},
      {"2024-04-02", "09:00", false},
      {"2024-02-30", "01:00", false},  // no such day: nothing logged
  };
  for (const auto& c : cases) {
    // The cases share one database and the log keeps growing, so each is judged by the rows it
    // adds. The insert must succeed in every case, even for 2024-02-30.
    auto before = logged_months().size();
    EXPECT_TRUE(db::insert_punch(db, 1, c.date, c.time, "dut").value());
    EXPECT_EQ(logged_months().size() - before, c.logged ? 1u : 0u) << c.date << " " << c.time;
  }
  // One row per punch, not per month: 2024-02 comes from 03:59 on 1 March and again from noon on
  // 15 February.
  EXPECT_EQ(logged_months(), (std::vector<std::string>{"2024-02", "2023-12", "2024-02"}));
  EXPECT_FALSE(db::insert_punch(db, 1, "2024-02-15", "12:00", "live").value());
  EXPECT_EQ(logged_months().size(), 3u) << "a duplicate is not logged again";
}

TEST_F(Punches, AMidnightCutoffMovesOnlyPunchesAtMidnight) {
  // The cutoff is inclusive here too, so 00:00 on 1 March falls to 29 February, which is closed,
  // while 00:01 is already March.
  ASSERT_TRUE(db::upsert_app_setting(db, "attendance_day_cutoff", "00:00"));
  close_month("2024-02");
  EXPECT_TRUE(db::insert_punch(db, 1, "2024-03-01", "00:00", "dut").value());
  EXPECT_TRUE(db::insert_punch(db, 1, "2024-03-01", "00:01", "dut").value());
  EXPECT_EQ(logged_months(), (std::vector<std::string>{"2024-02"}));
}

TEST_F(Punches, UpsertUserChangesTheCardFieldsAndKeepsTheRest) {
  // The status, kind and floors set here are not arguments of upsert_user, so finding them later
  // shows that the existing row was updated in place.
  ASSERT_TRUE(db.exec(
      "INSERT INTO users(user_no,name,employment_status,person_kind,lift_floors) VALUES(4,'舊','inactive','member','1F')"));
  // The number and the text are the same card: the high half 0x000C is 12, the low half 0x0159 is
  // 345.
  ASSERT_TRUE(db::upsert_user(db, 4, 0x000C0159, "12:00345", "E4", "新", "暱稱", 1234, 2, 3));
  auto r = db.query_rows("SELECT card_tag,card_display,emp_id,name,alias,pin,dept1,dept2,employment_status,"
                         "person_kind,lift_floors FROM users WHERE user_no=4")
               .value()[0];
  EXPECT_EQ(r[0].i, 0x000C0159);
  EXPECT_EQ(r[1].s, "12:00345");
  EXPECT_EQ(r[3].s, "新");
  EXPECT_EQ(r[5].i, 1234);
  EXPECT_EQ(r[8].s, "inactive");
  EXPECT_EQ(r[9].s, "member");
  EXPECT_EQ(r[10].s, "1F");
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM person_identity WHERE user_no=4 AND retired_at IS NULL").value(), 1);
  // Counted without the retired_at filter, so a second upsert must neither add an identity nor
  // retire the first and open another.
  ASSERT_TRUE(db::upsert_user(db, 4, 1, "0:00001", "", "", "", 0, 0, 0));
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM person_identity WHERE user_no=4").value(), 1);
}

TEST_F(Punches, UpsertUserWritesNothingWhileThePositionAwaitsClearing) {
  // Just the state differs in effect: 'pending' blocks position 9, 'verified' leaves position 8
  // free for use.
  ASSERT_TRUE(db.exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,9,'COM3@1','pending'),"
                      "(2,8,'COM3@1','verified')"));
  auto refused = db::upsert_user(db, 9, 1, "0:00001", "", "x", "", 0, 0, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid parameter name: 用戶位置仍有設備待清除，不能重用");
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users").value(), 0);
  EXPECT_TRUE(db::upsert_user(db, 8, 1, "0:00001", "", "x", "", 0, 0, 0));
}

}  // namespace
