// What another month's finalized document carries into a trial run, read from its stored text:
// the same bonuses and payments, in the same order, whether the text is read as it is stored or
// read into a tree and written again, and whatever thread read it.
#include "payroll/finalized_carry.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace {

namespace json = base::json;

// Flattens a carry into text so that one comparison covers values and order. "none" means the
// reader gave no result, while an empty string means it read the document and found nothing to
// carry; a missing person_id shows as -1.
std::string carried(const std::optional<payroll::FinalizedCarry>& c) {
  if (!c) return "none";
  std::string out;
  for (const payroll::PriorBonus& b : c->bonuses)
    out += fmt::format("bonus {} {} {} {} {}\n", b.run_month, b.user_no, b.person_id ? *b.person_id : -1,
                       b.payment_date, b.amount);
  for (const payroll::CrossMonthCompanySalary& p : c->payments)
    out += fmt::format("paid {} {} {} {} {}\n", p.run_month, p.user_no, p.person_id ? *p.person_id : -1, p.name,
                       p.amount);
  return out;
}

// An absent section and a null one are different inputs: nullopt leaves the member out, while a
// json::Value() writes it as null.
json::Value line(json::Value kind, json::Value amount, json::Value date, bool company, bool bonus,
                 std::optional<json::Value> section) {
  json::Object l{{"amount", std::move(amount)},     {"kind", std::move(kind)},  {"nhi_company_salary", company},
                 {"nhi_employee_bonus", bonus},     {"payment_date", std::move(date)}};
  if (section) l["section"] = std::move(*section);
  return l;
}

// Every kind of entry and line the reader tells apart, in one document.
std::string document() {
  json::Array people;
  people.emplace_back(json::Object{
      {"excluded", false},
      {"items",
       json::Array{
           line("bonus", 40000, "2026-05-20", true, true, json::Value("gross")),   // both
           line("bonus", 1000, "2026-04-20", true, true, json::Value("gross")),    // bonus only: paid in April
           line("earning", 3000, "2026-05-10", true, false, std::nullopt),         // no section: gross
           line("earning", 3100, "2026-05-10", true, false, json::Value()),        // null section: gross
           line("deduction", -500, "2026-05-10", true, false, std::nullopt),       // no section, deduction
           line("earning", 700, "2026-05-11", true, false, json::Value("after_tax")),
           line("earning", 0, "2026-05-12", true, false, json::Value("gross")),    // nothing paid
           line("earning", 800, "2026-05-13", false, false, json::Value("gross")), // not company salary
           line("bonus", json::Value(5.0), "2026-05-14", true, true, json::Value("gross")),  // not whole
           line("earning", 900, 20260515, true, false, json::Value("gross")),      // date not a text
           json::Value("not a line"),
       }},
      {"name", "陳\"大\\文"},
      {"person_id", 11},
      {"user_no", 1},
  });
  // An excluded person still carries the bonus, but no payment.
  people.emplace_back(json::Object{
      {"excluded", true},
      {"items", json::Array{line("bonus", 2000, "2026-05-02", true, true, json::Value("gross"))}},
      {"name", "黃排除"},
      {"person_id", json::Value()},
      {"user_no", 2},
  });
  // From here on the entries yield nothing: a negative user_no without a name, items that are an
  // object instead of an array, and a person that is a bare number.
  people.emplace_back(json::Object{{"items", json::Array{line("bonus", 1, "2026-05-01", true, true, std::nullopt)}},
                                   {"user_no", -3}});
  people.emplace_back(json::Object{{"items", json::Object{}}, {"user_no", 4}});
  people.emplace_back(json::Value(5));
  return json::dump(json::Object{{"month", "2026-03"}, {"people", std::move(people)}});
}

TEST(FinalizedCarry, ReadsEveryBonusAndThePaymentsOfTheMonth) {
  const std::string text = document();
  // Bonuses come first, then payments. The April bonus is listed as a bonus but is no payment of
  // 2026-05. The amount 5.0 is not a whole number, so its bonus carries 0 and no payment follows.
  // Of the earnings, just 3000 and 3100 remain: a missing or null section counts as gross, while
  // the after-tax, zero, non-company and undated lines fall away, as does the deduction.
  const std::string expected =
      "bonus 2026-03 1 11 2026-05-20 40000\n"
      "bonus 2026-03 1 11 2026-04-20 1000\n"
      "bonus 2026-03 1 11 2026-05-14 0\n"
      "bonus 2026-03 2 -1 2026-05-02 2000\n"
      "paid 2026-03 1 11 陳\"大\\文 40000\n"
      "paid 2026-03 1 11 陳\"大\\文 3000\n"
      "paid 2026-03 1 11 陳\"大\\文 3100\n";
  EXPECT_EQ(carried(payroll::finalized_carry_as_stored("2026-03", text, "2026-05")), expected);
  EXPECT_EQ(carried(payroll::finalized_carry("2026-03", text, "2026-05")), expected);

  // Spaces and members out of order: not as stored, read the long way to the same figures.
  auto tree = json::parse(text);
  ASSERT_TRUE(tree);
  const std::string pretty = json::dump_pretty(*tree);
  // The stored-text reader accepts just the compact form that json::dump writes and gives no
  // result for other layouts. finalized_carry then has to reach the same figures through a parsed
  // tree, which is why both are checked against one expected text.
  EXPECT_EQ(carried(payroll::finalized_carry_as_stored("2026-03", pretty, "2026-05")), "none");
  EXPECT_EQ(carried(payroll::finalized_carry("2026-03", pretty, "2026-05")), expected);
  // user_no stands before items here, and person_id is absent, which gives the -1 in the expected
  // line.
  const std::string unordered = R"({"people":[{"user_no":7,"items":[{"payment_date":"2026-05-01","kind":"earning",)"
                                R"("nhi_company_salary":true,"amount":10}],"name":"甲"}]})";
  EXPECT_EQ(carried(payroll::finalized_carry_as_stored("2026-01", unordered, "2026-05")), "none");
  EXPECT_EQ(carried(payroll::finalized_carry("2026-01", unordered, "2026-05")), "paid 2026-01 7 -1 甲 10\n");

  EXPECT_EQ(carried(payroll::finalized_carry("2026-03", "not json", "2026-05")), "none");
  // Valid JSON without any people is an empty carry, not a failed read, unlike the text above that
  // does not parse.
  EXPECT_EQ(carried(payroll::finalized_carry("2026-03", "[]", "2026-05")), "");
}

TEST(FinalizedCarry, ManyDocumentsComeBackInTheirOrder) {
  std::vector<payroll::FinalizedText> runs;
  std::string expected;
  // Eleven documents of thirty people give the reader enough work to finish out of order if it
  // shares it among threads; the results must still line up with runs by index.
  for (int m = 1; m <= 11; ++m) {
    const std::string month = fmt::format("2025-{:02}", m);
    json::Array people;
    for (int p = 1; p <= 30; ++p)
      people.emplace_back(json::Object{
          {"items", json::Array{line("earning", m * 100 + p, "2026-05-01", true, false, std::nullopt)}},
          {"name", fmt::format("員工{}", p)},
          {"user_no", p}});
    // Month 6 is valid JSON with a blank inside, so it is not in stored form. It has to come back
    // as an empty slot at index 5 without shifting or spoiling its neighbours.
    runs.push_back({month, m == 6 ? std::string("{ }") : json::dump(json::Object{{"people", std::move(people)}})});
  }
  const auto carries = payroll::finalized_carries_as_stored(runs, "2026-05");
  ASSERT_EQ(carries.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].run_month);
    if (i == 5) {
      EXPECT_FALSE(carries[i]);  // spaced: left to the caller
      continue;
    }
    ASSERT_TRUE(carries[i]);
    ASSERT_EQ(carries[i]->payments.size(), 30u);
    for (int p = 0; p < 30; ++p) {
      EXPECT_EQ(carries[i]->payments[p].run_month, runs[i].run_month);
      // i and p count from 0 here but from 1 above, so i = 2 and p = 6 expect 307.
      EXPECT_EQ(carries[i]->payments[p].amount, static_cast<std::int64_t>((i + 1) * 100 + p + 1));
    }
  }
  EXPECT_TRUE(payroll::finalized_carries_as_stored({}, "2026-05").empty());
}

}  // namespace
