// The readers of the official tables and the sync's validation of each reader kind.
#include "payroll/official_tables.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/fake_catalogue.h"

namespace {

namespace json = base::json;
using payroll::find_payroll_source;
using testing_support::FakeCatalogue;

// Dereferences the lookup unchecked, so the key must be a known source.
const payroll::PayrollSource& source(std::string_view key) { return *find_payroll_source(key); }

// A JSON array of `n` copies of the row, each "#" in it replaced by the row's number.
std::string json_rows(int n, const std::string& row) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    std::string r = row;
    // Ends because the number put in contains no "#". Counting starts at 1, so "#0,000" becomes
    // "10,000" in the first row and no row gets the amount 0.
    for (std::size_t at; (at = r.find('#')) != std::string::npos;) r.replace(at, 1, std::to_string(i + 1));
    out += (i ? "," : "") + r;
  }
  return out + "]";
}

// Text is reduced to its digits: sign and decimal point drop out, so "-50" is 50 and "12.5" is
// 125, while no digits or an overflow gives 0. A JSON number keeps its sign but must be written as
// an integer, so 1e3 gives no value. A JSON string takes the digit path, and "無" gives no value
// instead of 0.
TEST(OfficialNumbers, DigitsAndJsonIntegers) {
  struct {
    std::string_view text;
    std::int64_t amount;
  } digits[] = {{"27,470 元", 27470}, {"-50", 50}, {"12.5", 125}, {"元", 0}, {"", 0},
                {"99999999999999999999", 0}, {"9223372036854775807", 9223372036854775807}};
  for (const auto& c : digits) EXPECT_EQ(payroll::digits_amount(c.text), c.amount) << c.text;

  struct {
    std::string_view json;
    std::optional<std::int64_t> value;
  } integers[] = {{"27470", 27470},   {"-3", -3},         {"27470.0", std::nullopt}, {"1e3", std::nullopt},
                  {"\"27,470\"", 27470}, {"\"-5.5\"", 55}, {"\"無\"", std::nullopt},  {"true", std::nullopt},
                  {"null", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : integers) EXPECT_EQ(payroll::json_integer(*json::parse(c.json)), c.value) << c.json;
}

// A range needs a digit at the start, a positive low end and a high end not below it. "以上" opens
// the top, but only after a number. Text such as "扣繳說明 1~2" is a note, not a range, even though it
// contains one.
TEST(OfficialNumbers, SalaryRanges) {
  constexpr auto top = payroll::kOpenRangeTop;
  struct {
    std::string_view text;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
  } cases[] = {
      {"88,501~89,000", std::pair{88501, 89000}},
      {" 89,001～89,500 ", std::pair{89001, 89500}},
      {"89,501至90,000", std::pair{89501, 90000}},
      {"310,001以上", std::pair{310001, top}},
      {"以上", std::nullopt},
      {"註：依所得稅法", std::nullopt},
      {"扣繳說明 1~2", std::nullopt},
      {"5,000~4,000", std::nullopt},
      {"~3,000", std::nullopt},
      {"0~0", std::nullopt},
      {"   ", std::nullopt},
      {"88,501", std::nullopt},
      {"1,000~2,000至3,000", std::pair{1000, 20003000}},  // split at "~" only
  };
  for (const auto& c : cases) {
    auto r = payroll::parse_salary_range(c.text);
    // Fatal, so that a missing range stops the test before the comparison below can dereference
    // it.
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(std::pair(r->low, r->high), *c.range) << c.text;
    }
  }
}

TEST(OfficialCsv, DialectQuotesLineEndsAndFaults) {
  // The literal is split after the mark because "a" is a hex digit and would be taken into the
  // \xBF escape. The text ends records with CRLF, a lone CR and a lone LF in turn. The empty line
  // gives no record, whereas ",," gives one with three empty cells.
  auto t = payroll::read_official_csv("\xEF\xBB\xBF" "a,\"b,\"\"x\"\"\",c\r\n1,\"line\nbreak\",\r2\n\n,,\n");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->headers, (std::vector<std::string>{"a", "b,\"x\"", "c"}));
  ASSERT_EQ(t->records.size(), 3u);
  EXPECT_EQ(t->records[0], (std::vector<std::string>{"1", "line\nbreak", ""}));
  EXPECT_EQ(t->records[1], (std::vector<std::string>{"2"}));  // shorter than the header
  EXPECT_EQ(t->records[2], (std::vector<std::string>{"", "", ""}));

  EXPECT_EQ(payroll::read_official_csv("a,b\n\"open,1\n").error().text, "CSV 第 2 行：引號沒有結束");
  EXPECT_EQ(payroll::read_official_csv("a,b\n\"x\"y,1\n").error().text, "CSV 第 2 行：結尾引號後還有其他字元");
  EXPECT_EQ(payroll::read_official_csv("a,b\n\xFF,1\n").error().text, payroll::kCsvNotUtf8Text);
  // Empty input is a success without headers, so a caller has to check for the columns it needs.
  auto empty = payroll::read_official_csv("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->headers.empty());
}

// A header matches without its byte order mark and with a unit after the name, so "月投保金額(元)" is
// taken for "月投保金額" before the exact header behind it. An unknown header and a record too short
// for the column both give null, which cell_amount turns into no amount.
TEST(OfficialCsv, CellUnderTheFirstMatchingHeader) {
  const std::vector<std::string> headers = {"\xEF\xBB\xBF每月薪資所得", "月投保金額(元)", "月投保金額"};
  const std::vector<std::string> row = {"88,501~89,000", "30,300"};
  EXPECT_EQ(*payroll::cell_under_header(headers, row, "每月薪資所得"), "88,501~89,000");
  EXPECT_EQ(*payroll::cell_under_header(headers, row, "月投保金額"), "30,300");
  // The first header decides, even where the record is short.
  EXPECT_EQ(payroll::cell_under_header(headers, {"x"}, "月投保金額"), nullptr);
  EXPECT_EQ(payroll::cell_under_header(headers, row, "本人負擔金額"), nullptr);
  EXPECT_EQ(payroll::cell_amount(nullptr), std::nullopt);
}

// The result is the low end of the first range whose tax with no dependents is above 2,000.
// Exactly 2,000 does not count, so a table ending there has no start and is refused.
TEST(OfficialCsv, WithholdingStartSalary) {
  auto start = payroll::withholding_start_salary(FakeCatalogue::table(payroll::kWithholdingTableKey));
  ASSERT_TRUE(start) << start.error().text;
  EXPECT_EQ(*start, 89001);  // 2,000 at 88,501~89,000 is not above 2,000
  auto none = payroll::withholding_start_salary("每月薪資所得,配偶及受扶養親屬計0人\n\"88,501~89,000\",2000\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, payroll::kNoWithholdingStartText);
  EXPECT_EQ(payroll::withholding_start_salary("\xFE").error().text, payroll::kCsvNotUtf8Text);
}

// ---- the sync's validation ------------------------------------------------------------------

TEST(OfficialValidation, EverySyntheticTableValidates) {
  // Ties the fake catalogue to the validators: a stricter validator or a higher min_records needs
  // matching fake tables.
  for (const auto& s : payroll::kPayrollSources) {
    auto v = payroll::validate_official_table(s, FakeCatalogue::table(s.key));
    ASSERT_TRUE(v) << s.key << ": " << v.error().text;
    EXPECT_GE(v->record_count, static_cast<std::int64_t>(s.min_records)) << s.key;
  }
}

TEST(OfficialValidation, CountsAndVersionTexts) {
  const auto& labor = source(payroll::kLaborGradeKey);
  // Twelve valid rows among strings and rows without a positive wage or a start date.
  std::string rows = json_rows(12, R"({"月投保薪資":"#0,000","適用起日":"  "})");
  // Inserted before the closing bracket. None of the five extras counts: three strings, a row with
  // wage 0 and a row without a start date. A blank start date does count, so the total stays 12.
  rows.insert(rows.size() - 1, R"(,"a","b","c",{"月投保薪資":0,"適用起日":"2025-01-01"},{"月投保薪資":5})");
  auto v = payroll::validate_official_table(labor, rows);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->record_count, 12);
  EXPECT_EQ(v->version_text, "");  // only blank texts
  v = payroll::validate_official_table(labor, json_rows(10, R"({"月投保薪資":#00,"適用起日":20250101})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->version_text, "");  // numbers give no version text
  // substr(1) drops the second array's opening bracket so the two texts join into one. The first
  // row has no date and is not counted; the second and the nine others make 10. The version is the
  // first non-blank date text, trimmed.
  v = payroll::validate_official_table(labor, R"([{"月投保薪資":1},{"月投保薪資":2,"適用起日":" 2026-01-01 "},)" +
                                                  json_rows(9, R"({"月投保薪資":#,"適用起日":1})").substr(1));
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->record_count, 10);
  EXPECT_EQ(v->version_text, "2026-01-01");

  const auto& pension = source(payroll::kLaborPensionGradeKey);
  v = payroll::validate_official_table(
      pension, json_rows(50, R"({"實際工資/執行業務所得":"x","月提繳工資金額/月提繳執行業務所得金額":"#,500","生效日":" "})"));
  ASSERT_TRUE(v) << v.error().text;
  // With only blank dates the pension table gets a fixed text, where the labour grades above give
  // an empty one.
  EXPECT_EQ(v->version_text, "依官方版本說明");
  EXPECT_EQ(payroll::validate_official_table(source(payroll::kLaborShareKey), FakeCatalogue::table(payroll::kLaborShareKey))
                ->version_text,
            payroll::kCatalogueVersionText);

  // A header mark, a blank record that does not count and a short one that does.
  const auto& health = source(payroll::kHealthGradeKey);
  std::string csv = "\xEF\xBB\xBF組別級距,投保等級,月投保金額,實際薪資月額\n";
  // Nineteen records, one short of the twenty needed. The blank one added next leaves it short,
  // and the single cell "1" then completes the count.
  for (int i = 0; i < 19; ++i) csv += fmt::format("1,{},{},x\n", i, 30000 + i);
  csv += " , ,\t\n";
  EXPECT_EQ(payroll::validate_official_table(health, csv).error().text, "官方 CSV 資料筆數不足（健保投保金額分級表）；未匯入");
  csv += "1\n";
  v = payroll::validate_official_table(health, csv);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->record_count, 20);
}

// Checks run from the outside in: parsing, top-level shape or headers, records, then content. Nine
// labour grade rows are one too few, as ten passed above. Refusals name the table or its API, and
// each ends by saying nothing was imported.
TEST(OfficialValidation, RefusalTextsByKind) {
  const std::string not_array = R"({"a":1})";
  struct {
    std::string_view key;
    std::string text;
    std::string refusal;
  } cases[] = {
      {payroll::kLaborGradeKey, "[1,", "官方 JSON 格式無法解析（勞保投保薪資分級表）；未匯入"},
      {payroll::kLaborGradeKey, not_array, "官方 JSON 頂層不是陣列（勞保投保薪資分級表）；未匯入"},
      {payroll::kLaborGradeKey, json_rows(9, R"({"月投保薪資":#,"適用起日":""})"),
       "勞保 API 有效級距資料筆數不足或欄位不符；未匯入"},
      {payroll::kLaborShareKey, json_rows(12, R"({"投保薪資":#,"勞保普通費率":1,"就保費率":1})"),
       "勞就保 API 有效分擔資料筆數不足或欄位不符；未匯入"},
      {payroll::kLaborDisasterRateKey, json_rows(49, R"({"費率編號":#,"行業類別":"x","災保費率%":1})"),
       "官方 JSON 有效筆數不足或欄位不符（職災保險行業別基礎費率表）；未匯入"},
      {payroll::kLaborPensionGradeKey,
       json_rows(50, R"({"實際工資/執行業務所得":#,"月提繳工資金額/月提繳執行業務所得金額":"無","生效日":""})"),
       "勞退級距表缺少有效提繳工資金額；未匯入"},
      {payroll::kHealthShareKey, "\"投保金額等級,月投保金額\n", "官方 CSV 標頭無法解析（有一定雇主受僱者健保費負擔金額表）；未匯入"},
      {payroll::kHealthShareKey, "投保金額等級,月投保金額\n1,2\n", "官方 CSV 欄位改變（有一定雇主受僱者健保費負擔金額表）；未匯入"},
      // A changed layout is named even when a later line is broken as well.
      {payroll::kHealthShareKey, "投保金額等級,月投保金額\n1,\"2\"x\n", "官方 CSV 欄位改變（有一定雇主受僱者健保費負擔金額表）；未匯入"},
      {payroll::kHealthShareKey, "投保金額等級,月投保金額,投保單位負擔金額\n1,\"2\"x,3\n",
       "官方 CSV 資料列格式錯誤（有一定雇主受僱者健保費負擔金額表）；未匯入"},
      {payroll::kWithholdingTableKey,
       "每月薪資所得,配偶及受扶養親屬計0人\n" + [] {
         // Twenty readable rows, so the check gets as far as the content; with a tax of 0
         // throughout there is no start salary, and that inner refusal appears in the parentheses.
         std::string rows;
         for (int i = 0; i < 20; ++i) rows += "\"1~2\",0\n";
         return rows;
       }(),
       "扣繳稅額表內容無法判讀（扣繳表無法判斷零扶養欄起扣標準；停止試算）；未匯入"},
  };
  for (const auto& c : cases) {
    auto v = payroll::validate_official_table(source(c.key), c.text);
    ASSERT_FALSE(v) << c.key << " " << c.text;
    EXPECT_EQ(v.error().text, c.refusal) << c.key;
  }
}

}  // namespace
