// Readers of the official payroll tables: the four labour tables arrive as JSON arrays of
// objects, the two health tables and the withholding tax table as CSV text with a header row.
// The sync validates a file with them before it keeps it; the grade lookups, the insurance
// amounts and the trial run read stored payloads with them. All are pure functions of their
// input; amounts are signed 64-bit New Taiwan dollars.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "payroll/source_list.h"

namespace payroll {

inline constexpr std::string_view kCsvNotUtf8Text = "官方表格不是 UTF-8";
inline constexpr std::string_view kNoWithholdingStartText = "扣繳表無法判斷零扶養欄起扣標準；停止試算";
// The sync puts the catalogue's description of the file in place of this version text.
inline constexpr std::string_view kCatalogueVersionText = "依政府資料目錄版本說明";

// The text without its leading U+FEFF characters.
std::string_view without_leading_bom(std::string_view text);

// Nothing for valid UTF-8, else the decoder's description of the first bad byte.
std::optional<std::string> utf8_fault(std::string_view bytes);

// A whole JSON integer that fits; the ASCII digits of a text alone (none without a digit or
// on overflow); nothing for fractions, exponents and every other value.
std::optional<std::int64_t> json_integer(const base::json::Value& value);

// The object elements of a JSON array, in order; other elements are dropped.
base::Outcome<base::json::Array> read_official_json_records(std::string_view text, std::string_view title);

struct CsvTable {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> records;
};

// UTF-8 text (else "官方表格不是 UTF-8"), leading marks removed, read as CSV: comma-separated
// cells, double quotes with doubled quotes inside, CR LF, LF or CR line ends, cells untrimmed,
// records of any length. The first record that cannot be read fails the whole reading.
base::Outcome<CsvTable> read_official_csv(std::string_view payload);

// The record's cell under the first header (leading marks removed) that contains `name`; none
// when no header contains it or the record is shorter. Later headers are never tried.
const std::string* cell_under_header(const std::vector<std::string>& headers, const std::vector<std::string>& record,
                                     std::string_view name);

// The ASCII digits of the text in order as one number; 0 without a digit or on overflow.
std::int64_t digits_amount(std::string_view text);

// Nothing for a missing cell, else its digits.
std::optional<std::int64_t> cell_amount(const std::string* cell);

inline constexpr std::int64_t kOpenRangeTop = std::numeric_limits<std::int64_t>::max();

struct SalaryRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// One cell of the withholding table's salary column: "88,501~89,000" (also "～" and "至"),
// "310,001以上" (open above); nothing for notes, explanations and anything that is no range.
std::optional<SalaryRange> parse_salary_range(std::string_view text);

// The lower bound of the record's salary range.
std::optional<std::int64_t> salary_range_floor(const std::vector<std::string>& headers,
                                               const std::vector<std::string>& record);

// Whether a person without dependents pays tax at the record's salary (more than NT$2,000).
bool zero_dependents_taxed(const std::vector<std::string>& headers, const std::vector<std::string>& record);

// The lowest monthly salary from which tax is withheld for a person without dependents.
base::Outcome<std::int64_t> withholding_start_salary(std::string_view payload);

struct ValidatedTable {
  std::int64_t record_count = 0;
  std::string version_text;  // may be kCatalogueVersionText, which the sync replaces
};

// The sync's validation of a downloaded file (its leading marks already removed) by the
// source's reader kind: the count of valid records and the version text, or the refusal.
base::Outcome<ValidatedTable> validate_official_table(const PayrollSource& source, std::string_view text);

}  // namespace payroll
