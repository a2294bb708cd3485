/*
 * Checks the text of a downloaded official table and reads the values that payroll needs from it.
 * `validate_official_table` chooses a path by the source's reader kind: CSV goes through a cursor
 * record by record, JSON is first reduced to its object records and then counted by the rule for
 * that table. Each path refuses a table with fewer usable records than the source demands and
 * otherwise returns the count with a version text. The amount and range readers are shared, so the
 * withholding table is accepted only if a start salary can be found in it.
 */
#include "payroll/official_tables.h"

#include <algorithm>
#include <expected>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace payroll {
namespace {

namespace json = base::json;


constexpr std::string_view kUtf8FaultTemplate = "內容不是有效的 UTF-8（第 {} 位元組）";
constexpr std::string_view kCsvOpenQuoteTemplate = "CSV 第 {} 行：引號沒有結束";
constexpr std::string_view kCsvAfterQuoteTemplate = "CSV 第 {} 行：結尾引號後還有其他字元";

// Filled with the source title.
constexpr std::string_view kJsonUnreadableTemplate = "官方 JSON 格式無法解析（{}）；未匯入";
constexpr std::string_view kJsonNotArrayTemplate = "官方 JSON 頂層不是陣列（{}）；未匯入";
constexpr std::string_view kJsonTooFewTemplate = "官方 JSON 有效筆數不足或欄位不符（{}）；未匯入";
constexpr std::string_view kCsvHeaderTemplate = "官方 CSV 標頭無法解析（{}）；未匯入";
constexpr std::string_view kCsvColumnsTemplate = "官方 CSV 欄位改變（{}）；未匯入";
constexpr std::string_view kCsvRecordTemplate = "官方 CSV 資料列格式錯誤（{}）；未匯入";
constexpr std::string_view kCsvTooFewTemplate = "官方 CSV 資料筆數不足（{}）；未匯入";
// Filled with the reader's failure text.
constexpr std::string_view kWithholdingUnreadableTemplate = "扣繳稅額表內容無法判讀（{}）；未匯入";

constexpr std::string_view kLaborGradeTooFewText = "勞保 API 有效級距資料筆數不足或欄位不符；未匯入";
constexpr std::string_view kLaborShareTooFewText = "勞就保 API 有效分擔資料筆數不足或欄位不符；未匯入";
constexpr std::string_view kPensionNoWageText = "勞退級距表缺少有效提繳工資金額；未匯入";
constexpr std::string_view kPensionVersionFallback = "依官方版本說明";

constexpr std::string_view kLaborGradeFromMember = "適用起日";
// Required beside a positive insured wage for a record to count; only their presence is tested.
constexpr std::string_view kLaborShareMembers[] = {"勞保普通費率", "就保費率", kLaborEmployerShareMember};
constexpr std::string_view kPensionEffectiveMember = "生效日";

constexpr std::string_view kOpenAbove = "以上";
constexpr std::string_view kNoteMarks[] = {"註", "說明"};
constexpr std::string_view kRangeSeparators[] = {"~", "～", "至"};
// Lowest amount in the zero-dependents column that counts as taxed: 2001 does, 2000 does not.
constexpr std::int64_t kZeroDependentsTaxFrom = 2001;

// Full-width digits do not count, in line with the amount readers, which skip them.
bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The records of CSV text one at a time, in the dialect of the official files.
class CsvCursor {
 public:
  explicit CsvCursor(std::string_view text) : s_(text) {}

  // The next record, none at the end, or the reason it cannot be read. Empty lines hold no
  // record.
  std::expected<std::optional<std::vector<std::string>>, std::string> next() {
    while (at_ < s_.size() && (s_[at_] == '\r' || s_[at_] == '\n')) end_line();
    // The end of the text is a success without a record, so callers must test for an error first
    // and for an empty value second.
    if (at_ >= s_.size()) return std::optional<std::vector<std::string>>{};
    std::vector<std::string> cells;
    for (;;) {
      std::string cell;
      // Only a quote at the very start of a cell opens a quoted one; later in an unquoted cell it
      // is ordinary text. The index is in range here: the start of the record and the comma branch
      // below both check it.
      if (s_[at_] == '"') {
        // Kept because `line_` moves on inside a quoted cell that spans lines, while the message
        // should name the line where the quote was opened.
        const std::size_t opened_on = line_;
        ++at_;
        for (;;) {
          const std::size_t quote = s_.find('"', at_);
          if (quote == std::string_view::npos) return std::unexpected(fmt::format(kCsvOpenQuoteTemplate, opened_on));
          const std::string_view part = s_.substr(at_, quote - at_);
          // Line ends inside quotes are part of the cell and never reach `end_line`, so they are
          // counted here to keep later messages on the right line.
          line_ += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
          cell.append(part);
          at_ = quote + 1;
          // Two quotes in a row stand for one: `"a""b"` is read as `a"b`. The loop goes on with
          // the rest of the same cell.
          if (at_ < s_.size() && s_[at_] == '"') {
            cell += '"';
            ++at_;
            continue;
          }
          break;
        }
        // Only a comma, a line end or the end of the text may follow a closing quote.
        if (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '\r' && s_[at_] != '\n')
          return std::unexpected(fmt::format(kCsvAfterQuoteTemplate, line_));
      } else {
        const std::size_t end = s_.find_first_of(",\r\n", at_);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
        cell.assign(s_.substr(at_, stop - at_));
        at_ = stop;
      }
      cells.push_back(std::move(cell));
      if (at_ >= s_.size()) break;
      if (s_[at_] == ',') {
        ++at_;
        // A comma right before the line end or the end of the text still opens a last, empty cell:
        // "a,b," has three. Leaving here also keeps the next round from reading past the end.
        if (at_ >= s_.size() || s_[at_] == '\r' || s_[at_] == '\n') {
          cells.emplace_back();
          break;
        }
        continue;
      }
      break;  // a line end
    }
    // Consumes the line end of this record; a last line without one has nothing to consume.
    if (at_ < s_.size()) end_line();
    return std::optional<std::vector<std::string>>(std::move(cells));
  }

 private:
  // Takes "\r\n" as one line end so that the line count does not double. The caller must make sure
  // that `at_` is on a line end character.
  void end_line() {
    if (s_[at_] == '\r' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  }

  // A view only: the text must outlive the cursor. `at_` is the next unread byte and `line_` its
  // line, counted from 1.
  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// The first record becomes the header. Text without any record gives an empty table, not an error;
// judging that is left to the callers.
std::expected<CsvTable, std::string> parse_csv(std::string_view text) {
  CsvCursor cursor(text);
  CsvTable table;
  auto header = cursor.next();
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return table;
  table.headers = std::move(**header);
  for (;;) {
    auto record = cursor.next();
    if (!record) return std::unexpected(std::move(record.error()));
    if (!*record) return table;
    table.records.push_back(std::move(**record));
  }
}

// A line of bare commas is a record with empty cells, so the cursor returns it and this test is
// what keeps it out of the count.
bool is_blank_record(const std::vector<std::string>& record) {
  return std::all_of(record.begin(), record.end(), [](const std::string& c) { return base::trim_space(c).empty(); });
}

// The member's text trimmed, when it is a text that is not blank.
std::optional<std::string> filled_text(const json::Value& record, std::string_view member) {
  const json::Value* v = record.find(member);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_space(v->text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool positive_integer_member(const json::Value& record, std::string_view member) {
  const json::Value* v = record.find(member);
  if (!v) return false;
  auto n = json_integer(*v);
  return n && *n > 0;
}

base::Outcome<ValidatedTable> validate_labor_grade(const PayrollSource& source, const json::Array& records) {
  std::int64_t kept = 0;
  std::optional<std::string> version;
  for (const json::Value& r : records) {
    // A record counts only with a start date member and a wage above zero; others are passed over
    // rather than failing the table.
    if (!r.find(kLaborGradeFromMember) || !positive_integer_member(r, kLaborInsuredWageMember)) continue;
    ++kept;
    // The version is the first start date with text in it among the counted records, and stays
    // empty if none has one.
    if (!version) version = filled_text(r, kLaborGradeFromMember);
  }
  if (kept < static_cast<std::int64_t>(source.min_records)) return base::refuse(base::RefusalKind::stored_invalid, kLaborGradeTooFewText);
  return ValidatedTable{kept, version.value_or("")};
}

base::Outcome<ValidatedTable> validate_labor_share(const PayrollSource& source, const json::Array& records) {
  std::int64_t kept = 0;
  for (const json::Value& r : records) {
    const bool has_members =
        std::all_of(std::begin(kLaborShareMembers), std::end(kLaborShareMembers), [&](std::string_view m) { return r.find(m); });
    if (has_members && positive_integer_member(r, kLaborShareWageMember)) ++kept;
  }
  if (kept < static_cast<std::int64_t>(source.min_records)) return base::refuse(base::RefusalKind::stored_invalid, kLaborShareTooFewText);
  return ValidatedTable{kept, std::string(kCatalogueVersionText)};
}

base::Outcome<ValidatedTable> validate_json_table(const PayrollSource& source, const json::Array& records) {
  // Points into `records`, which has to stay unchanged while these are in use.
  std::vector<const json::Value*> kept;
  for (const json::Value& r : records)
    if (std::all_of(source.required.begin(), source.required.end(), [&](std::string_view m) { return r.find(m); }))
      kept.push_back(&r);
  if (kept.size() < source.min_records) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kJsonTooFewTemplate, source.title));
  const auto count = static_cast<std::int64_t>(kept.size());
  // The pension table alone has two more steps: at least one positive wage, and a version taken
  // from its effective date.
  if (source.key != kLaborPensionGradeKey) return ValidatedTable{count, std::string(kCatalogueVersionText)};
  // One positive wage is enough, so records without an amount do not fail the table.
  if (std::none_of(kept.begin(), kept.end(), [](const json::Value* r) { return positive_integer_member(*r, kPensionWageMember); }))
    return base::refuse(base::RefusalKind::stored_invalid, kPensionNoWageText);
  for (const json::Value* r : kept)
    if (auto v = filled_text(*r, kPensionEffectiveMember)) return ValidatedTable{count, std::move(*v)};
  return ValidatedTable{count, std::string(kPensionVersionFallback)};
}

// The columns are checked before any record is read: a file whose layout changed says so even
// when a later line is broken too.
base::Outcome<ValidatedTable> validate_csv_table(const PayrollSource& source, std::string_view text) {
  CsvCursor cursor(text);
  auto header = cursor.next();
  if (!header) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kCsvHeaderTemplate, source.title));
  // An empty file gives an empty header list, so the first required column is reported as missing.
  const std::vector<std::string> headers = header->value_or(std::vector<std::string>{});
  for (std::string_view column : source.required) {
    // A header matches when it contains the column name, which tolerates added units or notes. The
    // byte order mark is stripped here because the cursor was given the text as it came.
    const bool found = std::any_of(headers.begin(), headers.end(),
                                   [&](const std::string& h) { return contains(without_leading_bom(h), column); });
    if (!found) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kCsvColumnsTemplate, source.title));
  }
  std::size_t counted = 0;
  for (;;) {
    // Reads to the end even when enough records are counted, so a broken last line still refuses
    // the file.
    auto record = cursor.next();
    if (!record) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kCsvRecordTemplate, source.title));
    if (!*record) break;
    if (!is_blank_record(**record)) ++counted;
  }
  if (counted < source.min_records)
    return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kCsvTooFewTemplate, source.title));
  // Parses the whole text a second time, this time for its values: enough well-formed lines do not
  // yet prove that a start salary can be read.
  if (source.key == kWithholdingTableKey) {
    if (auto start = withholding_start_salary(text); !start)
      return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kWithholdingUnreadableTemplate, start.error().text));
  }
  return ValidatedTable{static_cast<std::int64_t>(counted), std::string(kCatalogueVersionText)};
}

}  // namespace

// Removes repeated marks too, not just the first.
std::string_view without_leading_bom(std::string_view text) {
  while (text.starts_with(base::kUtf8Bom)) text.remove_prefix(base::kUtf8Bom.size());
  return text;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t len = base::utf8_sequence_length(bytes, at);
    // Positions are reported from 1: a fault in the very first byte is byte 1.
    if (len == 0) return fmt::format(kUtf8FaultTemplate, at + 1);
    at += len;
  }
  return std::nullopt;
}

// A number goes through `as_int64`; a text has its digits joined and everything else skipped, so
// "28,590" gives 28590. A text without digits gives nothing rather than 0.
std::optional<std::int64_t> json_integer(const json::Value& value) {
  if (value.kind == json::Value::Kind::Number) return value.as_int64();
  if (!value.is_string() || !has_ascii_digit(value.text)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : value.text) {
    if (c < '0' || c > '9') continue;
    // Tested before multiplying, since signed overflow is undefined. With n at 922337203685477580,
    // a next digit of 7 just fits the 64-bit maximum and an 8 is refused.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Elements that are not objects are dropped silently, so the result may be empty; the minimum
// count is enforced by the validators.
base::Outcome<json::Array> read_official_json_records(std::string_view text, std::string_view title) {
  auto value = json::parse(text);
  if (!value) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kJsonUnreadableTemplate, title));
  if (value->kind != json::Value::Kind::Array) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kJsonNotArrayTemplate, title));
  json::Array records;
  for (json::Value& element : value->array)
    if (element.is_object()) records.push_back(std::move(element));
  return records;
}

base::Outcome<CsvTable> read_official_csv(std::string_view payload) {
  if (!base::is_valid_utf8(payload)) return base::refuse(base::RefusalKind::stored_invalid, kCsvNotUtf8Text);
  auto table = parse_csv(without_leading_bom(payload));
  if (!table) return base::refuse(base::RefusalKind::stored_invalid, table.error());
  return std::move(*table);
}

// The first header containing `name` decides, even if a later one matches better. A record too
// short to reach that column gives null, as does an unknown column. The pointer is into `record`
// and lives no longer than it.
const std::string* cell_under_header(const std::vector<std::string>& headers, const std::vector<std::string>& record,
                                     std::string_view name) {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!contains(without_leading_bom(headers[i]), name)) continue;
    return i < record.size() ? &record[i] : nullptr;
  }
  return nullptr;
}

// Joins the digits like `json_integer`, but answers 0 both for no digits and for an overflow;
// callers that must tell these apart test `has_ascii_digit` first.
std::int64_t digits_amount(std::string_view text) {
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A missing cell gives no amount, a blank one gives 0.
std::optional<std::int64_t> cell_amount(const std::string* cell) {
  if (!cell) return std::nullopt;
  return digits_amount(*cell);
}

// Reads "28,591~30,000" as 28591 to 30000 and "150,001以上" as 150001 up to the open top. Whatever
// is not a range gives nothing, which lets callers skip the line.
std::optional<SalaryRange> parse_salary_range(std::string_view text) {
  text = base::trim_space(text);
  if (text.empty()) return std::nullopt;
  // Comes before any digits are read, because a note may contain numbers that would otherwise pass
  // for a range.
  for (std::string_view mark : kNoteMarks)
    if (contains(text, mark)) return std::nullopt;
  if (contains(text, kOpenAbove)) {
    const std::int64_t low = digits_amount(text);
    if (!has_ascii_digit(text) || low <= 0) return std::nullopt;
    return SalaryRange{low, kOpenRangeTop};
  }
  // Separators are tried in list order, and the first one present decides: if its two sides do not
  // form a range, the others are not tried.
  for (std::string_view sep : kRangeSeparators) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view left = text.substr(0, at);
    const std::string_view right = text.substr(at + sep.size());
    if (!has_ascii_digit(left) || !has_ascii_digit(right)) return std::nullopt;
    const std::int64_t low = digits_amount(left);
    const std::int64_t high = digits_amount(right);
    // An upper end too large for 64 bits arrives as 0 and is refused here with reversed ranges
    // such as 5000 to 3000. A lower end of 0 is allowed.
    if (high <= 0 || high < low) return std::nullopt;
    return SalaryRange{low, high};
  }
  return std::nullopt;
}

std::optional<std::int64_t> salary_range_floor(const std::vector<std::string>& headers,
                                               const std::vector<std::string>& record) {
  const std::string* cell = cell_under_header(headers, record, kMonthlySalaryColumn);
  if (!cell) return std::nullopt;
  auto range = parse_salary_range(*cell);
  if (!range) return std::nullopt;
  return range->low;
}

bool zero_dependents_taxed(const std::vector<std::string>& headers, const std::vector<std::string>& record) {
  auto amount = cell_amount(cell_under_header(headers, record, kZeroDependentsColumn));
  return amount && *amount >= kZeroDependentsTaxFrom;
}

base::Outcome<std::int64_t> withholding_start_salary(std::string_view payload) {
  auto table = read_official_csv(payload);
  if (!table) return std::unexpected(table.error());
  std::optional<std::int64_t> lowest;
  for (const auto& record : table->records) {
    // The start salary is the lowest range floor among taxed lines, whatever their order. If
    // 88,501~89,000 shows 2,010 and 80,001~80,500 shows 1,990, only the first is taxed and the
    // result is 88501. A taxed line whose range cannot be read is passed over.
    if (!zero_dependents_taxed(table->headers, record)) continue;
    auto floor = salary_range_floor(table->headers, record);
    if (floor && (!lowest || *floor < *lowest)) lowest = floor;
  }
  if (!lowest) return base::refuse(base::RefusalKind::stored_invalid, kNoWithholdingStartText);
  return *lowest;
}

base::Outcome<ValidatedTable> validate_official_table(const PayrollSource& source, std::string_view text) {
  // Has to come first: the JSON reader below would refuse CSV text as unreadable.
  if (source.kind == ReaderKind::csv_table) return validate_csv_table(source, text);
  auto records = read_official_json_records(text, source.title);
  if (!records) return std::unexpected(records.error());
  switch (source.kind) {
    case ReaderKind::labor_grade_records: return validate_labor_grade(source, *records);
    case ReaderKind::labor_share_records: return validate_labor_share(source, *records);
    // Every other JSON kind is checked by the source's own list of required members.
    default: return validate_json_table(source, *records);
  }
}

}  // namespace payroll
