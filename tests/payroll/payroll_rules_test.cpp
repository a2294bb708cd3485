/*
 * Checks how the payroll rules are loaded from the app_settings row payroll_rules_v1. The fixture
 * stores a text, loads it through load_payroll_rules and turns the result back into compact JSON,
 * so the tests compare documents instead of struct fields. Loading is forgiving about content: a
 * member that is missing or not allowed falls back to its own default without affecting its
 * neighbours. A failed database read is the one case that is refused.
 */
#include "payroll/payroll_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "payroll/payroll_fixture.h"

namespace {

namespace json = base::json;

// Compared as text, so the key order and the lack of spaces matter as much as the values. A
// changed default has to be changed here too.
constexpr const char* kDefaults =
    R"({"absent_bonus_method":"prorate","absent_deduct":false,"affects":{"annual":false,"menstrual":false,)"
    R"("official":false,"other":false,"personal":true,"sick":true},"attendance_bonus_amount":0,)"
    R"("bonus_partial_month":"prorate","bonus_pay_types":"monthly_only","late_bonus_method":"none",)"
    R"("late_early_deduct":false,"overtime_basis":"approved","personal_method":"prorate","sick_protected_days":10})";

// Each load replaces the stored row first, so a test can call the helpers many times without one
// case leaking into the next.
class RulesLoader : public payroll_test::PayrollDb {
 protected:
  // The loaded document as compact text, after storing `stored` (none: no row).
  std::string loaded(std::optional<std::string> stored) {
    EXPECT_TRUE(db.exec("DELETE FROM app_settings WHERE key='payroll_rules_v1'"));
    // No value and an empty text are different cases: the first leaves the table without a row,
    // the second stores a row whose value is empty. Both are expected to load as the defaults.
    if (stored) {
      EXPECT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('payroll_rules_v1',?1)", *stored));
    }
    auto rules = payroll::load_payroll_rules(db);
    EXPECT_TRUE(rules);
    // After a failed load the empty string is returned, so the caller's comparison fails too
    // instead of reading a result that is not there.
    return rules ? json::dump(payroll::payroll_rules_json(*rules)) : std::string();
  }
  // One member of the loaded document, as compact text.
  std::string member(const std::string& stored, const std::string& name, const std::string& inner = {}) {
    // With inner given, the lookup goes one level deeper, as for the leave types under affects. A
    // member that is not found gives "<missing>", which equals no expected value and so fails the
    // case readably.
    auto v = json::parse(loaded(stored));
    const json::Value* m = v->find(name);
    if (m && !inner.empty()) m = m->find(inner);
    return m ? json::dump(*m) : "<missing>";
  }
};

// Broken JSON, a wrong top-level type and an empty object are all treated like a missing row. A
// damaged setting therefore does not stop payroll; it silently brings back the defaults.
TEST_F(RulesLoader, NothingUsableStoredGivesTheDefaultsInStoredOrder) {
  EXPECT_EQ(loaded(std::nullopt), kDefaults);
  for (const char* stored : {"not json", "[1,2]", "42", "\"text\"", "{}", "", "null"})
    EXPECT_EQ(loaded(stored), kDefaults) << stored;
}

// Annual and official leave stay false even when stored as true. Protected sick days below 10
// become 10, while 400 is kept. The bonus amount must be written as a 64-bit integer: 3000.0, 3e3
// and 9223372036854775808 give 0, but -5 is kept. Method words must match exactly, so "FULL" and "
// full" fall back.
TEST_F(RulesLoader, EachMemberKeepsOnlyWhatItAllows) {
  struct Case {
    const char* stored;
    const char* name;
    const char* inner;
    // The member's expected JSON text, which is why expected words carry their own quotes.
    const char* loads;
  } cases[] = {
      {R"({"affects":{"annual":true}})", "affects", "annual", "false"},
      {R"({"affects":{"menstrual":true,"official":true}})", "affects", "official", "false"},
      {R"({"affects":{"other":true}})", "affects", "other", "true"},
      {R"({"affects":{"other":true}})", "affects", "sick", "true"},
      {R"({"affects":{"sick":false,"personal":"no"}})", "affects", "sick", "false"},
      {R"({"affects":{"sick":false,"personal":"no"}})", "affects", "personal", "true"},
      {R"({"affects":[true]})", "affects", "personal", "true"},
      {R"({"sick_protected_days":5})", "sick_protected_days", "", "10"},
      {R"({"sick_protected_days":400})", "sick_protected_days", "", "400"},
      {R"({"sick_protected_days":11.0})", "sick_protected_days", "", "10"},
      {R"({"attendance_bonus_amount":"3000"})", "attendance_bonus_amount", "", "0"},
      {R"({"attendance_bonus_amount":3000.0})", "attendance_bonus_amount", "", "0"},
      {R"({"attendance_bonus_amount":3e3})", "attendance_bonus_amount", "", "0"},
      {R"({"attendance_bonus_amount":9223372036854775808})", "attendance_bonus_amount", "", "0"},
      {R"({"attendance_bonus_amount":-5})", "attendance_bonus_amount", "", "-5"},
      {R"({"attendance_bonus_amount":3000})", "attendance_bonus_amount", "", "3000"},
      {R"({"personal_method":"FULL"})", "personal_method", "", "\"prorate\""},
      {R"({"personal_method":"full"})", "personal_method", "", "\"full\""},
      {R"({"late_bonus_method":"prorate"})", "late_bonus_method", "", "\"prorate\""},
      {R"({"late_bonus_method":" full"})", "late_bonus_method", "", "\"none\""},
      {R"({"bonus_pay_types":"monthly"})", "bonus_pay_types", "", "\"monthly_only\""},
      {R"({"bonus_pay_types":"all"})", "bonus_pay_types", "", "\"all\""},
      {R"({"bonus_partial_month":"none"})", "bonus_partial_month", "", "\"none\""},
      {R"({"absent_bonus_method":"full"})", "absent_bonus_method", "", "\"full\""},
      {R"({"overtime_basis":"x"})", "overtime_basis", "", "\"approved\""},
      {R"({"overtime_basis":"approved_with_punch"})", "overtime_basis", "", "\"approved_with_punch\""},
      {R"({"late_early_deduct":1})", "late_early_deduct", "", "false"},
      {R"({"absent_deduct":true})", "absent_deduct", "", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(member(c.stored, c.name, c.inner), c.loads) << c.stored;
}

// Known members keep their stored values, the absent ones are filled in from the defaults, and the
// unknown "extra" is dropped from the result.
TEST_F(RulesLoader, ADocumentOfAnOlderVersionGetsTheSixNewerMembersDefaults) {
  const std::string old =
      R"({"attendance_bonus_amount":2000,"sick_protected_days":30,"personal_method":"full",)"
      R"("overtime_basis":"approved_with_punch","affects":{"sick":true,"personal":true,"other":true},"extra":1})";
  EXPECT_EQ(loaded(old),
            R"({"absent_bonus_method":"prorate","absent_deduct":false,"affects":{"annual":false,"menstrual":false,)"
            R"("official":false,"other":true,"personal":true,"sick":true},"attendance_bonus_amount":2000,)"
            R"("bonus_partial_month":"prorate","bonus_pay_types":"monthly_only","late_bonus_method":"none",)"
            R"("late_early_deduct":false,"overtime_basis":"approved_with_punch","personal_method":"full",)"
            R"("sick_protected_days":30})");
  // The second call stores the same text again and loads it afresh, so equal results show that
  // loading depends on nothing but the stored text.
  EXPECT_EQ(loaded(old), loaded(old));
  // Loading never writes the setting back.
  EXPECT_EQ(*db.query_text("SELECT value FROM app_settings WHERE key='payroll_rules_v1'"), old);
}

// Bad content loads as defaults, but an unreadable table must not, or payroll would run with rules
// nobody chose. The refusal keeps the database's text, which names the table.
TEST_F(RulesLoader, OnlyAFailedReadIsRefused) {
  ASSERT_TRUE(db.exec("DROP TABLE app_settings"));
  auto rules = payroll::load_payroll_rules(db);
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error().kind, base::RefusalKind::storage);
  EXPECT_NE(rules.error().text.find("app_settings"), std::string::npos) << rules.error().text;
}

}  // namespace
