// Person schedules: a whole future month for one person, a month copied for many, one date for
// many, and the removal of one day; each all or nothing with its own audit row.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "attendance/roster/person_schedules.h"
#include "attendance/roster/roster_fixture.h"

namespace {

using attendance_test::form;
using attendance_test::kToday;
using attendance_test::kTomorrow;
using attendance_test::refusal_of;
using attendance_test::RosterDb;

// The account that makes the changes. It shows up as `created_by` in saved rows and as the leading
// number of each audit line.
constexpr std::int64_t kActor = 7;

// Gives the tests two people on the same weekly roster, and helpers that turn a call's outcome
// into one string, so success and refusal are checked by the same comparison.
class PersonSchedules : public RosterDb {
 protected:
  // The shifts come first because the roster is built from a shift id. The second shift runs 13:00
  // to 22:00 (780 to 1320). Assignments from 2023 cover the months used below, so a missing roster
  // is something a test has to bring about itself.
  void SetUp() override {
    RosterDb::SetUp();
    shift = add_shift("日班");
    other_shift = add_shift("晚班", 780, 1320);
    roster = add_roster("標準", shift);
    for (std::uint32_t u : {1u, 2u}) assign(add_person(u), roster, "2023-01-01");
  }
  // A rest day for every day of the month but `skip_day`.
  static std::string month_entries(int year, int month, int days, int skip_day = 0) {
    // The caller passes the number of days, which isn't checked against the month, so a month can
    // be made too short on purpose. A `skip_day` of 0 matches no day.
    std::string out = "[";
    for (int d = 1; d <= days; ++d) {
      if (d == skip_day) continue;
      // Looks at what has been written, not at the day number, so skipping the 1st wouldn't leave
      // a leading comma.
      if (out.size() > 1) out += ',';
      out += fmt::format(R"({{"date":"{:04}-{:02}-{:02}","kind":"rest","name":"休"}})", year, month, d);
    }
    return out + "]";
  }
  // Returns the refusal text, or an empty string when the month was saved.
  std::string save_month(const std::string& user_no, const std::string& month, const std::string& entries) {
    return refusal_of(attendance_test::save_person_month_schedule(
        db, form({{"user_no", user_no}, {"month", month}, {"entries", entries}}), kActor));
  }
  // The count is the total of rows over the selected people, not the days per person. The "rows"
  // prefix keeps it distinct from a refusal.
  std::string copy(const std::string& users, const std::string& source, const std::string& target) {
    auto r = attendance_test::copy_schedule_month(
        db, form({{"user_nos", users}, {"source_month", source}, {"target_month", target}}), kActor);
    return r ? "rows " + std::to_string(*r) : r.error().text;
  }
  std::string save_day(const std::string& date, const std::string& entries) {
    auto r = attendance_test::save_person_schedule(db, form({{"date", date}, {"entries", entries}}), kActor);
    return r ? "people " + std::to_string(*r) : r.error().text;
  }
  // One line per audit row in the order written, so comparing the whole text also shows that a
  // refused call left no row behind.
  std::string audit_rows() {
    auto rows = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id");
    std::string out;
    for (const auto& r : *rows) out += std::to_string(r[0].i) + " " + r[1].s + " " + r[2].s + " " + r[3].s + "\n";
    return out;
  }
  // Ids filled in by `SetUp`. `other_shift` isn't on the roster, so finding it in a saved day
  // shows that the value came from a personal entry.
  std::int64_t shift = 0, other_shift = 0, roster = 0;
};

TEST_F(PersonSchedules, AMonthNeedsEveryOneOfItsDays) {
  // On the last day of January, February still lies ahead. 2024 is a leap year, so 28 entries are
  // one short and the refusal names 29.
  stand_at(2024, 1, 31);
  EXPECT_EQ(save_month("1", "2024-02", month_entries(2024, 2, 28)), "整月排班需包含 2024-02 的全部 29 天");
  EXPECT_EQ(save_month("1", "2024-02", month_entries(2024, 2, 29)), "");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=1 AND date LIKE '2024-02-%' AND "
                "created_by=7 AND name='休'"),
            29);
  EXPECT_EQ(audit_rows(), "7 attendance_person_schedule_save_month month=2024-02;user_no=1;days=29 saved\n");

  // The entries that were just accepted are refused once the clock reaches the month's first day.
  stand_at(2024, 2, 1);
  EXPECT_EQ(save_month("1", "2024-02", month_entries(2024, 2, 29)), "只能編輯尚未開始的未來月份，避免改寫考勤歷史");
}

TEST_F(PersonSchedules, AMonthIsRefusedWholeForAnyBadDay) {
  const std::string april = month_entries(2024, 4, 30);
  // Changes just the first occurrence, so a single day goes bad and the rest stay valid. The text
  // to replace must occur in `april`, since the position found is used directly.
  auto with = [&](const std::string& replaced, const std::string& by) {
    std::string e = april;
    e.replace(e.find(replaced), replaced.size(), by);
    return e;
  };
  struct Case {
    std::string user_no, month, entries;
    std::string refusal;
  };
  // The first case has both a bad number and bad entries, which shows that the number is checked
  // first. Moving the 30th onto the 29th keeps 30 entries but repeats a day, so counting entries
  // isn't enough. The 61-character note is one over the limit.
  const std::vector<Case> cases = {
      {"x", "2024-04", "nope", "人員編號無效"},
      {"1", "2024-04", "[1,", "月排班資料格式無效："},
      {"1", "2024-04", "{}", "月排班資料格式無效："},
      {"1", "2024-04", "[5]", "日期無效"},
      {"1", "2024-04", R"([{"date":"2024-04-01","kind":3}])", "排班類型無效"},
      {"1", "2024-04", R"([{"date":"2024-04-01","kind":"rest","shift_id":1.5}])", "班別編號無效"},
      {"1", "2024-4", april, "月份格式無效，請使用 YYYY-MM"},
      {"1", "2024-04", with("2024-04-30", "2024-04-29"), "月排班日期重複或超出指定月份，未儲存任何排班"},
      {"1", "2024-04", with("2024-04-30", "2024-05-01"), "月排班日期重複或超出指定月份，未儲存任何排班"},
      {"1", "2024-04", with("2024-04-30", "2024-4-30"), "日期格式請使用 YYYY-MM-DD"},
      {"1", "2024-04", with(R"("2024-04-02","kind":"rest")", R"("2024-04-02","kind":"rest","shift_id":1)"),
       "2024-04-02 的安排與班別不一致"},
      {"1", "2024-04", with(R"("2024-04-03","kind":"rest")", R"("2024-04-03","kind":"shift")"),
       "2024-04-03 的安排與班別不一致"},
      {"1", "2024-04", with(R"("2024-04-04","kind":"rest")", R"("2024-04-04","kind":"shift","shift_id":99)"),
       "2024-04-04 指定的班別不存在，未儲存任何排班"},
      {"1", "2024-04", with(R"("name":"休")", R"("name":")" + std::string(61, 'n') + "\""), "排班備註最多 60 個字"},
      {"9", "2024-04", april, "找不到在職人員；未儲存任何排班"},
  };
  for (const Case& c : cases) {
    const std::string before = planning_rows();
    // Compares the beginning only, because the refusal for unreadable JSON may go on with details
    // after the colon.
    EXPECT_EQ(save_month(c.user_no, c.month, c.entries).substr(0, c.refusal.size()), c.refusal) << c.entries;
    EXPECT_EQ(planning_rows(), before);
  }
  // `ends_on` is the last day covered, so an end on the 19th makes the 20th the first day without
  // a roster, and that is the date named.
  exec("UPDATE attendance_assignments SET ends_on='2024-04-19'");
  EXPECT_EQ(save_month("1", "2024-04", april), "人員 #1 在 2024-04-20 尚未指派週班表，未儲存任何排班");
  // Restores the roster so that the next refusal can come only from the changed `person_kind`.
  exec("UPDATE attendance_assignments SET ends_on=NULL");
  exec("UPDATE users SET person_kind='member' WHERE user_no=1");
  EXPECT_EQ(save_month("1", "2024-04", april), "找不到在職人員；未儲存任何排班");
}

TEST_F(PersonSchedules, ACopiedMonthTakesTheEffectiveDaysOfTheSource) {
  // March 2024: the weekday roster, a company rest day on Monday the 18th, and person 1's own
  // shift on Saturday the 23rd.
  exec("INSERT INTO attendance_calendar(date,kind) VALUES('2024-03-18','rest')");
  // Saturday is a rest day on the roster, so a copied shift on the 23rd can only stem from this
  // entry.
  exec(fmt::format("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(1,'2024-03-23','shift',{})",
                   other_shift));
  // Already stands in the target month; the copy has to replace it, not collide with it.
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(2,'2024-04-30','rest',NULL)");
  // Two people with 30 days each make 60 rows; the source's 31st has no counterpart in April and
  // is left out.
  EXPECT_EQ(copy("1,2", "2024-03", "2024-04"), "rows 60") << "31 days into 30";
  // Gives "kind:shift:name", with 0 standing for no shift, or "none" when the person has no entry
  // of their own that day.
  auto kind_on = [&](int user, const char* date) {
    auto rows = db.query_rows("SELECT kind,COALESCE(shift_id,0),name FROM attendance_person_calendar WHERE "
                              "user_no=?1 AND date=?2",
                              user, date);
    return rows->empty() ? std::string("none") : (*rows)[0][0].s + ":" + std::to_string((*rows)[0][1].i) + ":" + (*rows)[0][2].s;
  };
  EXPECT_EQ(kind_on(1, "2024-04-01"), "shift:" + std::to_string(shift) + ":複製自 2024-03") << "from Friday the 1st";
  // Days are matched by number, not by weekday: 2 April is a Tuesday but takes the rest day of
  // Saturday, 2 March.
  EXPECT_EQ(kind_on(1, "2024-04-02"), "rest:0:複製自 2024-03") << "from Saturday the 2nd";
  EXPECT_EQ(kind_on(1, "2024-04-18"), "rest:0:複製自 2024-03") << "from the company rest day";
  EXPECT_EQ(kind_on(1, "2024-04-23"), "shift:" + std::to_string(other_shift) + ":複製自 2024-03");
  EXPECT_EQ(kind_on(2, "2024-04-23"), "rest:0:複製自 2024-03");
  EXPECT_EQ(kind_on(2, "2024-04-30"), "rest:0:複製自 2024-03") << "replaced by the copy";
  EXPECT_EQ(audit_rows(),
            "7 attendance_person_schedule_copy_month source=2024-03;target=2024-04;people=2;days_per_person=30 saved\n");

  // April has no 31st to copy, yet the target month is replaced as a whole, so this older entry
  // goes too and 30 rows remain.
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(1,'2024-05-31','rest')");
  EXPECT_EQ(copy("1", "2024-04", "2024-05"), "rows 30") << "30 days into 31";
  EXPECT_EQ(kind_on(1, "2024-05-31"), "none") << "the 31st falls back to the roster";
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=1 AND date LIKE '2024-05-%'"), 30);
}

TEST_F(PersonSchedules, ACopyChecksItsMonthsPeopleAndRosters) {
  for (std::uint32_t u = 3; u <= 201; ++u) add_person(u);
  std::string many;
  // The list ends with a comma and is still refused for its length of 201, not as malformed.
  // Likewise "," alone counts as nobody selected.
  for (int u = 1; u <= 201; ++u) many += std::to_string(u) + ",";
  struct Case {
    std::string users, source, target, refusal;
  };
  // Person 3 exists but has no roster, while 300 was never added; each gets its own refusal. Both
  // are listed after person 1, who is valid, so the unchanged rows show that nothing is written
  // for part of a selection.
  for (const Case& c : std::vector<Case>{
           {"1;2", "2024-03", "2024-04", "人員編號無效"},
           {"1", "2024-3", "2024-04", "月份格式無效，請使用 YYYY-MM"},
           {"1", "2024-04", "2024-04", "複製目標月份必須晚於來源月份"},
           {"1", "2024-02", "2024-03", "只能複製到尚未開始的未來月份，避免改寫考勤歷史"},
           {",", "2024-03", "2024-04", "請選擇 1～200 位人員，再執行複製"},
           {many, "2024-03", "2024-04", "請選擇 1～200 位人員，再執行複製"},
           {"1,2,1", "2024-03", "2024-04", "人員清單有重複項目，請重新選取"},
           {"1,3", "2024-03", "2024-04", "人員 #3 在目標月份 2024-04 尚未指派完整週班表，未複製任何資料"},
           {"1,300", "2024-03", "2024-04", "人員 #300 不是在職人員，未複製任何資料"},
       }) {
    const std::string before = planning_rows();
    EXPECT_EQ(copy(c.users, c.source, c.target), c.refusal) << c.users.substr(0, 10) << " " << c.target;
    EXPECT_EQ(planning_rows(), before);
  }
  // A roster from 5 March leaves the source's first four days uncovered, and the 1st is the one
  // named. Person 1 could be copied, but the count of 0 below shows that the whole call was
  // dropped.
  exec("UPDATE attendance_assignments SET starts_on='2024-03-05' WHERE person_id=(SELECT id FROM person_identity WHERE "
       "user_no=2)");
  EXPECT_EQ(copy("1,2", "2024-03", "2024-04"), "人員 #2 在來源月份 2024-03 第 1 日沒有週班表，無法完整複製");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar"), 0);
}

TEST_F(PersonSchedules, TheMonthStartRuleFollowsTheClock) {
  // One hour separates the two moments: at 23:00 on 31 March April may still be planned, at 00:00
  // on 1 April it may not, for copying and saving alike.
  stand_at(2024, 3, 31, 23);
  EXPECT_EQ(copy("1", "2024-03", "2024-04"), "rows 30") << "on the last day of March";
  stand_at(2024, 4, 1, 0);
  EXPECT_EQ(copy("1", "2024-03", "2024-04"), "只能複製到尚未開始的未來月份，避免改寫考勤歷史") << "on its first day";
  EXPECT_EQ(save_month("1", "2024-04", month_entries(2024, 4, 30)), "只能編輯尚未開始的未來月份，避免改寫考勤歷史");
}

TEST_F(PersonSchedules, OneDateForManyPeople) {
  const std::string rest1 = R"({"user_no":1,"kind":"rest","name":" 休假 "})";
  const std::string shift2 = fmt::format(R"({{"user_no":2,"kind":"shift","shift_id":{}}})", other_shift);
  EXPECT_EQ(save_day(kTomorrow, "[" + rest1 + "," + shift2 + "]"), "people 2");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar WHERE date='2024-03-16' AND created_by=7"), 2);
  // The name was sent with a space on either side and is stored without them.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=1 AND name='休假'"), 1);
  // Marks the rows with another account, so that the next check can tell a replaced row from one
  // left as it was.
  exec("UPDATE attendance_person_calendar SET created_by=3");
  EXPECT_EQ(save_day(kTomorrow, R"([{"user_no":1,"kind":"shift","shift_id":1}])"), "people 1");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=1 AND kind='shift' AND created_by=7"), 1)
      << "the existing day is replaced by the current account";
  // A batch leaves one audit row however many people it covers. The mixed batch is logged with
  // `kind=rest`, which is the kind of its first entry.
  EXPECT_EQ(audit_rows(),
            "7 attendance_person_schedule_batch date=2024-03-16;people=2;kind=rest saved\n"
            "7 attendance_person_schedule_batch date=2024-03-16;people=1;kind=shift saved\n");

  std::string many = "[";
  for (int u = 1; u <= 201; ++u) many += (u > 1 ? "," : "") + fmt::format(R"({{"user_no":{},"kind":"rest"}})", u);
  many += "]";
  add_person(3, "離職", "inactive");
  struct Case {
    std::string date, entries, refusal;
  };
  // `user_no` must be a plain JSON integer: text, 1.0 and 1e2 are refused even though they could
  // be read as numbers, and 4294967296 is one more than 32 unsigned bits can hold. In the last
  // case person 1 is valid, but the inactive person 3 stops the whole batch.
  for (const Case& c : std::vector<Case>{
           {kTomorrow, "[", "排班人員資料格式無效："},
           {kTomorrow, R"([{"user_no":"1","kind":"rest"}])", "人員編號無效"},
           {kTomorrow, R"([{"user_no":-1,"kind":"rest"}])", "人員編號無效"},
           {kTomorrow, R"([{"user_no":1.0,"kind":"rest"}])", "人員編號無效"},
           {kTomorrow, R"([{"user_no":1e2,"kind":"rest"}])", "人員編號無效"},
           {kTomorrow, R"([{"user_no":4294967296,"kind":"rest"}])", "人員編號無效"},
           {kToday, "[" + rest1 + "]", "已生效或過去的個人排班不可修改，避免改寫考勤歷史"},
           {"2024-03-16x", "[" + rest1 + "]", "日期格式請使用 YYYY-MM-DD"},
           {kTomorrow, "[]", "請選擇 1～200 位人員，再一次套用單日排班"},
           {kTomorrow, many, "請選擇 1～200 位人員，再一次套用單日排班"},
           {kTomorrow, "[" + rest1 + "," + rest1 + "]", "人員 #1 重複，請重新整理選取名單"},
           {kTomorrow, R"([{"user_no":1,"kind":"rest","shift_id":1}])", "個人排班類型與班別設定不一致"},
           {kTomorrow, R"([{"user_no":1,"kind":"shift","shift_id":99}])", "人員 #1 指定的班別不存在，請重新整理"},
           {kTomorrow, "[" + rest1 + R"(,{"user_no":3,"kind":"rest"}])", "人員 #3 不是在職人員，未套用任何變更"},
       }) {
    const std::string before = planning_rows();
    const std::string got = save_day(c.date, c.entries);
    EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal) << c.entries.substr(0, 60);
    EXPECT_EQ(planning_rows(), before);
  }
  // Once active, person 3 passes the employment check and is stopped by the next one, as no weekly
  // roster covers the day.
  exec("UPDATE users SET employment_status='active' WHERE user_no=3");
  EXPECT_EQ(save_day(kTomorrow, R"([{"user_no":3,"kind":"rest"}])"), "人員 #3 在這天沒有生效中的週班表，請先指派週班表");
}

TEST_F(PersonSchedules, OnlyAFutureDayCanBeRemoved) {
  auto remove = [&](const std::string& user_no, const std::string& date) {
    return refusal_of(attendance_test::delete_person_schedule(db, form({{"user_no", user_no}, {"date", date}}), kActor));
  };
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(1,'2024-03-15','rest'),(1,'2024-03-16','rest')");
  EXPECT_EQ(remove("1", kToday), "已生效或過去的個人排班不可刪除，避免改寫考勤歷史");
  // Person 2 has no entry today, yet the answer concerns the date: it is checked before the row is
  // looked up. For tomorrow, the same person gets "not found".
  EXPECT_EQ(remove("2", kToday), "已生效或過去的個人排班不可刪除，避免改寫考勤歷史") << "whether or not a row exists";
  EXPECT_EQ(remove("2", kTomorrow), "找不到這筆個人排班");
  EXPECT_EQ(remove("x", kTomorrow), "人員編號無效");
  EXPECT_EQ(remove("1", kTomorrow), "");
  // Today's entry is the one left. The four refused removals add nothing to the audit, so just the
  // successful one is listed.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_person_calendar"), 1);
  EXPECT_EQ(audit_rows(), "7 attendance_person_schedule_delete user_no=1;date=2024-03-16 deleted\n");
}

}  // namespace
