// The approval flow settings, request lookups by kind, waiting texts and decision records.
#include <gtest/gtest.h>

#include "attendance/requests/approval_settings.h"
#include "attendance/attendance_fixture.h"
#include "db/settings.h"

namespace {

using attendance_test::refusal_of;

using attendance_test::AttendanceDb;

class ApprovalSettings : public AttendanceDb {
 protected:
  void store(std::string_view key, const char* value) {
    if (value) ASSERT_TRUE(db::upsert_app_setting(db, key, value));
    else exec("DELETE FROM app_settings WHERE key='" + std::string(key) + "'");
  }
};

TEST_F(ApprovalSettings, StoredValuesReadOrFallBack) {
  struct Case {
    const char* stored;  // nullptr: no row
    unsigned levels;
  } levels[] = {{"2", 2}, {"2 ", 1}, {"02", 1}, {"1", 1}, {"3", 1}, {nullptr, 1}};
  for (const auto& c : levels) {
    store("approval_levels", c.stored);
    EXPECT_EQ(attendance::read_approval_levels(db), c.levels) << (c.stored ? c.stored : "none");
  }
  struct DaysCase {
    const char* stored;
    unsigned days;
  } days[] = {{"+7", 7}, {"7", 7}, {"30", 30}, {"1", 1}, {" 7", 2}, {"0", 2}, {"31", 2}, {"seven", 2}, {nullptr, 2}};
  for (const auto& c : days) {
    store("approval_overdue_days", c.stored);
    EXPECT_EQ(attendance::read_approval_overdue_days(db), c.days) << (c.stored ? c.stored : "none");
  }
}

TEST_F(ApprovalSettings, SavingChecksBothValuesBeforeWritingEither) {
  EXPECT_EQ(refusal_of(attendance::save_approval_settings(db, 3, 0)), "審核層級只能是一層或兩層");
  EXPECT_EQ(refusal_of(attendance::save_approval_settings(db, 0, 7)), "審核層級只能是一層或兩層");
  EXPECT_EQ(refusal_of(attendance::save_approval_settings(db, 2, 31)), "逾期提醒天數需介於 1～30 天");
  EXPECT_EQ(refusal_of(attendance::save_approval_settings(db, 1, 0)), "逾期提醒天數需介於 1～30 天");
  EXPECT_EQ(num("SELECT COUNT(*) FROM app_settings WHERE key IN ('approval_levels','approval_overdue_days')"), 0);
  ASSERT_TRUE(attendance::save_approval_settings(db, 2, 30));
  EXPECT_EQ(db.query_text("SELECT value FROM app_settings WHERE key='approval_levels'")->value_or(""), "2");
  EXPECT_EQ(db.query_text("SELECT value FROM app_settings WHERE key='approval_overdue_days'")->value_or(""), "30");
}

TEST_F(ApprovalSettings, RequestsAreFoundByTheirKind) {
  exec("INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,requested_by,stage) "
       "VALUES(5,1,'2024-03-04','18:00','20:00','趕工',1,2)");
  auto state = attendance::load_request_state(db, "overtime", 5);
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->status, "pending");
  EXPECT_EQ(state->stage, 2);
  EXPECT_EQ(refusal_of(attendance::load_request_state(db, "Overtime", 5)), "申請類型無效");
  EXPECT_EQ(refusal_of(attendance::load_request_state(db, "leave", 5)), "申請已處理或不存在，請重新整理");
  EXPECT_EQ(attendance::request_table_of_kind("correction"), "attendance_corrections");
}

TEST_F(ApprovalSettings, WaitingTextsNameTheApprovers) {
  EXPECT_EQ(attendance::stage_waiting_text(1, {"王經理", "李副理"}), "待主管審核（王經理、李副理）");
  EXPECT_EQ(attendance::stage_waiting_text(1, {}), "待考勤人員審核");
  EXPECT_EQ(attendance::stage_waiting_text(2, {"王經理"}), "主管已核准，待考勤人員最後審核");

  add_person(1, "王經理");
  add_person(2, "");
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(10,'wang','x','viewer'),(11,'nameless','x',"
       "'viewer'),(12,'plain','x','viewer')");
  exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(10,1),(11,2)");
  auto names = attendance::approver_display_names(db, {12, 99, 10, 11});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"plain", "王經理", "nameless"}));
}

TEST_F(ApprovalSettings, DecisionsAreRecordedWithTrimmedNotes) {
  ASSERT_TRUE(attendance::insert_request_approval(db, "leave", 3, 1, "approved", 10, false, "  可以  "));
  ASSERT_TRUE(attendance::insert_request_approval(db, "leave", 3, 2, "rejected", 11, true, ""));
  EXPECT_EQ(db.query_text("SELECT group_concat(stage||decision||actor_id||by_staff||'['||note||']',';') FROM "
                          "(SELECT * FROM attendance_request_approvals ORDER BY id)")
                ->value_or(""),
            "1approved100[可以];2rejected111[]");
  EXPECT_FALSE(attendance::insert_request_approval(db, "leave", 3, 1, "maybe", 10, false, ""));
}

}  // namespace
