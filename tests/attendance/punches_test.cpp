#include <gtest/gtest.h>

#include "schema/open.h"
#include "attendance/punches.h"
#include "payroll/payroll_in_use.h"
#include "people/person_register.h"
#include "punches/punch_writer.h"
#include "db/settings.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

class Punches : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  void close_month(const char* month) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                       "VALUES(?1,1,'closed','{}','x',1)",
                       month));
  }
  std::int64_t count(const char* sql) { return db.query_int(sql)->value_or(-1); }
  TempDb t;
  db::Db db;
};

TEST_F(Punches, SameMinuteTwiceKeepsTheFirstSource) {
  EXPECT_EQ(punches::insert_punch(db, 5, "2024-03-01", "08:00", "live"), true);
  EXPECT_EQ(punches::insert_punch(db, 5, "2024-03-01", "08:00", "dut"), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 1);
  EXPECT_EQ(db.query_text("SELECT source FROM punches")->value_or(""), "live");
}

TEST_F(Punches, AttendanceMonthFollowsTheDayCutoff) {
  struct Case {
    const char* date;
    const char* time;
    const char* cutoff;
    const char* month;  // nullptr: none
  };
  const Case cases[] = {
      {"2024-03-01", "03:59", "03:59", "2024-02"}, {"2024-03-01", "04:00", "03:59", "2024-03"},
      {"2024-01-01", "00:10", "03:59", "2023-12"}, {"2024-03-01", "00:00", "00:00", "2024-02"},
      {"2024-03-01", "00:01", "00:00", "2024-03"}, {"2024-02-30", "01:00", "03:59", nullptr},
      {"not-a-date", "01:00", "03:59", nullptr},   {"2024-0", "12:00", "03:59", nullptr},
      {"2024-03-01", "12:00", "03:59", "2024-03"},
  };
  for (const auto& c : cases) {
    auto m = punches::attendance_month_of(c.date, c.time, c.cutoff);
    if (c.month)
      EXPECT_EQ(m.value_or("none"), c.month) << c.date << " " << c.time;
    else
      EXPECT_FALSE(m) << c.date << " " << c.time;
  }
}

TEST_F(Punches, NewPunchIntoAClosedMonthIsLoggedOnce) {
  close_month("2024-02");
  ASSERT_TRUE(punches::insert_punch(db, 7, "2024-03-01", "03:59", "live"));  // the day before: February
  ASSERT_TRUE(punches::insert_punch(db, 7, "2024-03-01", "04:00", "live"));  // March, open
  ASSERT_EQ(punches::insert_punch(db, 7, "2024-03-01", "03:59", "dut"), false);
  auto rows = db.query_rows("SELECT month,user_no,punch_date,punch_time,source,incorporated_close_id FROM attendance_period_changes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].s, "2024-02");
  EXPECT_EQ((*rows)[0][1].i, 7);
  EXPECT_EQ((*rows)[0][3].s, "03:59");
  EXPECT_EQ((*rows)[0][4].s, "live");
  EXPECT_TRUE((*rows)[0][5].is_null());
}

TEST_F(Punches, CutoffSettingIsHonoured) {
  close_month("2024-02");
  ASSERT_TRUE(db::upsert_app_setting(db, "attendance_day_cutoff", "00:00"));
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-01", "00:30", "live"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance_period_changes"), 0);
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-01", "00:00", "live"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance_period_changes"), 1);
}

TEST_F(Punches, FailedChangeLogLeavesNoPunch) {
  close_month("2024-03");
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON attendance_period_changes BEGIN SELECT RAISE(ABORT,'disk'); END"));
  auto r = punches::insert_punch(db, 3, "2024-03-05", "09:00", "live");
  ASSERT_FALSE(r);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 0);
  EXPECT_FALSE(db.in_transaction());
  // Once the fault is gone the retry stores both.
  ASSERT_TRUE(db.exec("DROP TRIGGER refuse"));
  EXPECT_EQ(punches::insert_punch(db, 3, "2024-03-05", "09:00", "live"), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance_period_changes"), 1);
}

TEST_F(Punches, InsideTheCallersTransactionTheCallerDecides) {
  {
    auto tx = db::Tx::immediate(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(punches::insert_punch(db, 4, "2024-04-01", "09:00", "dut"));
    ASSERT_TRUE(db.in_transaction());
  }  // rolled back
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 0);
}

TEST_F(Punches, UpsertUserChangesOnlyBasicFields) {
  people::BasicPerson p{12, 123456, "1:57920", "E12", "王小明", "Ming", 1234, 2, 3};
  ASSERT_EQ(people::upsert_user(db, p), 1);
  ASSERT_TRUE(db.run("UPDATE users SET employment_status='inactive',person_kind='member' WHERE user_no=12"));
  p.name = "王大明", p.pin = 4321, p.dept1 = 5, p.card_tag = 7;
  ASSERT_TRUE(people::upsert_user(db, p));
  auto rows = db.query_rows("SELECT name,pin,dept1,dept2,card_tag,employment_status,person_kind FROM users");
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  EXPECT_EQ(r[0].s, "王大明");
  EXPECT_EQ(r[1].i, 4321);
  EXPECT_EQ(r[2].i, 5);
  EXPECT_EQ(r[3].i, 3);
  EXPECT_EQ(r[4].i, 7);
  EXPECT_EQ(r[5].s, "inactive");
  EXPECT_EQ(r[6].s, "member");
  EXPECT_EQ(count("SELECT COUNT(*) FROM person_identity WHERE user_no=12 AND retired_at IS NULL"), 1);
}

TEST_F(Punches, UpsertUserRefusedWhilePositionIsBeingCleared) {
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,9,'10.0.0.1:1621@1','pending')"));
  auto r = people::upsert_user(db, people::BasicPerson{9, 1, "0:00001", "", "x", "", 0, 0, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "用戶位置仍有設備待清除，不能重用");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
}

TEST_F(Punches, PayrollCheckNamesTheFirstTableInUse) {
  const std::string tail = "，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）";
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(8,'x')"));
  EXPECT_EQ(payroll::person_payroll_table_in_use(db, 8).value(), std::nullopt);
  ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2024-01',8,'bonus','b',1,1)"));
  EXPECT_EQ(payroll::person_payroll_table_in_use(db, 8).value().value_or(""), "#8 有薪資項目" + tail);
  ASSERT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                     "created_by) VALUES(8,'2024-01-01',30000,30000,30000,30000,1)"));
  EXPECT_EQ(payroll::person_payroll_table_in_use(db, 8).value().value_or(""), "#8 有薪資設定" + tail);
  EXPECT_EQ(payroll::person_payroll_table_in_use(db, 9).value(), std::nullopt);
}

TEST(PunchesWithoutPayroll, MissingPayrollTablesAreSkipped) {
  TempDb t;
  auto raw = db::Db::open_raw(t.path(), db::open_flags_read_write_create(), 1000);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->exec("CREATE TABLE payroll_month_overrides(user_no INTEGER); INSERT INTO payroll_month_overrides VALUES(8);"));
  EXPECT_EQ(payroll::person_payroll_table_in_use(*raw, 8).value().value_or(""),
            "#8 有薪資當月例外，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）");
  EXPECT_EQ(payroll::person_payroll_table_in_use(*raw, 7).value(), std::nullopt);
}

TEST_F(Punches, DailySummaryGroupsByDayAndPerson) {
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(1,'陳\"一')"));
  for (auto [u, d, t] : {std::tuple{1, "2024-05-02", "08:00"}, {1, "2024-05-02", "12:00"}, {1, "2024-05-02", "17:30"},
                         {2, "2024-05-02", "09:00"}, {1, "2024-05-01", "08:00"}})
    ASSERT_TRUE(punches::insert_punch(db, u, d, t, "live"));
  EXPECT_EQ(attendance::daily_punch_summary(db).value(),
            "[{\"date\":\"2024-05-02\",\"user_no\":1,\"name\":\"陳\\\"一\",\"in\":\"08:00\",\"out\":\"17:30\",\"count\":3,\"hours\":9.50},"
            "{\"date\":\"2024-05-02\",\"user_no\":2,\"name\":\"\",\"in\":\"09:00\",\"out\":\"09:00\",\"count\":1,\"hours\":0.00},"
            "{\"date\":\"2024-05-01\",\"user_no\":1,\"name\":\"陳\\\"一\",\"in\":\"08:00\",\"out\":\"08:00\",\"count\":1,\"hours\":0.00}]");
}

}  // namespace
