/*
 * Checks which template parameters are accepted, with what words the others are refused, and what
 * a save leaves in the database. Small builders put raw JSON fragments into an otherwise valid
 * object, so each case departs from it in one place. The validation tests pass that text through
 * checked(), which parses it and returns the refusal or an empty string. The store tests save
 * parsed values and then read back the setting and the audit row. Refusals are compared whole, so
 * a change of wording in the validator has to be made here too.
 */
#include "payroll/template_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "payroll/payroll_fixture.h"

namespace {

namespace json = base::json;

constexpr const char* kMemberMismatch = "範本參數欄位與目前範本版本不符";
constexpr const char* kFormula = "行業範本不支援客戶自訂公式或程式";
constexpr const char* kNameLength = "範本參數欄位名稱長度須為 1 到 64 個位元組";
constexpr const char* kTooDeep = "範本參數巢狀最多 8 層";
constexpr const char* kNumber = "範本參數數值超出允許範圍";
constexpr const char* kText = "範本參數文字最多 512 個位元組";
constexpr const char* kArray = "單一範本參數陣列最多 1000 個項目";
constexpr const char* kObject = "單一範本參數物件最多 500 個欄位";

// The arguments go in as raw JSON, not as quoted strings, so a case can pass a value of any kind.
// Doubled braces are fmt's way of writing a literal one.
std::string office(const std::string& grace, const std::string& salary_rates = "{}") {
  return fmt::format(R"({{"late_grace_minutes":{},"leave_allowances":{{}},"salary_rates":{},"official_rate_tables":{{}}}})",
                     grace, salary_rates);
}
std::string shift(const std::string& cycle, const std::string& night) {
  return fmt::format(R"({{"shift_cycle":{},"night_shift_allowance":{},"salary_rates":{{}},"official_rate_tables":{{}}}})",
                     cycle, night);
}
std::string retail(const std::string& hourly_rates) {
  return fmt::format(R"({{"hourly_rates":{},"salary_rates":{{}},"official_rate_tables":{{}}}})", hourly_rates);
}
// `levels` objects nested inside each other, the innermost holding `inner`.
std::string nested(int levels, const std::string& inner = "{}") {
  std::string s = inner;
  // Wraps from the inside outwards: nested(2, "null") gives {"n":{"n":null}}.
  for (int i = 0; i < levels; ++i) s = R"({"n":)" + s + "}";
  return s;
}
std::string repeated(const std::string& piece, int n, const char* sep = ",") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? sep : "") + piece;
  return s;
}
std::string members(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += fmt::format(R"({}"k{}":0)", i ? "," : "", i);
  return s + "}";
}
// The character takes 3 bytes in UTF-8, so the limits are shown to count bytes. 21 of them make 63
// and 22 make 66, either side of 64; 170 make 510 and 171 make 513, either side of 512.
std::string chinese(int characters) { return repeated("薪", characters, ""); }

// Empty: accepted; otherwise the refusal text.
std::string checked(const std::string& code, const std::string& text) {
  auto v = json::parse(text);
  // The angle brackets keep a slip in a test's own JSON from passing as an acceptance or as one of
  // the refusals.
  if (!v) return "<not json: " + v.error() + ">";
  auto r = payroll::validate_template_parameters(code, *v);
  return r ? std::string() : r.error().text;
}

TEST(TemplateParameters, TheTypedMembersOfEachTemplate) {
  // The grace must be written as a whole number from 0 to 240, or be null: 1e1 is refused although
  // it equals 10. Null is also fine for the shift cycle and the night allowance, but not for
  // salary_rates or hourly_rates. The template code is checked before the value's kind, so an
  // empty code with an array is refused for the code.
  const std::string grace = "範本參數 `late_grace_minutes` 格式或範圍不正確";
  const std::string cycle = "範本參數 `shift_cycle` 格式或範圍不正確";
  const std::string night = "範本參數 `night_shift_allowance` 格式或範圍不正確";
  const std::string rates = "範本參數 `salary_rates` 格式或範圍不正確";
  struct Case {
    const char* code;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"general_office", office("240"), ""},
      {"general_office", office("0"), ""},
      {"general_office", office("null"), ""},
      {"general_office", office("241"), grace},
      {"general_office", office("-1"), grace},
      {"general_office", office("15.5"), grace},
      {"general_office", office("1e1"), grace},
      {"general_office", office("\"15\""), grace},
      {"general_office", office("true"), grace},
      {"general_office", office("0", "null"), rates},
      {"general_office", office("0", "[]"), rates},
      {"general_office", office("0", "5"), rates},
      {"manufacturing_shift", shift("{}", "null"), ""},
      {"manufacturing_shift", shift("null", "1000000000"), ""},
      {"manufacturing_shift", shift("[]", "0"), cycle},
      {"manufacturing_shift", shift("1", "0"), cycle},
      {"manufacturing_shift", shift("\"x\"", "0"), cycle},
      {"manufacturing_shift", shift("true", "0"), cycle},
      {"manufacturing_shift", shift("{}", "1000000001"), night},
      {"retail_hourly", retail("{}"), ""},
      {"retail_hourly", retail("null"), "範本參數 `hourly_rates` 格式或範圍不正確"},
      // The member set is checked before any value.
      {"general_office", R"({"late_grace_minutes":999,"leave_allowances":{},"salary_rates":{}})", kMemberMismatch},
      {"general_office", office("999").substr(0, office("999").size() - 1) + R"(,"extra":1})", kMemberMismatch},
      {"retail_hourly", office("0"), kMemberMismatch},
      {"general_office", "[]", "範本參數必須是 JSON 物件"},
      {"none", "{}", "行業範本代碼無效"},
      {"", "[]", "行業範本代碼無效"},
      {"General_Office", office("0"), "行業範本代碼無效"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.code, c.text), c.refusal) << c.code << " " << c.text;
}

TEST(TemplateParameters, TheGeneralLimitsAtTheirEdges) {
  // Forbidden names match whole and in any case: SCRIPT is refused, while formulas and " formula"
  // pass. For the depth cases every value counts as a level, scalars and arrays included. In
  // nested(7, "null") the null sits at level 8 and passes; with {"x":null} inside, the object is
  // at 8 and its null at 9, one too deep. In nested(6, "[[0]]") the arrays take 7 and 8, and the 0
  // is at 9.
  const std::string name64(64, 'a');
  struct Case {
    std::string rates;  // the value of salary_rates, at level 1
    std::string refusal;
  } cases[] = {
      {R"({"Formula":1})", kFormula},
      {R"({"a":{"SCRIPT":"x"}})", kFormula},
      {R"({"expression":null})", kFormula},
      {R"({"CaLcUlAtIoN":[]})", kFormula},
      {R"({"formulas":1,"formula_note":2," formula":3})", ""},
      {"{\"" + name64 + "\":1}", ""},
      {"{\"" + name64 + "a\":1}", kNameLength},
      {R"({"":1})", kNameLength},
      {R"({"   ":1})", kNameLength},
      {"{\"" + chinese(21) + "\":1}", ""},
      {"{\"" + chinese(22) + "\":1}", kNameLength},
      {"{\"t\":\"" + std::string(512, 'x') + "\"}", ""},
      {"{\"t\":\"" + std::string(513, 'x') + "\"}", kText},
      {"{\"t\":\"" + chinese(170) + "\"}", ""},
      {"{\"t\":\"" + chinese(171) + "\"}", kText},
      {R"({"n":1000000000,"m":-1000000000,"f":0.5})", ""},
      {R"({"n":1000000000.5})", kNumber},
      {R"({"n":1e10})", kNumber},
      {R"({"n":-1000000001})", kNumber},
      {R"({"n":1e400})", kNumber},
      {"{\"a\":[" + repeated("0", 1000) + "]}", ""},
      {"{\"a\":[" + repeated("0", 1001) + "]}", kArray},
      {members(500), ""},
      {members(501), kObject},
      // salary_rates is level 1: seven more objects reach level 8, where an empty one is fine.
      {nested(7), ""},
      {nested(7, "null"), ""},
      {nested(7, "{\"x\":null}"), kTooDeep},
      {nested(8), kTooDeep},
      {nested(6, "[[]]"), ""},
      {nested(6, "[[0]]"), kTooDeep},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checked("general_office", office("null", c.rates)), c.refusal) << c.rates.substr(0, 120);
}

class TemplateParameterStore : public payroll_test::PayrollDb {
 protected:
  // A valid office object whose compact text is exactly `bytes` long.
  json::Value office_of_size(std::size_t bytes) {
    const std::string empty = json::dump(*json::parse(office("null", R"({"t":[]})")));
    std::string rates = R"({"t":[)";
    std::size_t size = empty.size();
    // Texts of 500 bytes, then one whose length fills the rest (a comma before every text but
    // the first, two quotes around each).
    int texts = 0;
    // Letters the next text may hold: the bytes still missing, less its two quotes and, after the
    // first text, a comma.
    const auto rest = [&] { return static_cast<long>(bytes - size) - (texts ? 1 : 0) - 2; };
    // Each round lowers rest() by 503: 500 letters, two quotes and a comma. It starts a round at
    // 513 or more, so at least 10 remain, and the last text has at most 512 letters, which is
    // within the limit for one text.
    while (rest() > 512) {
      rates += std::string(texts ? "," : "") + "\"" + std::string(500, 'x') + "\"";
      size += 502 + (texts ? 1 : 0);
      ++texts;
    }
    rates += std::string(texts ? "," : "") + "\"" + std::string(static_cast<std::size_t>(rest()), 'y') + "\"]}";
    auto v = json::parse(office("null", rates));
    EXPECT_TRUE(v);
    EXPECT_EQ(json::dump(*v).size(), bytes);
    return *v;
  }
  std::string stored() {
    // A missing row gives a marker that no stored JSON can equal.
    return db.query_text("SELECT value FROM app_settings WHERE key='industry_template_parameters_v1_general_office'")
        ->value_or("<none>");
  }
};

TEST_F(TemplateParameterStore, TheCompactTextIsStoredUpTo64KiB) {
  auto at_limit = payroll::save_template_parameters(db, "general_office", office_of_size(65536), 7);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_EQ(stored().size(), 65536u);
  // Counted before the next saves, so the one row belongs to the save at the limit and carries its
  // actor, 7.
  const auto audits = count("SELECT COUNT(*) FROM auth_audit WHERE action='payroll_template_parameters_save' "
                            "AND target='general_office' AND outcome='saved' AND actor_id=7");
  EXPECT_EQ(audits, 1);

  auto over = payroll::save_template_parameters(db, "general_office", office_of_size(65537), 7);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "範本參數總長度不可超過 64 KiB");
  // The refused save must leave the earlier value in place, one byte shorter than the text it
  // turned down.
  EXPECT_EQ(stored().size(), 65536u);

  // Members are stored in byte order, without white space.
  auto spaced = json::parse(R"({ "salary_rates" : {"b":1, "a":2}, "official_rate_tables":{}, "leave_allowances":{},
                                 "late_grace_minutes": 15 })");
  ASSERT_TRUE(payroll::save_template_parameters(db, "general_office", *spaced, 7));
  EXPECT_EQ(stored(),
            R"({"late_grace_minutes":15,"leave_allowances":{},"official_rate_tables":{},"salary_rates":{"a":2,"b":1}})");
}

}  // namespace
