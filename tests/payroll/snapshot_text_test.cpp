// A stored snapshot goes into an answer as it is only when writing back what it reads would give
// the same bytes; the members the review page reads are found in that text as the reader finds
// them.
#include "payroll/snapshot_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json.h"
#include "base/json_text.h"

namespace {

namespace json = base::json;

// A document as the trial run writes it: nested entries, names and notes in Chinese, amounts,
// fractions, nulls, a note with a line break and a tab.
const std::string& sample() {
  static const std::string text = [] {
    json::Array people;
    for (int i = 1; i <= 4; ++i)
      people.emplace_back(json::Object{
          {"excluded", i == 3},
          {"gross", 30000 + i},
          {"insurance", json::Object{{"health_employee", 470}, {"labor_employee", 758}, {"withholding", 0}}},
          {"items", json::Array{json::Object{{"amount", 1500}, {"label", "全勤獎金"}, {"section", "gross"}}}},
          {"name", i == 2 ? "陳\"大\\文" : "王小明"},
          {"net", i == 4 ? json::Value(-12.5) : json::Value(28000 + i)},
          {"note", "第一行\n第二行\t完"},
          {"period", json::Object{{"separation", i == 4}, {"segments", json::Array{}}}},
          {"person_id", i == 2 ? json::Value() : json::Value(i)},
          {"user_no", i},
      });
    return json::dump(json::Value(json::Object{{"month", "2025-03"},
                                               {"people", std::move(people)},
                                               {"totals", json::Object{{"employee_count", 3}, {"gross", 90006}}},
                                               {"warnings", json::Array{"注意"}}}));
  }();
  return text;
}

// What the view must write for a stored text: what it reads, written back; none when it does not read.
std::optional<std::string> written(std::string_view stored) {
  auto read = json::parse(stored);
  if (!read) return std::nullopt;
  return json::dump(*read);
}

void expect_as_read(std::string_view stored) {
  const std::optional<std::string> want = written(stored);
  if (payroll::in_answer_form(stored)) {
    ASSERT_TRUE(want) << "taken as it is but does not read: " << stored;
    EXPECT_EQ(*want, stored);
  }
  auto form = payroll::answer_form(stored);
  ASSERT_EQ(form.has_value(), want.has_value()) << stored;
  if (form) EXPECT_EQ(form->text(), *want) << stored;
}

TEST(SnapshotText, OnlyATextThatWritesBackTheSameIsTakenAsItIs) {
  EXPECT_TRUE(payroll::in_answer_form(sample()));
  for (const char* same : {"{}", "[]", "0", "-0.5e+3", "null", R"("\u0000\"\\")", R"({"":1,"a":[{},[]]})",
                           "{\"\xe2\x82\xac\":\"\x7f\"}"})
    EXPECT_TRUE(payroll::in_answer_form(same)) << same;
  for (const char* other : {" {}", "{} ", R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"("\t")", R"("\/")", R"("\u00e9")",
                            R"("\u001F")", R"({"\u0061":1})", "01", "1.", "[1,]", "{\"a\":\"\xc0\xaf\"}", "",
                            "\"\x01\""})
    EXPECT_FALSE(payroll::in_answer_form(other)) << other;
}

// Every text near a real document, one byte changed, dropped or added: whatever the check takes
// as it is reads back to the same bytes, and every other text is written as it reads.
TEST(SnapshotText, TextsNearADocumentAreWrittenAsTheyRead) {
  const std::string& base = sample();
  std::mt19937 random(20261229);
  const std::string alphabet = "{}[]\",:\\ tfnu0123456789-+.eE\x01\x7f\xe7\x8e\x8b\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string text = base;
    const int edits = 1 + round % 3;
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, c); break;
      }
    }
    expect_as_read(text);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(SnapshotText, MembersAndElementsAreFoundAsTheReaderFindsThem) {
  const auto read = json::parse(sample());
  ASSERT_TRUE(read);
  const std::vector<std::string_view> people = json::element_texts(json::member_text(sample(), "people"));
  const json::Array& want = read->find("people")->array;
  ASSERT_EQ(people.size(), want.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    EXPECT_EQ(people[i], json::dump(want[i]));
    for (const char* name : {"excluded", "name", "net", "person_id", "period", "user_no", "note"})
      EXPECT_EQ(json::member_text(people[i], name), json::dump(*want[i].find(name))) << i << " " << name;
    EXPECT_EQ(json::member_text(json::member_text(people[i], "period"), "separation"),
              json::dump(*want[i].find("period")->find("separation")));
    EXPECT_EQ(json::member_text(people[i], "missing"), "");
  }
  EXPECT_EQ(json::member_text(sample(), "totals"), R"({"employee_count":3,"gross":90006})");
  EXPECT_EQ(json::member_text("[1]", "a"), "");
  EXPECT_TRUE(json::element_texts("[]").empty());
  EXPECT_TRUE(json::element_texts("{}").empty());
  EXPECT_EQ(json::element_texts(R"([1,"a,]",[2,3],{"b":"}"}])"),
            (std::vector<std::string_view>{"1", R"("a,]")", "[2,3]", R"({"b":"}"})"}));
}

}  // namespace
