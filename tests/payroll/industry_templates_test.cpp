/*
 * Checks how an evaluated day is sorted into a day class, and how the industry templates are
 * listed, filled from stored settings and selected. The day classes are tested on JSON text alone.
 * The template tests go through a fresh database: helpers write parameter rows into app_settings
 * and read the listing back as parsed JSON. Parameters and the selection live in that one table
 * under different keys, so a selection shows up in the next listing.
 */
#include "payroll/industry_templates.h"

#include <gtest/gtest.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "payroll/payroll_fixture.h"

namespace {

namespace json = base::json;

// A non-empty day_kind text decides alone: "例假" there is no known code and ends as weekday,
// without a look at day_type. An empty or non-text day_kind falls through to day_type. There,
// Chinese words are matched inside longer text ("本日例假" is regular_off), except under engine
// workbench_v1, where "例假" gives weekday and just the codes count. Codes are case-sensitive, so
// "Holiday" is a weekday, as is a value that is no object.
TEST(DayKind, TheClassOfAnEvaluatedDay) {
  struct Case {
    const char* day;
    const char* kind;
  } cases[] = {
      {R"({"day_kind":"rest_day"})", "rest"},
      {R"({"day_kind":"regular_off","day_type":"休息日"})", "regular_off"},
      {R"({"day_kind":"holiday"})", "holiday"},
      {R"({"day_kind":"例假"})", "weekday"},
      {R"({"day_kind":"","day_type":"國定假日休假"})", "holiday"},
      {R"({"day_kind":3,"day_type":"假日"})", "holiday"},
      {R"({"engine":"workbench_v1","day_type":"例假"})", "weekday"},
      {R"({"engine":"workbench_v1","day_type":"rest"})", "rest"},
      {R"({"engine":"workbench_v1","day_type":"regular_off"})", "regular_off"},
      {R"({"engine":"workbench_v1"})", "weekday"},
      {R"({"day_type":"本日例假"})", "regular_off"},
      {R"({"day_type":"休息日出勤"})", "rest"},
      {R"({"day_type":"rest_day"})", "rest"},
      {R"({"day_type":"Holiday"})", "weekday"},
      {R"({"engine":"legacy","day_type":"holiday"})", "holiday"},
      {R"({})", "weekday"},
      {R"([])", "weekday"},
  };
  for (const auto& c : cases) EXPECT_EQ(payroll::day_kind_of(*json::parse(c.day)), c.kind) << c.day;
}

class Templates : public payroll_test::PayrollDb {
 protected:
  // Uses EXPECT because the function returns a value, and a fatal ASSERT compiles only in
  // functions returning void. A refused listing is recorded as a failure and yields a default
  // Value.
  json::Value document() {
    auto text = testing_support::answer_text(payroll::industry_templates_json(db));
    EXPECT_TRUE(text) << text.error().text;
    return text ? *json::parse(*text) : json::Value();
  }
  // The code is appended to the key prefix, so it must be the template's id. It is a plain INSERT,
  // and a failed ASSERT leaves this helper but not the calling test.
  void store(const std::string& code, const std::string& text) {
    ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2)", "industry_template_parameters_v1_" + code, text));
  }
};

TEST_F(Templates, AFreshFileListsTheThreeTemplatesWithTheirDefaults) {
  const json::Value doc = document();
  EXPECT_EQ(doc.find("selected")->text, "none");
  EXPECT_TRUE(doc.find("ok")->boolean);
  const auto& list = doc.find("templates")->array;
  ASSERT_EQ(list.size(), 3u);
  // Comparing the whole dump pins each field, including nulls and empty objects. Members come out
  // in byte order of their names, which puts "review_status" before "reviewed_at" since "_" sorts
  // below "e".
  EXPECT_EQ(json::dump(list[0]),
            R"({"id":"general_office","legal_sources":[)"
            R"({"applicable_from":"2026-01-01","status":"reference_only","title":"2026 年最低工資（自 2026-01-01 適用）",)"
            R"("url":"https://www.mol.gov.tw/1607/1632/1633/87257/"},)"
            R"({"applicable_from":"2027-01-01","status":"reference_only","title":"2027 年最低工資（自 2027-01-01 適用）",)"
            R"("url":"https://www.mol.gov.tw/1607/28162/28166/28180/70460/76761/76833/post"},)"
            R"({"applicable_from":null,"status":"reference_only","title":"勞動基準法第 24 條：延長工時工資",)"
            R"("url":"https://law.mol.gov.tw/FLAW/FLAWDOC01.aspx?flno=24&id=FL014930"}],)"
            R"("name":"一般辦公室","parameters":{"late_grace_minutes":null,"leave_allowances":{},)"
            R"("official_rate_tables":{},"salary_rates":{}},"review_status":"pending","reviewed_at":null,)"
            R"("summary":"固定班與月薪；遲到寬限、假別額度及公司薪資資料須自行核定。","use_label":"參考範本",)"
            R"("version":1,"wage_types":["monthly"],"work_patterns":["固定班"]})");
  EXPECT_EQ(list[1].find("id")->text, "manufacturing_shift");
  // The parameter names differ by template: this one has shift_cycle and night_shift_allowance
  // where the office template has late_grace_minutes and leave_allowances.
  EXPECT_EQ(json::dump(*list[1].find("parameters")),
            R"({"night_shift_allowance":null,"official_rate_tables":{},"salary_rates":{},"shift_cycle":null})");
  EXPECT_EQ(list[1].find("legal_sources")->array.size(), 5u);
  EXPECT_EQ(json::dump(*list[2].find("work_patterns")), R"(["scheduled","split_shift"])");
  EXPECT_EQ(json::dump(*list[2].find("wage_types")), R"(["hourly","part_time"])");
  EXPECT_EQ(json::dump(list[2].find("legal_sources")->array[3]),
            R"({"applicable_from":"2026-01-01","status":"reference_only","title":"時薪制勞工的權益與延時工資說明",)"
            R"("url":"https://www.mol.gov.tw/1607/28162/28166/28180/99861/28188/29022/post"})");
}

TEST_F(Templates, StoredParametersAreShownOrFailTheWholeDocument) {
  store("retail_hourly", R"({"hourly_rates":{"a":190},"official_rate_tables":{},"salary_rates":{}})");
  EXPECT_EQ(json::dump(*document().find("templates")->array[2].find("parameters")),
            R"({"hourly_rates":{"a":190},"official_rate_tables":{},"salary_rates":{}})");

  // An UPDATE that matches no row also succeeds in SQLite, so this key must equal the one store()
  // built.
  ASSERT_TRUE(db.exec("UPDATE app_settings SET value='{not json' WHERE key='industry_template_parameters_v1_retail_hourly'"));
  auto broken = payroll::industry_templates_json(db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "範本 retail_hourly 已保存的參數格式無效");

  // The broken retail row has to go first; left in place, it would still fail the listing and
  // could hide the refusal expected next.
  ASSERT_TRUE(db.exec("DELETE FROM app_settings WHERE key LIKE 'industry_template_parameters_v1_%'"));
  // Valid JSON, but late_grace_minutes is absent from it. The set of names must match the
  // template's, so one outdated row refuses the document for all three templates.
  store("general_office", R"({"leave_allowances":{},"official_rate_tables":{},"salary_rates":{}})");
  auto outdated = payroll::industry_templates_json(db);
  ASSERT_FALSE(outdated);
  EXPECT_EQ(outdated.error().text, "範本參數欄位與目前範本版本不符");
}

TEST_F(Templates, ASelectionIsOneExactCodeWithItsAuditRow) {
  // Codes are compared as they stand: no trimming of blanks before or after, and no folding of
  // case.
  for (const char* bad : {"", "General_office", " general_office", "retail_hourly ", "other"}) {
    auto r = payroll::select_industry_template(db, bad, 3);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "行業範本代碼無效");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key='industry_template_selection_v1'"), 0);
  ASSERT_TRUE(payroll::select_industry_template(db, "manufacturing_shift", 3));
  EXPECT_EQ(document().find("selected")->text, "manufacturing_shift");
  // "none" is stored as a value like any other code; the row is not deleted.
  ASSERT_TRUE(payroll::select_industry_template(db, "none", 3));
  EXPECT_EQ(*db.query_text("SELECT value FROM app_settings WHERE key='industry_template_selection_v1'"), "none");
  // Two saved selections leave two audit rows, though the setting itself holds just the last one.
  // The actor is the third argument of the select call.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='payroll_template_select' AND outcome='saved' "
                  "AND actor_id=3 AND target IN ('manufacturing_shift','none')"),
            2);
}

}  // namespace
