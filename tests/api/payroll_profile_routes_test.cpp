// Pay profile versions through the real router: the save with its refusals, the derived
// grade date, edits in place and their locks, former employees and concurrent saves; leaving
// several people out of payroll at once; the company's occupational-accident rate.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;

// Percent-encodes a form value byte by byte, so 王 becomes %E7%8E%8B, a space %20 and `+5` %2B5;
// form decoding would read a bare plus as a space. unsigned char matters: std::isalnum is
// undefined for negative values other than EOF, which the bytes of Chinese text can be where char
// is signed.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sends forms for user 5 and reads the stored version back from the table. `identity` is what
// person() returned for that user, the value a saved version must carry as its person_id.
class ProfileSave : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    PayrollRoutes::SetUp();
    identity = person(5, "王小明");
  }
  // A complete valid form, with some fields changed (nullopt leaves one out).
  static std::string form(const Changes& changes = {}) {
    // The map sends each field once, so a change replaces the default instead of following it.
    // Fields not listed here, such as pay_type, insured_from or exception_note, are absent unless
    // a test adds them, so the plain form also shows that they may be left out.
    std::map<std::string, std::string> f = {
        {"user_no", "5"},         {"effective_from", "2024-03-15"}, {"base_salary", "30000"},
        {"labor_wage", "30300"},  {"health_wage", "30300"},         {"pension_wage", "30300"},
        {"disaster_wage", "30300"}, {"health_dependents", "0"},     {"tax_dependents", "0"},
        {"monthly_withholding_method", "table"}, {"tax_residency", "resident"},
        {"employer_pension_rate", "6"}, {"voluntary_pension_rate", "0"}, {"disaster_rate_bp", "21"},
        {"included", "1"},
    };
    for (const auto& [k, v] : changes) {
      if (v) f[k] = *v;
      else f.erase(k);
    }
    std::string body;
    for (const auto& [k, v] : f) body += (body.empty() ? "" : "&") + k + "=" + encoded(v);
    return body;
  }
  testing_support::HttpReply save(const Changes& changes = {}) {
    return post_payroll("/api/payroll/profile/save", form(changes));
  }
  std::string column(const std::string& col, const std::string& effective = "2024-03-15") {
    return db.query_text("SELECT CAST(" + col + " AS TEXT) FROM payroll_profiles WHERE effective_from=?1", effective)
        ->value_or("<none>");
  }
  std::int64_t profiles() { return count("SELECT COUNT(*) FROM payroll_profiles"); }
  std::int64_t profile_id(const std::string& effective) {
    return db.query_int("SELECT id FROM payroll_profiles WHERE effective_from=?1", effective)->value_or(0);
  }
  void run_with(const std::string& status, const std::string& snapshot, const std::string& month = "2024-01") {
    // Numbers the run by counting the month's rows: after a preview and an approved run the next
    // is version 3, and again 3 once that one is deleted. Several runs of a month can thus be
    // added with different versions.
    ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES(?1,(SELECT COUNT(*)+1 FROM payroll_runs WHERE month=?1),?2,?3,'',1)",
                       month, status, snapshot));
  }
  std::int64_t identity = 0;
};

TEST_F(ProfileSave, EachRefusalAnswers400AndStoresNothing) {
  const std::string range = "薪資、投保級距或提繳設定超出可用範圍";
  struct Case {
    Changes changes;
    std::string refusal;
  };
  // The form is valid, so a case names only what it spoils, plus what is needed to get that far:
  // the cases on a wrong rate for daily and hourly types set base_salary to 0, since a monthly
  // salary is refused for them as well. included=true is answered like an exclusion, which is why
  // the form sends 1. The note 試用期間 is four characters once trimmed. 72801 is one above the
  // accident wage the next test saves.
  const std::vector<Case> cases = {
      {{{"user_no", "abc"}}, "人員編號無效"},
      {{{"user_no", std::nullopt}}, "人員編號無效"},
      {{{"effective_from", "2024-3-15"}}, "生效日格式無效"},
      {{{"effective_from", "2024-02-30"}}, "生效日格式無效"},
      {{{"effective_from", " 2024-03-15"}}, "生效日格式無效"},
      {{{"base_salary", "30000.5"}}, "本薪必須是非負整數"},
      {{{"labor_wage", ""}}, "勞保投保薪資必須是非負整數"},
      {{{"health_wage", "x"}}, "健保投保金額必須是非負整數"},
      {{{"pension_wage", std::nullopt}}, "勞退月提繳工資必須是非負整數"},
      {{{"disaster_wage", " 1"}}, "職災投保薪資必須是非負整數"},
      {{{"work_time_type", "Full_time"}}, "工時型態無效"},
      {{{"labor_status", "other"}}, "勞保投保身分無效"},
      {{{"health_status", "disaster_only"}}, "健保投保身分無效"},
      {{{"pension_status", "other_unit"}}, "勞退提繳身分無效"},
      {{{"grade_overrides", "labor,salary"}}, "手動級距欄位無效：salary"},
      {{{"insured_from", "2024/04/01"}}, "級距生效日格式無效"},
      {{{"health_dependents", ""}}, "健保眷屬數無效"},
      {{{"tax_dependents", "a"}}, "扣繳扶養人數無效"},
      {{{"monthly_withholding_method", ""}}, "請選擇月薪扣繳方式"},
      {{{"tax_residency", "unverified"}}, "請核對並選擇員工所得稅居住者身分"},
      {{{"pay_type", "weekly"}}, "薪資類型無效"},
      {{{"daily_rate", "x"}}, "日薪基準必須是非負整數"},
      {{{"hourly_rate", "1.5"}}, "時薪基準必須是非負整數"},
      {{{"employer_pension_rate", "abc"}}, "雇主勞退提繳率無效"},
      {{{"voluntary_pension_rate", ""}}, "自願提繳率無效"},
      {{{"disaster_rate_bp", "0.21"}}, "職災費率無效"},
      // The numbers are read before the checks, yet each refusal keeps its place among them.
      {{{"labor_status", "other"}, {"daily_rate", "x"}}, "勞保投保身分無效"},
      {{{"grade_overrides", "salary"}, {"insured_from", "x"}}, "手動級距欄位無效：salary"},
      {{{"tax_residency", "unverified"}, {"hourly_rate", "x"}}, "請核對並選擇員工所得稅居住者身分"},
      {{{"tax_residency", "nonresident"}}, "本版僅自動計算境內居住者；非居住者須排除並由專業人員另行計算"},
      {{{"included", std::nullopt}}, "排除計薪時請填寫至少 5 個字的原因"},
      {{{"included", "0"}, {"exception_note", "  試用期間  \t"}}, "排除計薪時請填寫至少 5 個字的原因"},
      {{{"included", "true"}, {"exception_note", "abcd"}}, "排除計薪時請填寫至少 5 個字的原因"},
      {{{"disaster_wage", "72801"}}, "職災投保薪資上限為 72,800 元"},
      {{{"base_salary", "-1"}}, range},
      {{{"labor_wage", "0"}}, range},
      {{{"labor_status", "disaster_only"}, {"disaster_wage", "0"}}, range},
      {{{"health_wage", "0"}}, range},
      {{{"pension_wage", "0"}}, range},
      {{{"health_dependents", "4"}}, range},
      {{{"tax_dependents", "12"}}, range},
      {{{"employer_pension_rate", "5.9"}}, range},
      {{{"employer_pension_rate", "nan"}}, range},
      {{{"voluntary_pension_rate", "6.01"}}, range},
      {{{"disaster_rate_bp", "201"}}, range},
      {{{"pay_type", "daily"}, {"base_salary", "0"}, {"daily_rate", "1000000001"}}, range},
      {{{"daily_rate", "100"}}, "月薪設定不可同時填寫日薪或時薪基準"},
      {{{"pay_type", "daily"}, {"daily_rate", "1200"}}, "日薪類型須只填寫正數日薪基準，月本薪與時薪留空"},
      {{{"pay_type", "daily"}, {"base_salary", "0"}}, "日薪類型須只填寫正數日薪基準，月本薪與時薪留空"},
      {{{"pay_type", "part_time"}, {"base_salary", "0"}, {"hourly_rate", "0"}},
       "時薪／部分工時類型須只填寫正數時薪基準，月本薪與日薪留空"},
      {{{"pay_type", "hourly"}, {"base_salary", "0"}, {"hourly_rate", "200"}, {"daily_rate", "1"}},
       "時薪／部分工時類型須只填寫正數時薪基準，月本薪與日薪留空"},
      {{{"user_no", "99"}}, "人員不存在"},
  };
  for (const Case& c : cases) {
    auto r = save(c.changes);
    EXPECT_EQ(status(r), "400 Bad Request") << form(c.changes);
    EXPECT_EQ(msg(r), c.refusal) << form(c.changes);
  }
  EXPECT_EQ(profiles(), 0);
  EXPECT_EQ(audits("payroll_profile_save"), 0);
}

TEST_F(ProfileSave, WhatIsAcceptedAndHowItIsStored) {
  // An empty pay type is monthly; the overrides are trimmed, sorted and made unique.
  auto r = save({{"pay_type", ""}, {"grade_overrides", " pension,labor,,labor"}, {"disaster_wage", "72800"}});
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "薪資設定已新增版本；既有月份與舊版本不變");
  EXPECT_EQ(column("pay_type"), "monthly");
  // The empty piece between two commas is dropped, not refused as an unknown field.
  EXPECT_EQ(column("grade_overrides"), "labor,pension");
  EXPECT_EQ(column("disaster_wage"), "72800");
  EXPECT_EQ(column("person_id"), std::to_string(identity));
  EXPECT_EQ(column("created_by"), std::to_string(manager.account));
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_profile_save' AND outcome='saved'"),
            "user_no=5;effective=2024-03-15;included=true;overrides=labor,pension");

  // Excluded with a reason of five characters after trimming; the note is kept as sent. A
  // non-resident may only be saved this way. A monthly salary of 0 is no fault.
  r = save({{"effective_from", "2024-04-01"}, {"included", std::nullopt}, {"exception_note", " 另行核算中 "},
            {"tax_residency", "nonresident"}, {"base_salary", "0"}, {"user_no", "+5"}});
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(column("included", "2024-04-01"), "0");
  EXPECT_EQ(column("exception_note", "2024-04-01"), " 另行核算中 ");
  EXPECT_EQ(column("tax_residency", "2024-04-01"), "nonresident");
  // The user number was sent as `+5` and is written here as 5, so the text is built from the
  // parsed number; the missing `included` field appears as false.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_profile_save' ORDER BY id DESC LIMIT 1"),
            "user_no=5;effective=2024-04-01;included=false;overrides=");

  // An hourly version with only its rate.
  r = save({{"effective_from", "2024-05-01"}, {"pay_type", "part_time"}, {"base_salary", "0"}, {"hourly_rate", "190"},
            {"work_time_type", "part_time"}, {"labor_status", "none"}, {"health_status", "other_unit"},
            {"pension_status", "none"}, {"labor_wage", "0"}, {"health_wage", "0"}, {"pension_wage", "0"},
            {"disaster_wage", "0"}});
  // Insured amounts of 0 pass here together with the statuses none and other_unit; in the refusal
  // cases above, which leave the statuses out, a 0 is out of range.
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(column("hourly_rate", "2024-05-01"), "190");
  EXPECT_EQ(column("pay_type", "2024-05-01"), "part_time");
}

TEST_F(ProfileSave, TheGradeDateIsDerivedWhenLeftEmpty) {
  // The steps run in date order against one table and each is judged by the version before it, so
  // they cannot be reordered or run alone. Step three sends the 31800 of step two and inherits its
  // 2024-04-01, which is earlier than its own date.
  struct Step {
    std::string effective;
    std::string wage;  // the four insured amounts
    std::string insured_from;  // as sent
    std::string stored;
    bool said;  // the answer says the grades start after the version
  };
  const Step steps[] = {
      {"2024-01-01", "30300", "", "2024-01-01", false},            // the first version: its own date
      {"2024-03-15", "31800", "", "2024-04-01", true},             // changed amounts: the next month
      {"2024-06-01", "31800", "", "2024-04-01", false},            // unchanged: the previous grade date
      {"2024-12-10", "33300", "", "2025-01-01", true},             // December goes to next January
      {"2025-02-01", "34800", "2025-02-20", "2025-02-20", false},  // a sent date as it is
  };
  for (const Step& s : steps) {
    auto r = save({{"effective_from", s.effective}, {"labor_wage", s.wage}, {"health_wage", s.wage},
                   {"pension_wage", s.wage}, {"disaster_wage", s.wage}, {"insured_from", s.insured_from}});
    ASSERT_EQ(status(r), "200 OK") << s.effective << ": " << r.body;
    EXPECT_EQ(column("insured_from", s.effective), s.stored) << s.effective;
    auto answer = base::json::parse(r.body);
    ASSERT_TRUE(answer) << r.body;
    const base::json::Value* note = answer->find("grades_note");
    const std::string expected =
        fmt::format("這次的投保級距自 {1} 起才適用，在那之前的保費仍照前一版的級距計算；要從 {0} 起就適用，請在「進階」把"
                    "「級距生效日」填 {0} 後再儲存。",
                    s.effective, s.stored);
    EXPECT_EQ(note ? note->text : "<none>", s.said ? expected : "<none>") << s.effective;
    EXPECT_EQ(msg(r), "薪資設定已新增版本；既有月份與舊版本不變") << s.effective;
  }
  // A version after one that insured nothing starts its grades on its own date.
  ASSERT_TRUE(db.run("UPDATE payroll_profiles SET labor_wage=0,health_wage=0,pension_wage=0,disaster_wage=0 "
                     "WHERE effective_from='2025-02-01'"));
  // The amounts go from 0 back to the form's 30300, a change that would otherwise move the grades
  // to 2025-04-01.
  ASSERT_EQ(status(save({{"effective_from", "2025-03-10"}})), "200 OK");
  EXPECT_EQ(column("insured_from", "2025-03-10"), "2025-03-10");
}

TEST_F(ProfileSave, TheSameDateIsEditedUntilAFinalizedRunUsesIt) {
  ASSERT_EQ(status(save()), "200 OK");
  // Kept to show that saving the same date again changes this row and does not replace it: the
  // snapshots of runs refer to versions by id.
  const std::int64_t id = profile_id("2024-03-15");
  auto r = save({{"base_salary", "32000"}, {"grade_overrides", "health"}});
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已修改此生效日的版本（尚未被定稿引用）");
  EXPECT_EQ(profiles(), 1);
  EXPECT_EQ(profile_id("2024-03-15"), id);
  EXPECT_EQ(column("base_salary"), "32000");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_profile_update'"),
            "user_no=5;effective=2024-03-15;included=true;overrides=health");

  // A preview does not lock it, nor does a finalized run about another version.
  run_with("preview", fmt::format(R"({{"people":[{{"profile_id":{}}}]}})", id));
  // Other versions' ids in several places, and the entries "x" and 3, which are no objects, must
  // neither lock this version nor break the search.
  run_with("approved", R"({"people":[{"profile_id":999,"period":{"profile_ids":[998],"segments":[{"profile_id":997}]}},"x",3]})");
  EXPECT_EQ(status(save()), "200 OK");

  const std::string locked = "此生效日的版本已被定稿薪資引用，不能修改；請用新的生效日另建版本";
  // The snapshots put the version's id in different places: on the person, in the period as
  // profile_id or grade_profile_id, in the profile_ids list, and in a segment that is not the
  // first. The last one cannot be parsed and locks too: an unreadable finalized run counts as
  // using the version.
  const std::vector<std::string> referring = {
      fmt::format(R"({{"people":[{{"profile_id":{}}}]}})", id),
      fmt::format(R"({{"people":[{{"period":{{"profile_id":{}}}}}]}})", id),
      fmt::format(R"({{"people":[{{"period":{{"grade_profile_id":{}}}}}]}})", id),
      fmt::format(R"({{"people":[{{"period":{{"profile_ids":[1000,{}]}}}}]}})", id),
      fmt::format(R"({{"people":[{{"period":{{"segments":[{{"profile_id":1000}},{{"profile_id":{}}}]}}}}]}})", id),
      "{not json",
  };
  for (const std::string& snapshot : referring) {
    // Removes the previous round's run, so that each refusal is owed to this snapshot alone. The
    // preview and the approved run stay, having been shown not to lock.
    ASSERT_TRUE(db.exec("DELETE FROM payroll_runs WHERE status='reopened'"));
    run_with("reopened", snapshot);
    auto refused = save({{"base_salary", "33000"}});
    EXPECT_EQ(status(refused), "400 Bad Request") << snapshot;
    EXPECT_EQ(msg(refused), locked) << snapshot;
  }
  // The save before the loop put the form's 30000 back in place of 32000; 33000 would mean that a
  // refused save got through.
  EXPECT_EQ(column("base_salary"), "30000");

  // A new date is always possible, even inside an approved month of an active person.
  approved_run("2024-04");
  EXPECT_EQ(status(save({{"effective_from", "2024-04-10"}})), "200 OK");
}

TEST_F(ProfileSave, AFormerEmployeeOnlyUpToTheEndDate) {
  ASSERT_TRUE(db.run("UPDATE users SET employment_status='inactive',employment_end='2024-05-20' WHERE user_no=5"));
  const std::string former = "人員已離職；僅能於尚有在籍識別且生效日不晚於離職日時補登／修改設定";
  EXPECT_EQ(msg(save({{"effective_from", "2024-06-01"}})), former);

  approved_run("2024-06");  // after the end: no matter
  approved_run("2024-04");
  approved_run("2024-05");
  // The version would reach from March to the end of employment in May, and both April and May are
  // finalized. The refusal names the first such month, 2024-04.
  auto r = save({{"effective_from", "2024-03-01"}});
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(msg(r), "2024-04 薪資已定稿；若要修正已離職人員歷史設定，請先重開該月薪資");
  // June's approved run stays, and the saves below succeed beside it. The second of them is dated
  // on the last day of employment, which is still allowed.
  ASSERT_TRUE(db.exec("DELETE FROM payroll_runs WHERE month IN ('2024-04','2024-05')"));
  EXPECT_EQ(status(save({{"effective_from", "2024-03-01"}})), "200 OK");
  EXPECT_EQ(status(save({{"effective_from", "2024-05-20"}})), "200 OK");

  // An inactive person without an end date has no limit to measure the version against, so even a
  // date in March is refused.
  ASSERT_TRUE(db.run("UPDATE users SET employment_end='' WHERE user_no=5"));
  EXPECT_EQ(msg(save({{"effective_from", "2024-03-02"}})), former);
  EXPECT_EQ(profiles(), 2);
}

TEST_F(ProfileSave, ConcurrentSavesOfOneDateLeaveOneRow) {
  for (int round = 0; round < 3; ++round) {
    // A new date each round, 2024-01-01 to 2024-03-01, so that the threads race to create a
    // version and not only to edit one.
    const std::string date = fmt::format("2024-0{}-01", round + 1);
    // Sized before the threads start: each writes its own element, so no lock is needed and the
    // elements do not move.
    std::vector<std::string> statuses(4);
    std::vector<std::thread> threads;
    // i is captured by value, as the loop goes on changing it while the threads run. The four
    // salaries differ, but which one remains is left open.
    for (std::size_t i = 0; i < statuses.size(); ++i)
      threads.emplace_back([&, i] {
        statuses[i] = status(save({{"effective_from", date}, {"base_salary", std::to_string(30000 + i)}}));
      });
    for (auto& t : threads) t.join();
    for (const auto& s : statuses) EXPECT_EQ(s, "200 OK") << date;
    EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_profiles WHERE effective_from='" + date + "'"), 1);
    // One audit row for a new version per round: the other three saves must have found the row and
    // edited it.
    EXPECT_EQ(audits("payroll_profile_save"), round + 1);
  }
}

TEST_F(ProfileSave, NeedsTheProfilesItem) {
  auto clerk = sign_in("clerk", {"payroll"}, {"payroll.profiles"});
  auto r = post_as(clerk, "/api/payroll/profile/save", form());
  EXPECT_NE(status(r), "200 OK");
  EXPECT_EQ(profiles(), 0);
}

// ---- leaving several people out at once -------------------------------------------------------

class ProfileExclude : public ProfileSave {
 protected:
  // The list goes as one encoded field, `5,6` as 5%2C6. The date is sent as given, so a malformed
  // one reaches the server unchanged.
  testing_support::HttpReply exclude(const std::string& user_nos, const std::string& note = "由關係企業發薪",
                                     const std::string& effective = "2024-06-01") {
    return post_payroll("/api/payroll/profile/exclude", "user_nos=" + encoded(user_nos) + "&effective_from=" +
                                                            effective + "&exception_note=" + encoded(note));
  }
  // The settings of the person's version of the date, as one text.
  std::string version(std::uint32_t user_no, const std::string& effective = "2024-06-01") {
    // Selects by person as well as date, since here several people have a version of the same day.
    // Joins ten columns in a fixed order, the last two being included and the note; a NULL in any
    // of them would make the whole text NULL.
    return db.query_text("SELECT base_salary||'|'||labor_wage||'|'||labor_status||'|'||health_status||'|'||"
                         "pension_status||'|'||tax_residency||'|'||disaster_rate_bp||'|'||insured_from||'|'||included||"
                         "'|'||exception_note FROM payroll_profiles WHERE user_no=?1 AND effective_from=?2",
                         user_no, effective)
        ->value_or("<none>");
  }
};

TEST_F(ProfileExclude, EachPersonKeepsTheirSettingsAndOnlyLeavesPayroll) {
  person(6, "陳大文");
  person(7, "林美華");
  ASSERT_EQ(status(save()), "200 OK");  // #5 from 2024-03-15, grades from that date
  ASSERT_EQ(status(save({{"user_no", "7"}, {"effective_from", "2024-06-01"}})), "200 OK");  // #7 on the very date
  const std::int64_t edited = db.query_int("SELECT id FROM payroll_profiles WHERE user_no=7")->value_or(0);

  // Spaces are trimmed, the empty piece after the last comma is ignored and the second 5 counts
  // once, which leaves the three people of the message.
  auto r = exclude(" 5,6 ,7,5,");
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已將 3 位人員排除計薪（2024-06-01 起）；既有月份與舊版本不變");
  // #5: a new version with the version in force as it was; the grades keep their date.
  EXPECT_EQ(version(5), "30000|30300|standard|standard|standard|resident|21|2024-03-15|0|由關係企業發薪");
  // The older version is untouched, still included and without a note.
  EXPECT_EQ(version(5, "2024-03-15"), "30000|30300|standard|standard|standard|resident|21|2024-03-15|1|");
  // #6 had no version: nothing is insured here and the residency stays to be confirmed.
  EXPECT_EQ(version(6), "0|0|none|none|none|unverified|0|2024-06-01|0|由關係企業發薪");
  // #7's version of that date is edited in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_profiles WHERE user_no=7"), 1);
  EXPECT_EQ(db.query_int("SELECT id FROM payroll_profiles WHERE user_no=7")->value_or(0), edited);
  EXPECT_EQ(version(7), "30000|30300|standard|standard|standard|resident|21|2024-06-01|0|由關係企業發薪");
  EXPECT_EQ(audits("payroll_profile_save"), 4);  // two saves above and two new versions here
  EXPECT_EQ(audits("payroll_profile_update"), 1);
}

TEST_F(ProfileExclude, ARefusalNamesItsPersonAndChangesNobody) {
  person(6, "陳大文");
  ASSERT_EQ(status(save({{"effective_from", "2024-06-01"}})), "200 OK");
  const std::int64_t id = profile_id("2024-06-01");
  struct Case {
    std::string user_nos, note, effective, refusal;
  };
  // `6,99` puts the valid person first: nothing done for 6 may remain when 99 fails. With no
  // person to name, the refusal uses the number, #99.
  const Case cases[] = {
      {" , ", "由關係企業發薪", "2024-06-01", "請先勾選要排除計薪的人員"},
      {"5,x", "由關係企業發薪", "2024-06-01", "人員編號無效"},
      {"5", "由關係企業發薪", "2024-6-01", "生效日格式無效"},
      {"5", " 暫停 \t", "2024-06-01", "排除計薪時請填寫至少 5 個字的原因"},
      {"6,99", "由關係企業發薪", "2024-06-01", "#99：人員不存在；這次沒有排除任何人"},
  };
  for (const Case& c : cases) {
    auto r = exclude(c.user_nos, c.note, c.effective);
    EXPECT_EQ(status(r), "400 Bad Request") << c.user_nos;
    EXPECT_EQ(msg(r), c.refusal) << c.user_nos;
  }
  // A finalized run uses #5's version of the date: #6 before it is not excluded either.
  run_with("approved", fmt::format(R"({{"people":[{{"profile_id":{}}}]}})", id), "2024-06");
  auto r = exclude("6,5");
  EXPECT_EQ(msg(r), "王小明：此生效日的版本已被定稿薪資引用，不能修改；請用新的生效日另建版本；這次沒有排除任何人");
  // The one row is #5's own; 6 has none, although 6 was first in the list.
  EXPECT_EQ(profiles(), 1);
  EXPECT_EQ(version(5), "30000|30300|standard|standard|standard|resident|21|2024-06-01|1|");
  EXPECT_EQ(audits("payroll_profile_save"), 1);

  auto clerk = sign_in("clerk", {"payroll"}, {"payroll.profiles"});
  EXPECT_NE(status(post_as(clerk, "/api/payroll/profile/exclude", "user_nos=6&effective_from=2024-06-01&exception_note=" +
                                                                     encoded("由關係企業發薪"))),
            "200 OK");
  EXPECT_EQ(profiles(), 1);
}

// ---- the company's occupational-accident rate ----------------------------------------------------

TEST_F(ProfileSave, TheCompanyAccidentRateIsSetClearedAndRefusedOutsideItsRange) {
  // null stands for no rate set, as distinct from 0, which the save refuses.
  EXPECT_EQ(get_payroll("/api/payroll/company-disaster-rate").body, R"({"ok":true,"rate_bp":null})");
  auto r = post_payroll("/api/payroll/company-disaster-rate/save", "rate_bp=21");
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "公司核定職災費率已儲存；沒有自訂費率的人員都用這個費率，已定稿月份不變");
  EXPECT_EQ(get_payroll("/api/payroll/company-disaster-rate").body, R"({"ok":true,"rate_bp":21})");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_company_disaster_rate_save'"),
            "rate_bp=21");

  // The rate is a whole number of hundredths of a percent: 21 is 0.21%, and 201 is 2.01%, just
  // above the upper limit. Writing the same rate as 0.21 is refused.
  for (const std::string bad : {"0", "201", "-3", "0.21", "abc"}) {
    auto refused = post_payroll("/api/payroll/company-disaster-rate/save", "rate_bp=" + bad);
    EXPECT_EQ(status(refused), "400 Bad Request") << bad;
    EXPECT_EQ(msg(refused), "公司核定職災費率要在 0.01% 到 2% 之間；不設定請留空") << bad;
  }
  EXPECT_EQ(setting("payroll_company_disaster_rate_bp"), "21");

  // An empty value is no error but removes the rate, and reading it back gives null again.
  r = post_payroll("/api/payroll/company-disaster-rate/save", "rate_bp=");
  EXPECT_EQ(msg(r), "已清除公司核定職災費率；沒有自訂費率的人員要先設定費率才能試算");
  EXPECT_EQ(get_payroll("/api/payroll/company-disaster-rate").body, R"({"ok":true,"rate_bp":null})");

  auto clerk = sign_in("clerk", {"payroll"}, {"payroll.profiles"});
  EXPECT_NE(status(post_as(clerk, "/api/payroll/company-disaster-rate/save", "rate_bp=30")), "200 OK");
  // Still empty from the clearing above, so the clerk's 30 was not stored.
  EXPECT_EQ(setting("payroll_company_disaster_rate_bp"), "");
}

}  // namespace
