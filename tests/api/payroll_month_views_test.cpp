// The payroll reads of one month through the real router: a person's versions for the profile
// editor and the month overview of the payroll pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "crypto/sha256.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;
namespace json = base::json;

class MonthViews : public payroll_routes_test::PayrollRoutes {
 protected:
  // An empty start or end is stored as NULL, and the employee number follows from the user number:
  // 5 gives E005.
  void employ(std::uint32_t user_no, const std::string& name, const std::string& start, const std::string& end,
              const std::string& status = "active", const std::string& kind = "staff") {
    person(user_no, name);
    ASSERT_TRUE(db.run("UPDATE users SET employment_start=NULLIF(?2,''),employment_end=NULLIF(?3,''),"
                       "employment_status=?4,person_kind=?5,emp_id=?6 WHERE user_no=?1",
                       user_no, start, end, status, kind, fmt::format("E{:03}", user_no)));
  }
  // The version's date doubles as its grade date through ?2. The check is EXPECT_TRUE because
  // gtest's ASSERT macros return without a value and so do not compile in a function that returns
  // one.
  std::int64_t profile(std::uint32_t user_no, const std::string& effective, int base = 30000) {
    EXPECT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,"
                       "pension_wage,disaster_wage,tax_residency,insured_from,created_by) "
                       "VALUES(?1,?2,?3,30300,30300,30300,30300,'resident',?2,1)",
                       user_no, effective, base));
    return db.last_insert_rowid();
  }
  // A body that is no JSON fails the test and comes back as an empty value, so a failed parse is
  // not dereferenced.
  json::Value answer(const std::string& target) {
    auto r = get_payroll(target);
    EXPECT_EQ(status(r), "200 OK") << r.body;
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value();
  }
};

// ---- the person view ---------------------------------------------------------------------------

TEST_F(MonthViews, APersonsVersionsNewestFirstWithTheirLocks) {
  employ(5, "王小明", "2023-01-01", "");
  const std::int64_t early = profile(5, "2024-01-01");
  const std::int64_t late = profile(5, "2024-08-01", 32000);
  // The run is of February while the view is asked for March: a version counts as locked when a
  // finalized run of another month uses it.
  ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                     "VALUES('2024-02',1,'approved',?1,'',1)",
                     fmt::format(R"({{"people":[{{"profile_id":{}}}]}})", early)));
  ASSERT_TRUE(db.run("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                     "VALUES('2024-01-01',27470,183,'公告',1)"));
  ASSERT_TRUE(db.run("UPDATE payroll_profiles SET grade_overrides='health,labor' WHERE id=?1", late));

  // Compared as raw text, which pins the member order and number forms such as 6.0 that a parsed
  // answer would hide.
  const std::string body = get_payroll("/api/payroll/person-profile?user_no=5&month=2024-03").body;
  // This later version is expected in `profile` although it starts in August and March is asked:
  // the answer carries the newest version, not the one in force. Doubled braces are single ones to
  // fmt, and the stored text health,labor comes out as an array.
  const std::string version_late = fmt::format(
      R"({{"base_salary":32000,"daily_rate":0,"disaster_rate_bp":0,"disaster_wage":30300,"effective_from":"2024-08-01",)"
      R"("employer_pension_rate":6.0,"exception_note":"","grade_overrides":["health","labor"],"health_dependents":0,)"
      R"("health_status":"standard","health_wage":30300,"hourly_rate":0,"id":{},"included":true,)"
      R"("insured_from":"2024-08-01","labor_status":"standard","labor_wage":30300,"locked":false,)"
      R"("monthly_withholding_method":"table","pay_type":"monthly","pension_status":"standard","pension_wage":30300,)"
      R"("tax_dependents":0,"tax_residency":"resident","voluntary_pension_rate":0.0,"work_time_type":"full_time"}})",
      late);
  // Cut before `recurring`, so the versions that follow are left to the parsed checks below. An
  // open employment end is "" here, whereas the month overview writes null.
  EXPECT_EQ(body.substr(0, body.find(R"(,"recurring")")),
            R"({"allowances":0,"grades_from":null,)"
            R"("grades_note":"官方資料「勞保投保薪資分級表」尚無已核准且適用於 2024-03 的版本；請確認版本適用起日並核准",)"
            R"("minimum_hourly_wage":183,"minimum_wage":27470,"month":"2024-03","ok":true,)"
            R"("person":{"employment_end":"","employment_start":"2023-01-01","employment_status":"active",)"
            R"("name":"王小明","user_no":5},"person_id":)" +
                db.query_text("SELECT CAST(id AS TEXT) FROM person_identity WHERE user_no=5")->value() +
                R"(,"profile":)" + version_late);
  auto v = answer("/api/payroll/person-profile?user_no=5&month=2024-03");
  ASSERT_EQ(v.find("versions")->array.size(), 2u);
  EXPECT_EQ(v.find("versions")->array[1].find("id")->as_int64(), early);
  EXPECT_TRUE(v.find("versions")->array[1].find("locked")->boolean);
  // Before the first minimum wage both are null.
  v = answer("/api/payroll/person-profile?user_no=5&month=2023-12");
  EXPECT_TRUE(v.find("minimum_wage")->is_null());
  EXPECT_TRUE(v.find("minimum_hourly_wage")->is_null());
}

// The editor asks for grades only where the grade tables serve the month: the answer says from
// which month all three do, and why the month asked is not served.
TEST_F(MonthViews, APersonsViewSaysWhichMonthsTheGradeTablesServe) {
  employ(5, "王小明", "2023-01-01", "");
  // Writes an active version straight into the table, past the activation route. ASSERT_TRUE in a
  // lambda leaves only the lambda, not the test.
  const auto table = [&](const char* key, const char* from) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                       "record_count,status,applicable_from,reviewed_by) VALUES(?1,'t','u','[]','',1,'active',?2,1)",
                       key, from));
  };
  // Joins both members as JSON text, so a served month reads `"2024-02" null`, and one that is not
  // served has the reason in place of null.
  const auto ready = [&](const char* month) {
    auto v = answer(std::string("/api/payroll/person-profile?user_no=5&month=") + month);
    return json::dump(*v.find("grades_from")) + " " + json::dump(*v.find("grades_note"));
  };
  const std::string none = R"(null "官方資料「{}」尚無已核准且適用於 {} 的版本；請確認版本適用起日並核准")";
  // With no table at all the note names the labour insurance one; it gives one table at a time,
  // not a list.
  EXPECT_EQ(ready("2024-03"), fmt::format(fmt::runtime(none), "勞保投保薪資分級表", "2024-03"));
  table("labor_grade", "2024-01-01");
  table("health_grade", "2024-02-01");
  EXPECT_EQ(ready("2024-03"), fmt::format(fmt::runtime(none), "勞工退休金月提繳分級表", "2024-03"));
  table("labor_pension_grade", "2023-11-15");  // mid-month: served from the month after
  // The month is the latest of the three starts: labour 2024-01, health 2024-02, and pension
  // 2023-12 because of its mid-month date.
  EXPECT_EQ(ready("2024-03"), R"("2024-02" null)");
  // Labour already serves January, so the note passes on to the health table. The month in front
  // stays 2024-02 although an earlier one is asked.
  EXPECT_EQ(ready("2024-01"),
            R"("2024-02" "官方資料「健保投保金額分級表」尚無已核准且適用於 2024-01 的版本；請確認版本適用起日並核准")");
  EXPECT_EQ(ready("2023-11"),
            R"("2024-02" "官方資料「勞保投保薪資分級表」尚無已核准且適用於 2023-11 的版本；請確認版本適用起日並核准")");
  table("labor_grade", "2024-03-10");  // a newer version inside March leaves March unserved
  EXPECT_EQ(ready("2024-03"), R"("2024-02" "官方資料「勞保投保薪資分級表」於 2024-03 月中有新版本；本版不會套用未核定的月中拆算，已停止試算")");
}

TEST_F(MonthViews, APersonsRecurringItemsAndAllowancesAreTheCurrentOccupants) {
  employ(5, "王小明", "2023-01-01", "");
  const std::int64_t first = db.query_int("SELECT id FROM person_identity WHERE user_no=5")->value();
  profile(5, "2024-01-01");
  // Recurring items hang on person_id and not on user_no, which is how they can be told apart
  // after the position changes hands.
  const auto item = [&](std::int64_t person_id, const char* kind, int amount) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,from_month,"
                       "to_month,created_by) VALUES(?1,?2,'x',?3,1,'2024-01','',1)",
                       person_id, kind, amount));
  };
  item(first, "allowance", 1500);
  item(first, "deduction", 300);
  employ(6, "陳大同", "2023-01-01", "");
  item(db.query_int("SELECT id FROM person_identity WHERE user_no=6")->value(), "meal", 2400);

  auto v = answer("/api/payroll/person-profile?user_no=5&month=2024-03");
  // Only the allowance counts here: the deduction of 300 is neither added nor subtracted, and the
  // 2400 belongs to user 6.
  EXPECT_EQ(v.find("allowances")->as_int64(), 1500);
  ASSERT_EQ(v.find("recurring")->array.size(), 2u);
  EXPECT_EQ(v.find("recurring")->array[0].find("amount")->as_int64(), 1500);

  // The position passes to someone else: the former occupant's versions and items vanish.
  ASSERT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-06-01 00:00:00' WHERE id=?1", first));
  // The new occupant starts in June and July is asked. Nothing was deleted: the old rows are still
  // stored but belong to the retired identity.
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(5,'2024-06-02 00:00:00')"));
  v = answer("/api/payroll/person-profile?user_no=5&month=2024-07");
  EXPECT_TRUE(v.find("profile")->is_null());
  EXPECT_TRUE(v.find("versions")->array.empty());
  EXPECT_TRUE(v.find("recurring")->array.empty());
  EXPECT_EQ(v.find("allowances")->as_int64(), 0);
  // The handover above touches only person_identity, so the name on the user row is the same as
  // before.
  EXPECT_EQ(v.find("person")->find("name")->text, "王小明");
}

TEST_F(MonthViews, PersonViewRefusals) {
  employ(5, "王小明", "2023-01-01", "");
  // A missing number is answered like a malformed one; 0 and 99 are well-formed and get as far as
  // the lookup.
  const struct {
    const char* query;
    const char* refusal;
  } cases[] = {
      {"user_no=abc&month=2024-03", "人員編號無效"},
      {"month=2024-03", "人員編號無效"},
      {"user_no=0&month=2024-03", "人員不存在"},
      {"user_no=99&month=2024-03", "人員不存在"},
      {"user_no=5&month=2024-3", "月份格式必須為 YYYY-MM"},
      {"user_no=5", "月份格式必須為 YYYY-MM"},
  };
  for (const auto& c : cases) {
    auto r = get_payroll(std::string("/api/payroll/person-profile?") + c.query);
    EXPECT_EQ(status(r), "400 Bad Request") << c.query;
    EXPECT_EQ(msg(r), c.refusal) << c.query;
  }
}

// ---- the month overview ------------------------------------------------------------------------

TEST_F(MonthViews, TheOverviewListsTheMonthsStaffWithTheProfileInForce) {
  // The people stand for the boundaries of March 2024. 3 starts the day after it, 5 left the day
  // before it, 4 is a member and 9 is inactive without dates, so these four are not listed. 2 left
  // on the 10th, so the version of the 15th does not count and February's is shown. 1 has no start
  // date and a version from the month's last day, which is still enough to show it.
  employ(1, "甲 無到職日", "", "");
  profile(1, "2024-03-31");
  employ(2, "乙 十日離職", "2023-01-01", "2024-03-10");
  const std::int64_t before_end = profile(2, "2024-02-01");
  profile(2, "2024-03-15", 40000);
  employ(3, "丙 下月到職", "2024-04-01", "");
  employ(4, "丁 會員", "2023-01-01", "", "active", "member");
  employ(5, "戊 上月離職", "2023-01-01", "2024-02-29");
  employ(6, "己 月中才有版本", "2024-03-01", "");
  profile(6, "2024-03-15");
  employ(7, "庚 十五日到職", "2024-03-15", "");
  profile(7, "2024-03-15");
  employ(8, "辛 沒有版本", "2023-01-01", "");
  employ(9, "壬 停用無到職日", "", "", "inactive");

  auto v = answer("/api/payroll/setup?month=2024-03");
  std::vector<std::string> listed;
  // A version covers the start if it begins no later than the employment start or the first of the
  // month, whichever is later. For 2 that is 2024-02-01 against 2024-03-01, true; for 7 the 15th
  // against the 15th, true; for 6 and 1 a later date against the first, false.
  for (const auto& p : v.find("people")->array)
    listed.push_back(fmt::format("{} {} {}", *p.find("user_no")->as_int64(),
                                 p.find("effective_from")->is_null() ? "-" : p.find("effective_from")->text,
                                 p.find("profile_covers_start")->boolean));
  // UTF-8 byte order is code point order: 乙 (U+4E59), 己 (U+5DF1), 庚 (U+5E9A), 甲 (U+7532), 辛
  // (U+8F9B).
  EXPECT_EQ(listed, (std::vector<std::string>{"2 2024-02-01 true", "6 2024-03-15 false", "7 2024-03-15 true",
                                              "1 2024-03-31 false", "8 - false"}))
      << "ordered by the stored name in byte order";
  const json::Value& left = v.find("people")->array[0];
  EXPECT_EQ(left.find("profile_id")->as_int64(), before_end);
  EXPECT_EQ(left.find("employment_end")->text, "2024-03-10");
  EXPECT_EQ(left.find("emp_id")->text, "E002");
  const json::Value& none = v.find("people")->array[4];
  for (const char* m : {"profile_id", "base_salary", "included", "employer_pension_rate", "tax_residency"})
    EXPECT_TRUE(none.find(m)->is_null()) << m;
  // A person without a version still has all 25 members, the same number that the next test spells
  // out for a person with one.
  EXPECT_EQ(none.object.size(), 25u);
}

TEST_F(MonthViews, TheOverviewWritesOnePersonEntryExactly) {
  employ(5, "王小明", "2023-01-01", "");
  const std::int64_t id = profile(5, "2024-01-01");
  ASSERT_TRUE(db.run("UPDATE payroll_profiles SET included=0,exception_note='另案',employer_pension_rate=6.5 WHERE id=?1",
                     id));
  const std::string body = get_payroll("/api/payroll/setup?month=2024-03").body;
  // An excluded person stays on the list with included false. The pattern runs from the opening of
  // `people` to its closing bracket, so it also proves that there is no second entry.
  EXPECT_NE(body.find(fmt::format(
                R"("people":[{{"base_salary":30000,"daily_rate":0,"disaster_rate_bp":0,"disaster_wage":30300,)"
                R"("effective_from":"2024-01-01","emp_id":"E005","employer_pension_rate":6.5,"employment_end":null,)"
                R"("employment_start":"2023-01-01","exception_note":"另案","health_dependents":0,"health_wage":30300,)"
                R"("hourly_rate":0,"included":false,"labor_wage":30300,"monthly_withholding_method":"table",)"
                R"("name":"王小明","pay_type":"monthly","pension_wage":30300,"profile_covers_start":true,)"
                R"("profile_id":{},"tax_dependents":0,"tax_residency":"resident","user_no":5,)"
                R"("voluntary_pension_rate":0.0}}])",
                id)),
            std::string::npos)
      << body;
}

TEST_F(MonthViews, TheOverviewsOtherMembers) {
  auto empty = get_payroll("/api/payroll/setup?month=2024-03");
  ASSERT_EQ(status(empty), "200 OK");
  EXPECT_EQ(empty.body,
            R"({"attendance_closed":false,"items":[],"minimum_wages":[],"month":"2024-03","ok":true,"people":[],)"
            R"("recurring":[],"sources":{"health_grade":false,"health_share":false,"labor_disaster_rate":false,)"
            R"("labor_grade":false,"labor_pension_grade":false,"labor_share":false,"withholding_table":false}})");

  // Items of the month, also of people not listed; an earlier occupant's are hidden.
  employ(5, "王小明", "2023-01-01", "2023-12-31");
  employ(6, "陳大同", "2023-01-01", "");
  const auto item = [&](std::uint32_t user_no, const char* label) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) "
                       "VALUES('2024-03',?1,'bonus',?2,1000,1)",
                       user_no, label));
  };
  // The order of these inserts matters: 獎金 is stored while the first occupant holds position 6,
  // 新人獎金 below after the handover. Both rows carry user number 6 and the same month, and only the
  // second may be listed.
  item(6, "獎金");
  item(5, "補發");
  ASSERT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-01-01 00:00:00' WHERE user_no=6"));
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(6,'2024-01-02 00:00:00')"));
  item(6, "新人獎金");
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                     "closed_by) VALUES('2024-03',1,'reopened','{}','',1)"));

  auto v = answer("/api/payroll/setup?month=2024-03");
  std::vector<std::string> labels;
  for (const auto& i : v.find("items")->array) labels.push_back(i.find("label")->text);
  EXPECT_EQ(labels, (std::vector<std::string>{"補發", "新人獎金"}));
  EXPECT_EQ(v.find("items")->array[0].object.size(), 12u);
  EXPECT_FALSE(v.find("attendance_closed")->boolean) << "a reopened close is no close";

  // Version 1 stays reopened beside it; the closed version 2 is enough to turn the flag.
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                     "closed_by) VALUES('2024-03',2,'closed','{}','',1)"));
  // Activating a labour grade table for the month turns its flag alone.
  const std::string payload = R"([{"月投保薪資":"30300"}])";
  // No status is given, since making the version active is left to the route, unlike the `table`
  // helper above, which writes active itself. The hash is taken from the same payload text that is
  // stored.
  ASSERT_TRUE(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                     "record_count) VALUES('labor_grade','t','u',?1,?2,1)",
                     payload, crypto::sha256_hex(payload)));
  auto activated = post_payroll("/api/payroll/sources/activate",
                                fmt::format("id={}&applicable_from=2024-01-01", db.last_insert_rowid()));
  ASSERT_EQ(status(activated), "200 OK") << activated.body;
  v = answer("/api/payroll/setup?month=2024-03");
  EXPECT_TRUE(v.find("attendance_closed")->boolean);
  // Checks all seven flags, the six others for staying false.
  for (const auto& [key, flag] : v.find("sources")->object) EXPECT_EQ(flag.boolean, key == "labor_grade") << key;
}

TEST_F(MonthViews, TheOverviewRefusesABadMonth) {
  // %2F arrives as a slash, 13 and 00 have the right form but are no months, and 24-05 lacks the
  // century.
  for (const char* month : {"", "2024-5", "2024%2F05", "2024-13", "2024-00", "24-05"}) {
    auto r = get_payroll(std::string("/api/payroll/setup?month=") + month);
    EXPECT_EQ(status(r), "400 Bad Request") << month;
    EXPECT_EQ(msg(r), "月份格式必須為 YYYY-MM") << month;
  }
  // Leaving the parameter out is answered like an empty one.
  auto r = get_payroll("/api/payroll/setup");
  EXPECT_EQ(msg(r), "月份格式必須為 YYYY-MM");
}

}  // namespace
