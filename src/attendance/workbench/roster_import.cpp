/*
 * Turns an uploaded roster workbook, together with the choices made for single rows, into a
 * preview: a verdict for each filled row, the list of changes and a token over all of it.
 * import_roster_workbook decodes and reads the file, loads people and shift codes, then lets
 * Analysis::judge decide row by row. Checks that need several rows follow: repeated days first,
 * then check_nights. Faults of the file as a whole refuse the import, while faults of a row become
 * an issue on that row. Changes point into the preview's rows by index, so rows are only ever
 * appended, and DayReader shares each day it has read between the steps.
 */
#include "attendance/workbench/roster_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>

#include "attendance/leave/leave_guards.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_plan.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "crypto/sha256_stream.h"
#include "text/found_cells.h"
#include "base/utf8.h"
#include "timezones/dates.h"
#include "xlsx/base64.h"
#include "xlsx/reader.h"

namespace attendance {
namespace {

using base::json::Value;
using std::chrono::days;
using std::chrono::sys_days;

constexpr std::string_view kTooLargeOrTooManyText = "檔案超過 4 MB 或調整列數過多，請拆分後再匯入";
constexpr std::string_view kWorkbookTooLargeText = "檔案超過 4 MB，請拆分後再匯入";
constexpr std::string_view kNoWorkbookText = "找不到 Excel 工作簿";
constexpr std::string_view kNoSheetText = "找不到排班工作表，請使用下載的範本";
constexpr std::string_view kWorkbookEncodingText = "Excel 工作簿編碼無效";
constexpr std::string_view kSharedStringTooLongText = "工作表含超過 4096 位元組的文字欄位，請精簡後再匯入";
constexpr std::string_view kSheetEncodingText = "Excel 工作表編碼無效";
constexpr std::string_view kNoRowsText = "找不到排班資料";
constexpr std::string_view kHeaderMismatchText = "第一個工作表的欄位不符，請使用「下載範本」取得正確欄位";
constexpr std::string_view kBadRowNumberText = "工作表含重複或無效的列號，請重新另存 Excel";
constexpr std::string_view kManualSkipText = "手動略過";
constexpr std::string_view kPlainValuesText = "請貼上純值並移除範本外的欄位";
constexpr std::string_view kArrangementMissingText = "有班別或備註，請填寫安排欄位";
constexpr std::string_view kUserNoNotFoundText = "指定的用戶位置找不到人員";
constexpr std::string_view kEmpIdNotTextText = "員工編號須為文字，以保留前導零。也可在此列指定用戶位置";
constexpr std::string_view kEmpIdAmbiguousText = "員工編號無法唯一對應，請指定正確的用戶位置";
constexpr std::string_view kOutsideMonthText = "出勤日期超出所選月份";
constexpr std::string_view kOutsideEmploymentText = "{} 不在此人員的有效任職期間";
constexpr std::string_view kPreviewReason = "匯入預覽";
constexpr std::string_view kUnknownOptionText = "安排無法辨識，請依範本的安排選項填寫";
constexpr std::string_view kRepeatedCodeText = "同一列重複填寫班別代碼";
constexpr std::string_view kUnknownCodeText = "找不到目前可用的班別代碼 {}";
constexpr std::string_view kInheritNotEmptyText = "恢復方案的班別和備註須留空";
constexpr std::string_view kInheritProposalLabel = "恢復方案 · {}";
constexpr std::string_view kPersonLabel = "{} · #{}";
constexpr std::string_view kSameAsDraftText = "與既有草稿相同";
constexpr std::string_view kDraftHeldText = "保留既有草稿，可選擇替換";
constexpr std::string_view kSameAsCurrentText = "與目前安排相同";
constexpr std::string_view kReviewRowMissingText = "指定列不在原始工作表內";
constexpr std::string_view kDuplicateDayText = "同一人同一天有多列，請保留其中一列";
constexpr std::string_view kNightOverlapText = "{} 與 {} 的班次跨夜重疊";
constexpr std::string_view kNightClosedMonthText = "跨夜涉及 {} 的已結算月份";
constexpr std::string_view kWholeDateText = "Excel 日期須為完整日期，請移除時間或填 YYYY-MM-DD";
constexpr std::string_view kInactiveStatus = "inactive";
constexpr std::string_view kDraftPayloadSql = "SELECT payload FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2";
constexpr std::string_view kFallbackSheet = "xl/worksheets/sheet1.xml";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::int64_t kDayMinutes = 1440;
constexpr double kSerialTolerance = 0.000001;
// Keeps the cast to int in range. Serial 100000 falls in the 2170s under either date system, past
// kLastWorkYear, so no usable date is lost.
constexpr double kMaxSerial = 100'000;
// Excel counts a 29 February 1900 that never existed, so day 0 is set at 30 December 1899, which
// makes serials from 61 (1 March 1900) come out right. Serial 45292 is 2024-01-01; with the 1904
// base below, the same day is 43830.
constexpr sys_days kEpoch1900{std::chrono::year{1899} / 12 / 30};
constexpr sys_days kEpoch1904{std::chrono::year{1904} / 1 / 1};
// The years `parse_ymd` keeps, its "日期需介於 2000～2100 年".
constexpr int kFirstWorkYear = 2000;
constexpr int kLastWorkYear = 2100;
constexpr std::string_view kRowText = "第 {} 列：{}";
// How far down the sheet a header row is looked for when the first row is none.
constexpr std::uint64_t kHeaderSearchRows = 20;

using DayKey = std::pair<std::int64_t, std::string>;  // person id, date

// With `inherit` set, `arrangement` is none: the draft asks for the day to go back to the plan and
// holds no arrangement of its own.
struct DraftDay {
  bool inherit = false;
  std::optional<Arrangement> arrangement;
};

base::Date shifted(base::Date d, int n) { return base::Date{sys_days{d} + days{n}}; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Arrangements are compared through this text. None becomes "null", so two absent arrangements are
// equal and an absent one differs from one that is present.
std::string json_text(const std::optional<Arrangement>& a) {
  return a ? base::json::dump(arrangement_json(*a)) : std::string("null");
}

// The day's earliest start and latest end, with each shift's flex added to its end. Segments
// 480-720 and 780-1020 with a flex of 30 give 480 to 1050. Only the first and last segment are
// looked at, so segments must be in time order. Ends above 1440 run into the next day. A day whose
// shifts have no segments gives none.
std::optional<Span> shift_span_of_day(const Arrangement& a) {
  std::optional<Span> out;
  for (const Shift& s : a.shifts) {
    if (s.segments.empty()) continue;
    const Span span{s.segments.front().start, s.segments.back().end + s.flex};
    if (!out) {
      out = span;
    } else {
      out->start = std::min(out->start, span.start);
      out->end = std::max(out->end, span.end);
    }
  }
  return out;
}

std::optional<Span> span_of(const std::optional<Arrangement>& a) { return a ? shift_span_of_day(*a) : std::nullopt; }

// A date that reads as one but lies outside the years the workbench keeps (most often a year
// counted the 民國 way) names its row, its column and the cell as the person sees it.
base::Outcome<base::Date> kept_year(std::string_view written, std::string_view shown, std::uint64_t row) {
  // Only a real calendar date outside the years is handled here. Text that cannot be read falls
  // through to parse_ymd, whose own refusal is returned. "0113-05-01" reads as the year 113 and is
  // refused here with its row.
  if (const auto read = base::parse_ymd(written); read && read->ok()) {
    const int year = static_cast<int>(read->year());
    if (year < kFirstWorkYear || year > kLastWorkYear)
      return base::refuse(base::RefusalKind::invalid_input,
                          fmt::format(kRowText, row, fmt::format(timezones::kYearOutsideText, kImportHeaders[2], shown,
                                                                 kFirstWorkYear, kLastWorkYear)));
  }
  return parse_ymd(written);
}

// A serial number of the workbook's date system, or a date text written with "-" or "/".
base::Outcome<base::Date> work_date_of(std::string_view type, std::string_view text, bool date1904, std::uint64_t row) {
  // An absent cell type means a number in a sheet. If the text of such a cell is no number after
  // all, it goes on to the text branch below.
  if (type == "n" || type.empty()) {
    if (const auto x = base::parse_f64(text)) {
      const double r = std::round(*x);
      // Finiteness is tested before the cast further down, since casting a NaN or an infinity to
      // int is undefined.
      if (!std::isfinite(*x) || std::fabs(*x - r) > kSerialTolerance || r < 0 || r > kMaxSerial)
        return base::refuse(base::RefusalKind::invalid_input, kWholeDateText);
      const sys_days day = (date1904 ? kEpoch1904 : kEpoch1900) + days{static_cast<int>(r)};
      const std::string date = base::format_date(base::Date{day});
      return kept_year(date, date, row);
    }
  }
  std::string written(text);
  std::ranges::replace(written, '/', '-');
  const auto parts = base::split(written, '-');
  // Pads month and day, so "2024/3/5" becomes "2024-03-05". The digit test also rejects empty
  // pieces, and nine digits at most fit an int, so std::stoi cannot throw. Text of another shape
  // is left as it is for kept_year to judge.
  if (parts.size() == 3 && parts[0].size() == 4 && std::ranges::all_of(parts, all_digits) && parts[1].size() <= 9 &&
      parts[2].size() <= 9)
    written = fmt::format("{}-{:02}-{:02}", parts[0], std::stoi(std::string(parts[1])), std::stoi(std::string(parts[2])));
  return kept_year(written, text, row);
}

// Everything one analysis reads more than once, read once.
class DayReader {
 public:
  // Refusals are cached like values, so a day that failed once gives the same refusal again
  // without another read.
  explicit DayReader(db::Db& db) : db_(db) {}

  base::Outcome<std::optional<Arrangement>> current(std::int64_t person, std::uint32_t user_no, base::Date date, bool planned) {
    // The two kinds of day have separate caches because one person and date can differ between
    // them. `user_no` is not part of the key, so a person id must be passed with the same user
    // number each time.
    auto& cache = planned ? planned_ : current_;
    DayKey key{person, base::format_date(date)};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto found = lookup(person, user_no, date, planned);
    return cache.emplace(std::move(key), std::move(found)).first->second;
  }

  base::Outcome<std::optional<DraftDay>> draft(std::int64_t person, base::Date date) {
    DayKey key{person, base::format_date(date)};
    if (auto it = drafts_.find(key); it != drafts_.end()) return it->second;
    // `key` is moved on the next line, so its date text has to be used before that.
    auto found = read_draft(person, key.second);
    return drafts_.emplace(std::move(key), std::move(found)).first->second;
  }

  // The date's month is open; the preview's reason always satisfies the reason rule.
  base::Outcome<void> open_for_correction(const std::string& date) {
    if (auto it = reasons_.find(date); it != reasons_.end()) return it->second;
    return reasons_.emplace(date, check_correction_reason(db_, date, kPreviewReason)).first->second;
  }

  base::Outcome<void> month_open(const std::string& date) {
    if (auto it = months_.find(date); it != months_.end()) return it->second;
    base::Outcome<void> open;
    // `closed` holds the outcome of the check, so it is false when the check refuses. That refusal
    // is stored and returned for the date from then on.
    if (auto closed = ensure_month_not_closed(db_, date); !closed) open = std::unexpected(closed.error());
    return months_.emplace(date, std::move(open)).first->second;
  }

 private:
  base::Outcome<std::optional<Arrangement>> lookup(std::int64_t person, std::uint32_t user_no, base::Date date, bool planned) {
    auto day = planned ? resolve_planned_day(db_, person, date) : workbench_day_of_person(db_, person, date);
    if (!day) return std::unexpected(std::move(day.error()));
    if (*day) return std::optional<Arrangement>(std::move((*day)->arrangement));
    // Reached only when the workbench has no day for the person. This older source is looked up by
    // user number and not by person id.
    return legacy_day_arrangement(db_, user_no, date);
  }

  base::Outcome<std::optional<DraftDay>> read_draft(std::int64_t person, const std::string& date) {
    auto rows = db_.query_rows(kDraftPayloadSql, person, date);
    if (!rows) return db::refused(rows.error());
    if (rows->empty()) return std::optional<DraftDay>{};
    auto doc = base::json::parse((*rows)[0][0].s);
    if (!doc) return base::refuse(base::RefusalKind::storage, doc.error());
    // Only a literal true marks a draft that restores the plan. A missing key, false or another
    // type leaves the payload to be read as an arrangement.
    if (const Value* inherit = doc->find("inherit");
        inherit && inherit->kind == Value::Kind::Bool && inherit->boolean)
      return DraftDay{true, std::nullopt};
    auto arrangement = parse_day_arrangement(*doc);
    if (!arrangement) return std::unexpected(std::move(arrangement.error()));
    return DraftDay{false, std::move(*arrangement)};
  }

  db::Db& db_;
  std::map<DayKey, base::Outcome<std::optional<Arrangement>>> current_, planned_;
  std::map<DayKey, base::Outcome<std::optional<DraftDay>>> drafts_;
  std::map<std::string, base::Outcome<void>> reasons_, months_;
};

struct Workbook {
  std::vector<xlsx::SheetRow> rows;
  bool date1904 = false;
};

base::Outcome<Workbook> read_workbook(std::string_view bytes) {
  auto parts = xlsx::read_xlsx_parts(bytes, xlsx::xlsx_part_wanted);
  if (!parts) return base::refuse(base::RefusalKind::invalid_input, parts.error());
  const auto workbook = xlsx::find_xlsx_part(*parts, kWorkbookPart);
  if (!workbook) return base::refuse(base::RefusalKind::invalid_input, kNoWorkbookText);
  // When no first sheet is named by the parts, the usual path is tried, and the import is refused
  // only if that part is absent too.
  const std::string sheet_name = xlsx::first_sheet_part(*parts).value_or(std::string(kFallbackSheet));
  const auto sheet = xlsx::find_xlsx_part(*parts, sheet_name);
  if (!sheet) return base::refuse(base::RefusalKind::invalid_input, kNoSheetText);
  if (!base::is_valid_utf8(*workbook)) return base::refuse(base::RefusalKind::invalid_input, kWorkbookEncodingText);

  Workbook out;
  out.date1904 = xlsx::uses_1904_dates(xlsx::strip_xml_prefixes(*workbook));

  std::vector<std::string> shared;
  // The shared strings are an optional part: a workbook that keeps its text in the cells has none,
  // and the list stays empty. Bad bytes here are replaced, while in the workbook and sheet parts
  // they refuse the file. One overlong string refuses the file even if no cell of the sheet uses
  // it.
  if (const auto strings = xlsx::find_xlsx_part(*parts, kSharedStringsPart)) {
    shared = xlsx::read_shared_strings(xlsx::strip_xml_prefixes(base::utf8_lossy(*strings)));
    for (const auto& s : shared)
      if (s.size() > kImportMaxTextBytes) return base::refuse(base::RefusalKind::invalid_input, kSharedStringTooLongText);
  }
  if (!base::is_valid_utf8(*sheet)) return base::refuse(base::RefusalKind::invalid_input, kSheetEncodingText);
  auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(*sheet), shared,
                                    {kImportMaxSheetRows, kImportMaxColumns, true});
  if (!rows) return base::refuse(base::RefusalKind::invalid_input, rows.error());
  out.rows = std::move(*rows);
  return out;
}

// Lives at namespace scope because cell_at hands out a reference to it.
const xlsx::SheetCell kEmptyCell{};

// Rows may hold fewer cells than the template has columns, so a column past the end reads as an
// empty cell. The reference is otherwise into `row` and lasts no longer than it.
const xlsx::SheetCell& cell_at(const xlsx::SheetRow& row, std::size_t column) {
  return column < row.cells.size() ? row.cells[column] : kEmptyCell;
}

std::string trimmed(const xlsx::SheetCell& cell) { return std::string(base::trim_space(cell.text)); }

bool holds_headers(const xlsx::SheetRow& row) {
  for (std::size_t i = 0; i < kImportColumns; ++i) {
    const auto& cell = cell_at(row, i);
    // A formula disqualifies the row even when its result matches the header text. Cells beyond
    // the template's columns are not looked at here.
    if (cell.has_formula || base::trim_space(cell.text) != kImportHeaders[i]) return false;
  }
  return true;
}

// Tests the sheet's own row number as well, because the first row read need not be row 1.
bool header_fits(const xlsx::SheetRow& row) { return row.number == 1 && holds_headers(row); }

// The header found below rows a person put above it (a title, an empty row): the refusal says
// what stands in row 1 and where the header is.
std::optional<std::string> header_further_down(const std::vector<xlsx::SheetRow>& rows) {
  // A header in row 4 is reported with its place; one in row 25 is past the search limit, and the
  // caller then gives the general mismatch text.
  for (const auto& row : rows) {
    if (row.number > kHeaderSearchRows) break;
    if (row.number <= 1 || !holds_headers(row)) continue;
    std::vector<std::string_view> first;
    // Row 1 may be missing from the sheet's data. The list then stays empty, so that the cells of
    // another row are not shown as those of row 1.
    if (rows.front().number == 1)
      for (const auto& cell : rows.front().cells) first.push_back(cell.text);
    return fmt::format(text::kHeaderBelowText, text::found_cells_text(first), row.number);
  }
  return std::nullopt;
}

// The maps hold positions in `list`, which stay valid when the whole struct is moved. An employee
// number keeps every person that bears it, so that judge can tell a unique match from an ambiguous
// one.
struct People {
  std::vector<ImportPerson> list;
  std::unordered_map<std::uint32_t, std::size_t> by_user_no;
  std::unordered_map<std::string, std::vector<std::size_t>> by_emp_id;
};

base::Outcome<People> load_people(db::Db& db) {
  auto list = list_import_people(db);
  if (!list) return std::unexpected(std::move(list.error()));
  People p{std::move(*list), {}, {}};
  for (std::size_t i = 0; i < p.list.size(); ++i) {
    p.by_user_no.emplace(p.list[i].user_no, i);
    // People without an employee number are left out, so a blank cell matches nobody.
    if (!p.list[i].emp_id.empty()) p.by_emp_id[p.list[i].emp_id].push_back(i);
  }
  return p;
}

// The first reason the person was not employed on the date.
std::optional<std::string> employment_fault(const ImportPerson& person, base::Date date) {
  const std::string outside = fmt::format(kOutsideEmploymentText, base::format_date(date));
  // Someone inactive without an end date is outside on every date. With an end date, the dates
  // below decide, and days up to that end still pass.
  if (person.employment_status == kInactiveStatus && person.employment_end.empty()) return outside;
  if (!person.employment_start.empty()) {
    auto start = parse_ymd(person.employment_start);
    if (!start) return start.error().text;
    // Both bounds are inclusive: the first and the last day of employment are accepted. A stored
    // date that cannot be read becomes the fault itself, with its parse text.
    if (sys_days{*start} > sys_days{date}) return outside;
  }
  if (!person.employment_end.empty()) {
    auto end = parse_ymd(person.employment_end);
    if (!end) return end.error().text;
    if (sys_days{*end} < sys_days{date}) return outside;
  }
  return std::nullopt;
}

Value review_token_json(const ImportReview& r) {
  // Stays null when the review gives no codes, which keeps it distinct from a review that sets all
  // four codes to blank.
  Value shifts;
  if (r.shifts) shifts = base::json::Array(r.shifts->begin(), r.shifts->end());
  return base::json::Object{{"skip", r.skip}, {"replace", r.replace}, {"user_no", r.user_no}, {"shifts", shifts}};
}

Value arrangement_or_null(const std::optional<Arrangement>& a) { return a ? arrangement_json(*a) : Value(); }

// The digest of one compact JSON array, fed element by element so a month of rows is never
// held as one text.
std::string preview_token(std::int64_t actor, const ImportPreview& p, std::string_view workbook_bytes,
                          const ImportInput& input) {
  // The token depends on who asks, the workbench revision, the file, the month, the review, and
  // the rows and changes that came out, so a difference in any of them gives another token. The
  // file is hashed as decoded bytes, so two base64 spellings of the same file count as one.
  base::json::Object review;
  for (const auto& [row, r] : input.review) review.emplace(std::to_string(row), review_token_json(r));
  // The first five elements as their own array, without its closing bracket.
  const std::string head = base::json::dump(
      base::json::Array{actor, p.revision, crypto::sha256_hex(workbook_bytes), input.month, std::move(review)});
  crypto::Sha256Stream digest;
  // Dropping the closing bracket leaves the array open: [actor,revision,hash,month,review is
  // followed by ,[rows],[changes]] to complete it. The commas and brackets added below must keep
  // this one valid JSON text.
  digest.add(std::string_view(head).substr(0, head.size() - 1));
  digest.add(",[");
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    if (i) digest.add(",");
    digest.add(base::json::dump(import_row_json(p.rows[i])));
  }
  digest.add("],[");
  for (std::size_t i = 0; i < p.changes.size(); ++i) {
    const auto& c = p.changes[i];
    if (i) digest.add(",");
    // A row that restores the plan has a null `arrangement`, so `effective` is what brings the
    // resulting day into the digest.
    digest.add(base::json::dump(base::json::Object{{"row", c.row},
                                                   {"person_id", c.person_id},
                                                   {"user_no", c.user_no},
                                                   {"arrangement", arrangement_or_null(c.arrangement)},
                                                   {"effective", arrangement_or_null(c.effective)}}));
  }
  digest.add("]]");
  return digest.finish_hex();
}

// Overwrites an earlier verdict, so the last issue found for a row is the one shown. The row's
// change, if it has one, remains until drop_issue_changes runs.
void mark_issue(ImportRow& row, std::string message) {
  row.status = std::string(kImportStatusIssue);
  row.message = std::move(message);
}

void drop_issue_changes(ImportPreview& p) {
  // `index` is the position in p.rows and not the sheet's row number, so this works only as long
  // as no row is removed or reordered.
  std::erase_if(p.changes, [&](const ImportChange& c) { return p.rows[c.index].status == kImportStatusIssue; });
}

// What one analysis holds while it walks the rows.
struct Analysis {
  db::Db& db;
  const ImportInput& input;
  base::Date first, next;
  bool date1904 = false;
  const People& people;
  const std::map<std::string, Shift>& codes;
  DayReader days;
  ImportPreview preview;
  std::map<DayKey, std::vector<std::size_t>> noted;  // (person, date) → row indexes

  // Fills the row's verdict; a change is appended for `new` and `replace`.
  void judge(const xlsx::SheetRow& sheet_row, ImportRow& row, const ImportReview& review) {
    // Judging uses column 0 as employee number, 2 as date, 3 as arrangement, 4 to 7 as shift codes
    // and 8 as the note. Column 1 is copied into the row but decides nothing.
    for (std::size_t i = 0; i < kImportColumns; ++i) row.input[i] = trimmed(cell_at(sheet_row, i));
    // Looks at every cell of the row, including those beyond the template. A manual skip still
    // wins over the formula.
    if (std::ranges::any_of(sheet_row.cells, [](const xlsx::SheetCell& c) { return c.has_formula; })) {
      if (review.skip) {
        row.status = std::string(kImportStatusSkipped);
        row.message = std::string(kManualSkipText);
      } else {
        mark_issue(row, std::string(kPlainValuesText));
      }
      return;
    }
    // Skipping comes before the row is entered in `noted`, so skipping one of two rows for the
    // same day settles the duplicate.
    if (review.skip) {
      row.status = std::string(kImportStatusSkipped);
      row.message = std::string(kManualSkipText);
      return;
    }
    // Blanks to the right of the template's columns are tolerated; any other text there is an
    // issue.
    for (std::size_t i = kImportColumns; i < sheet_row.cells.size(); ++i)
      if (!base::trim_space(sheet_row.cells[i].text).empty()) return mark_issue(row, std::string(kPlainValuesText));
    // Employee and date alone do not make a row count: with no arrangement, code or note, the
    // status stays empty and the caller leaves the row out.
    if (row.input[3].empty()) {
      for (std::size_t i = 4; i < kImportColumns; ++i)
        if (!row.input[i].empty()) return mark_issue(row, std::string(kArrangementMissingText));
      return;  // a blank row: no verdict
    }

    const ImportPerson* person = nullptr;
    // A user number from the review replaces the lookup by employee number altogether, including
    // the demand below that the cell be text.
    if (review.user_no) {
      const auto it = people.by_user_no.find(*review.user_no);
      if (it == people.by_user_no.end()) return mark_issue(row, std::string(kUserNoNotFoundText));
      person = &people.list[it->second];
    } else {
      const auto& type = cell_at(sheet_row, 0).cell_type;
      // The three types are the text types of a sheet cell. A number cell is refused because
      // "00123" typed as a number is already 123 and could match another person.
      if (type != "s" && type != "inlineStr" && type != "str") return mark_issue(row, std::string(kEmpIdNotTextText));
      const auto it = people.by_emp_id.find(row.input[0]);
      // An unknown number and one shared by several people end in the same issue; neither is
      // resolved by taking the first match.
      if (it == people.by_emp_id.end() || it->second.size() != 1)
        return mark_issue(row, std::string(kEmpIdAmbiguousText));
      person = &people.list[it->second.front()];
    }
    row.person = fmt::format(kPersonLabel, person->name, person->user_no);

    auto date = work_date_of(cell_at(sheet_row, 2).cell_type, row.input[2], date1904, row.row);
    if (!date) return mark_issue(row, std::move(date.error().text));
    // `next` is excluded. For May 2024 the range is 2024-05-01 to 2024-06-01, so 31 May passes and
    // 1 June does not.
    if (sys_days{*date} < sys_days{first} || sys_days{*date} >= sys_days{next})
      return mark_issue(row, std::string(kOutsideMonthText));
    row.date = base::format_date(*date);
    // The size is the index this row will get when the caller appends it, which holds because
    // every path from here on sets a status. The entry is made before the remaining checks, so a
    // row that fails them still counts as a duplicate.
    noted[{person->person_id, row.date}].push_back(preview.rows.size());

    if (auto fault = employment_fault(*person, *date)) return mark_issue(row, std::move(*fault));
    if (auto open = days.open_for_correction(row.date); !open) return mark_issue(row, open.error().text);

    const auto option = std::ranges::find(kImportOptions, std::string_view(row.input[3]), &ImportOption::label);
    if (option == kImportOptions.end()) return mark_issue(row, std::string(kUnknownOptionText));
    // The option without a day type is the one that restores the plan.
    const bool inherit = option->day_type.empty();

    std::vector<Shift> shifts;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 4; ++i) {
      // Codes from the review replace all four of the sheet's codes; they are not merged with
      // them, so a blank there clears the code in that column.
      const std::string code = review.shifts ? std::string(base::trim_space((*review.shifts)[i])) : row.input[4 + i];
      if (code.empty()) continue;
      if (!seen.insert(code).second) return mark_issue(row, std::string(kRepeatedCodeText));
      const auto found = codes.find(code);
      if (found == codes.end()) return mark_issue(row, fmt::format(kUnknownCodeText, code));
      shifts.push_back(found->second);
    }

    std::optional<Arrangement> proposal;
    if (inherit) {
      if (!shifts.empty() || !row.input[8].empty()) return mark_issue(row, std::string(kInheritNotEmptyText));
    } else {
      // Puts the shifts in order of their start, so the order of the columns makes no difference
      // when arrangements are compared as text: starts 780 and 480 become 480 and 780. Shifts
      // without segments come first, and equal ones keep their order. The emptiness test must
      // precede front(), which is undefined on an empty list.
      if (option->day_type == kDayWork && shifts.size() >= 2)
        std::ranges::stable_sort(shifts, [](const Shift& a, const Shift& b) {
          if (a.segments.empty() || b.segments.empty()) return a.segments.empty() && !b.segments.empty();
          return a.segments.front().start < b.segments.front().start;
        });
      proposal = Arrangement{std::string(option->day_type), std::move(shifts), row.input[8]};
      if (auto valid = validate_day_edit(*proposal); !valid) return mark_issue(row, std::move(valid.error().text));
    }

    auto current = days.current(person->person_id, person->user_no, *date, false);
    if (!current) return mark_issue(row, current.error().text);
    row.published = arrangement_label(*current);

    auto draft = days.draft(person->person_id, *date);
    if (!draft) return mark_issue(row, draft.error().text);
    if (*draft) row.draft = (*draft)->inherit ? std::string(kInheritLabel) : arrangement_label((*draft)->arrangement);

    // `proposal` is what the change asks for and `effective` what the day would then be. They
    // differ only for a restore, where the first stays none and the second is the planned day that
    // check_nights needs.
    std::optional<Arrangement> effective = proposal;
    if (inherit) {
      auto planned = days.current(person->person_id, person->user_no, *date, true);
      if (!planned) return mark_issue(row, planned.error().text);
      effective = *planned;
      row.proposed = fmt::format(kInheritProposalLabel, arrangement_label(*planned));
    } else {
      row.proposed = arrangement_label(proposal);
    }

    if (*draft) {
      // A draft that restores the plan and a row that does so both read "null" here, so they count
      // as the same.
      if (json_text((*draft)->arrangement) == json_text(proposal)) {
        row.status = std::string(kImportStatusSkipped);
        row.message = std::string(kSameAsDraftText);
        return;
      }
      // A differing draft is replaced only when the review says so. The held row adds no change,
      // and check_nights goes on using the stored draft for that day.
      if (!review.replace) {
        row.status = std::string(kImportStatusHeld);
        row.message = std::string(kDraftHeldText);
        return;
      }
    } else if (!inherit && json_text(*current) == json_text(proposal)) {
      // The comparison with the current day is made only when there is no draft. With a draft, a
      // row equal to the current day is still a change, since it replaces the draft. A restore is
      // not compared either.
      row.status = std::string(kImportStatusSkipped);
      row.message = std::string(kSameAsCurrentText);
      return;
    }
    // "New" needs both no current arrangement and no draft; row.draft was filled above when a
    // draft was found.
    row.status = std::string(!*current && row.draft.empty() ? kImportStatusNew : kImportStatusReplace);
    // The index is taken before the row is appended, as for `noted`, and stands beside the sheet's
    // own row number.
    preview.changes.push_back({preview.rows.size(), row.row, person->person_id, person->user_no, row.date,
                               std::move(proposal), std::move(effective)});
  }

  // Night shifts of neighbouring days, with this import's changes in force.
  base::Outcome<void> check_nights() {
    std::map<DayKey, std::optional<Arrangement>> planned_changes;
    // Repeated days must be gone by now, as emplace would silently keep the first of two changes
    // for the same person and date.
    for (const auto& c : preview.changes) planned_changes.emplace(DayKey{c.person_id, c.date}, c.effective);
    std::map<DayKey, std::optional<Arrangement>> effective_cache;
    // The order of sources is this import's change, then the stored draft, then the current day. A
    // draft that restores the plan stands for the planned day.
    auto effective_on = [&](const ImportChange& c, base::Date d) -> base::Outcome<std::optional<Arrangement>> {
      DayKey key{c.person_id, base::format_date(d)};
      if (auto it = planned_changes.find(key); it != planned_changes.end()) return it->second;
      if (auto it = effective_cache.find(key); it != effective_cache.end()) return it->second;
      auto draft = days.draft(c.person_id, d);
      if (!draft) return std::unexpected(draft.error());
      base::Outcome<std::optional<Arrangement>> found = std::optional<Arrangement>{};
      if (*draft && (*draft)->inherit) {
        found = days.current(c.person_id, c.user_no, d, true);
      } else if (*draft) {
        found = (*draft)->arrangement;
      } else {
        found = days.current(c.person_id, c.user_no, d, false);
      }
      if (!found) return found;
      return effective_cache.emplace(std::move(key), std::move(*found)).first->second;
    };

    // Rows are only marked inside this loop. Removing changes here would invalidate the iteration,
    // so the caller drops them afterwards.
    for (const auto& c : preview.changes) {
      auto d = parse_ymd(c.date);
      if (!d) return std::unexpected(std::move(d.error()));
      // Checks the pair before the change and the pair after it: a change on the 10th is tested as
      // 9 and 10, then as 10 and 11.
      for (int back : {1, 0}) {
        const base::Date day = shifted(*d, -back);
        const base::Date after = shifted(day, 1);
        auto a = effective_on(c, day);
        if (!a) return std::unexpected(std::move(a.error()));
        auto b = effective_on(c, after);
        if (!b) return std::unexpected(std::move(b.error()));
        const auto sa = span_of(*a), sb = span_of(*b);
        // The next day's start is moved onto this day's scale. A night of 1320 to 1800 clashes
        // with a start at 300, since 1800 > 1740, while a start at 360 gives 1800 and just fits.
        if (*a && *b && (*a)->day_type == kDayWork && (*b)->day_type == kDayWork && sa && sb &&
            sa->end > sb->start + kDayMinutes)
          mark_issue(preview.rows[c.index],
                     fmt::format(kNightOverlapText, base::format_date(day), base::format_date(after)));

        // The current arrangement counts as well as the new one, because taking away a night shift
        // alters the following morning as much as adding one.
        auto current = days.current(c.person_id, c.user_no, day, false);
        if (!current) return std::unexpected(current.error());
        const auto sc = span_of(*current);
        if ((sa && sa->end > kDayMinutes) || (sc && sc->end > kDayMinutes)) {
          // Names the neighbouring day, since judge has already checked the changed date itself. A
          // change on 1 May looks at 30 April when that night runs past midnight, and a night on
          // 31 May looks at 1 June.
          const std::string affected = base::format_date(back ? day : after);
          if (!days.month_open(affected))
            mark_issue(preview.rows[c.index], fmt::format(kNightClosedMonthText, affected));
        }
      }
    }
    return {};
  }
};

}  // namespace

// preview_token digests this object too, so changing a key or value here changes the tokens.
base::json::Value import_row_json(const ImportRow& row) {
  return base::json::Object{{"row", row.row},
                            {"input", base::json::Array(row.input.begin(), row.input.end())},
                            {"person", row.person},
                            {"date", row.date},
                            {"published", row.published},
                            {"draft", row.draft},
                            {"proposed", row.proposed},
                            {"status", row.status},
                            {"message", row.message}};
}

base::Outcome<ImportPreview> import_roster_workbook(db::Db& db, const ImportInput& input,
                                                    std::int64_t actor) {
  auto range = import_month_range(input.month);
  if (!range) return std::unexpected(std::move(range.error()));
  // The base64 text is measured before decoding, so an oversized upload is refused without being
  // unpacked; the decoded size is checked again below.
  if (input.workbook.size() > kImportMaxBase64Chars || input.review.size() > kImportMaxReviewEntries)
    return base::refuse(base::RefusalKind::invalid_input, kTooLargeOrTooManyText);
  auto bytes = xlsx::decode_base64_lenient(input.workbook);
  if (!bytes) return base::refuse(base::RefusalKind::invalid_input, bytes.error());
  if (bytes->size() > kImportMaxWorkbookBytes) return base::refuse(base::RefusalKind::invalid_input, kWorkbookTooLargeText);
  if (const auto refusal = xlsx::compound_file_refusal(*bytes)) return base::refuse(base::RefusalKind::invalid_input, *refusal);
  auto book = read_workbook(*bytes);
  if (!book) return std::unexpected(std::move(book.error()));
  if (book->rows.empty()) return base::refuse(base::RefusalKind::invalid_input, kNoRowsText);
  // Only the first row read can pass as the header. The search further down serves to give a more
  // helpful refusal and never moves the start of the data.
  if (!header_fits(book->rows.front())) {
    if (auto below = header_further_down(book->rows)) return base::refuse(base::RefusalKind::invalid_input, *below);
    return base::refuse(base::RefusalKind::invalid_input, kHeaderMismatchText);
  }

  auto revision = read_workbench_revision(db);
  if (!revision) return std::unexpected(std::move(revision.error()));
  auto people = load_people(db);
  if (!people) return std::unexpected(std::move(people.error()));
  auto codes = import_shift_codes(db);
  if (!codes) return std::unexpected(std::move(codes.error()));

  // Filled by position in the order of the fields. The people and codes are held by reference and
  // live in this function until the return.
  Analysis a{db, input, range->first, range->second, book->date1904, *people, *codes, DayReader(db), {}, {}};
  a.preview.revision = *revision;
  for (const auto& [code, shift] : *codes) a.preview.shifts.emplace_back(code, shift.name);

  std::set<std::uint64_t> sheet_rows;
  // Declared outside the loop because `review` below binds to it by reference for rows without a
  // review.
  const ImportReview no_review;
  for (std::size_t i = 1; i < book->rows.size(); ++i) {
    const auto& sheet_row = book->rows[i];
    // Reviews and changes name rows by number, so a repeated number would make them ambiguous. The
    // whole file is refused rather than the single row.
    if (sheet_row.number < 2 || !sheet_rows.insert(sheet_row.number).second)
      return base::refuse(base::RefusalKind::invalid_input, kBadRowNumberText);
    const auto found = input.review.find(sheet_row.number);
    const ImportReview& review = found == input.review.end() ? no_review : found->second;
    ImportRow row;
    row.row = sheet_row.number;
    a.judge(sheet_row, row, review);
    // A row with nothing in it is not part of the preview.
    if (row.status.empty()) continue;
    a.preview.rows.push_back(std::move(row));
  }

  // Blank rows are in sheet_rows too, so a review of one is accepted; only a number that the sheet
  // does not have refuses the import.
  for (const auto& [row, review] : input.review)
    if (!sheet_rows.contains(row)) return base::refuse(base::RefusalKind::invalid_input, kReviewRowMissingText);
  // All rows of a repeated day become issues, whatever their verdict was, and none is picked as
  // the right one.
  for (const auto& [key, indexes] : a.noted)
    if (indexes.size() > 1)
      for (const auto i : indexes) mark_issue(a.preview.rows[i], std::string(kDuplicateDayText));
  // Must run before check_nights, which would otherwise treat rejected rows as being in force. The
  // second call removes the changes that check_nights marked.
  drop_issue_changes(a.preview);
  if (auto nights = a.check_nights(); !nights) return std::unexpected(std::move(nights.error()));
  drop_issue_changes(a.preview);

  // Computed last, so the digest covers the final statuses and only the changes that remain.
  a.preview.token = preview_token(actor, a.preview, *bytes, input);
  // A member of a local is not moved implicitly on return, so without std::move the whole preview
  // would be copied.
  return std::move(a.preview);
}

}  // namespace attendance
