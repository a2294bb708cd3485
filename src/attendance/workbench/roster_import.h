// The roster workbook import: a month's workbook (one row per person-day, as the template gives
// it) read back, every row resolved to a person, a date and an arrangement built from the
// workbench shift codes, and compared with what the person already has. The analysis only reads;
// its preview token fingerprints everything it saw, so an apply that recomputes the same token
// inside its write transaction knows nothing changed in between.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attendance/workbench/workbench_json.h"
#include "attendance/workbench/workbench_records.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kImportMaxBase64Chars = 5'592'408;  // the Base64 length of 4 MiB
inline constexpr std::size_t kImportMaxWorkbookBytes = 4'194'304;
inline constexpr std::size_t kImportMaxReviewEntries = 15'500;
inline constexpr std::size_t kImportMaxSheetRows = 15'501;  // the header and 15,500 person-days
inline constexpr std::size_t kImportMaxColumns = 128;
inline constexpr std::size_t kImportMaxTextBytes = 4096;
inline constexpr std::size_t kImportColumns = 9;

inline constexpr std::array<std::string_view, kImportColumns> kImportHeaders = {
    "員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"};

// The options of the arrangement column in template order; the last asks for the plan's day.
struct ImportOption {
  std::string_view label;
  std::string_view day_type;  // empty for the plan's day
};
inline constexpr std::array<ImportOption, 8> kImportOptions = {{
    {"指定班別", kDayWork},
    {"自動判班", kDayAuto},
    {"排休", kDayRest},
    {"例假", kDayRegularOff},
    {"休息日", kDayRestDay},
    {"國定假日", kDayHoliday},
    {"未排班", kDayUnassigned},
    {"恢復方案", ""},
}};
inline constexpr std::string_view kInheritLabel = "恢復方案";

inline constexpr std::string_view kImportStatusNew = "new";
inline constexpr std::string_view kImportStatusReplace = "replace";
inline constexpr std::string_view kImportStatusSkipped = "skipped";
inline constexpr std::string_view kImportStatusHeld = "held";
inline constexpr std::string_view kImportStatusIssue = "issue";

struct ImportReview {
  bool skip = false;
  bool replace = false;
  std::optional<std::uint32_t> user_no;
  std::optional<std::array<std::string, 4>> shifts;
};

struct ImportInput {
  std::string month;
  std::string workbook;  // the .xlsx file in Base64
  std::map<std::uint64_t, ImportReview> review;
};

// An object {"month","workbook","review"} or the array of the three; `review` maps row numbers
// in decimal to reviews, each an object or the array of its four members.
base::Outcome<ImportInput> import_input_from_json(const base::json::Value& v, std::string_view at = {});

// SHA-256 hex of [input, reason] written compactly with the members in field order and the
// review rows in numeric order, so two requests that read the same hash the same.
std::string import_request_hash(const ImportInput& input, std::string_view reason);

struct ImportPerson {
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  std::string emp_id;
  std::string name;
  std::string employment_start;
  std::string employment_end;
  std::string employment_status;
};

// The first day of the month and the first day of the next; "YYYY-MM" with a year 2000–2100.
base::Outcome<std::pair<base::Date, base::Date>> import_month_range(std::string_view month);
// Every staff member with a current person, in user-position order.
base::Outcome<std::vector<ImportPerson>> list_import_people(db::Db& db);
// "S<id>" for workbench shift versions, "L<id>" for catalogue shifts, as the workbench
// configuration offers them; a later entry with the same code wins.
base::Outcome<std::map<std::string, Shift>> import_shift_codes(db::Db& db);

// "未安排" for none, the option of a day without shifts, else the shift names.
std::string arrangement_label(const std::optional<Arrangement>& a);

struct ImportRow {
  std::uint64_t row = 0;
  std::array<std::string, kImportColumns> input;
  std::string person;
  std::string date;
  std::string published;
  std::string draft;
  std::string proposed;
  std::string status;
  std::string message;
};

struct ImportChange {
  std::size_t index = 0;  // into the rows
  std::uint64_t row = 0;
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  std::string date;
  std::optional<Arrangement> arrangement;  // none: back to the plan
  std::optional<Arrangement> effective;    // what is in force on the date afterwards
};

struct ImportPreview {
  std::string token;
  std::vector<ImportRow> rows;
  std::vector<ImportChange> changes;
  std::vector<std::pair<std::string, std::string>> shifts;  // (code, name) in code order
  std::int64_t revision = 0;
};

// Runs inside the caller's transaction and writes nothing; a refusal of the whole workbook is
// one message, a problem of one row only that row's verdict.
base::Outcome<ImportPreview> import_roster_workbook(db::Db& db, const ImportInput& input,
                                                    std::int64_t actor);

base::json::Value import_row_json(const ImportRow& row);

}  // namespace attendance
