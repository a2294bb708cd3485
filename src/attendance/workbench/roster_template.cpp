/*
 * Builds a month's blank roster workbook in memory and returns its bytes with a file name. The
 * month becomes a first and a last day as text, employed_in filters the staff list by them, and a
 * second sheet sets the shift codes beside the arrangement options. Headers, options, people and
 * codes come from the import's own declarations, so a change there reaches both sides. A refusal
 * at any step ends the build without a partial workbook.
 */
#include "attendance/workbench/roster_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "attendance/workbench/roster_import.h"
#include "xlsx/writer.h"

namespace attendance {
namespace {

constexpr std::string_view kTemplateFileName = "排班範本-{}.xlsx";
constexpr std::string_view kRosterSheetName = "排班";
constexpr std::string_view kCodesSheetName = "班別與安排";
constexpr std::array<std::string_view, 4> kCodesHeaders = {"班別代碼", "名稱", "安排選項", "月份"};
constexpr std::string_view kInactiveStatus = "inactive";

// A date text against the month's first and last day, compared as written.
bool employed_in(const ImportPerson& p, const std::string& first, const std::string& last) {
  // Both ends are inclusive: for 2024-02, a start on 2024-02-29 or an end on 2024-02-01 still
  // counts. An empty date sets no bound on its side.
  if (!p.employment_start.empty() && p.employment_start > last) return false;
  if (!p.employment_end.empty() && p.employment_end < first) return false;
  // An end date that got this far settles the matter whatever the status, so someone inactive now
  // still appears in the months they worked. Without an end date the status decides.
  return !p.employment_end.empty() || p.employment_status != kInactiveStatus;
}

}  // namespace

base::Outcome<RosterTemplate> roster_import_template(db::Db& db, std::string_view month) {
  auto range = import_month_range(month);
  if (!range) return std::unexpected(std::move(range.error()));
  const std::string first = base::format_date(range->first);
  const std::string last = base::format_date(base::Date{std::chrono::sys_days{range->second} - std::chrono::days{1}});

  auto people = list_import_people(db);
  if (!people) return std::unexpected(std::move(people.error()));
  xlsx::XlsxSheet roster{.name = std::string(kRosterSheetName), .column_widths = {16, 18, 15, 16, 12, 12, 12, 12, 28}};
  roster.rows.emplace_back(kImportHeaders.begin(), kImportHeaders.end());
  for (const auto& p : *people) {
    // The count includes the header, so the loop stops at 15,501 rows: the header and 15,500
    // people, the same size as kImportMaxSheetRows.
    if (roster.rows.size() > kTemplateMaxRows) break;
    if (!employed_in(p, first, last)) continue;
    // All nine cells exist, but only the employee number and name are filled; date, arrangement,
    // shifts and remark stay blank for the planner.
    std::vector<std::string> row(kImportColumns);
    row[0] = p.emp_id;
    row[1] = p.name;
    roster.rows.push_back(std::move(row));
  }

  auto codes = import_shift_codes(db);
  if (!codes) return std::unexpected(std::move(codes.error()));
  xlsx::XlsxSheet options{.name = std::string(kCodesSheetName), .column_widths = {16, 24, 18, 14}};
  options.rows.emplace_back(kCodesHeaders.begin(), kCodesHeaders.end());
  // Codes and options share rows without belonging together, so the longer list sets the height.
  // Three codes beside the eight options give eight rows, five of them with blank code cells.
  const std::size_t data_rows = std::max(kImportOptions.size(), codes->size());
  options.rows.resize(1 + data_rows, std::vector<std::string>(kCodesHeaders.size()));
  std::size_t at = 1;
  // The map is in text order, so "S10" is listed before "S2".
  for (const auto& [code, shift] : *codes) {
    options.rows[at][0] = code;
    options.rows[at][1] = shift.name;
    ++at;
  }
  for (std::size_t i = 0; i < kImportOptions.size(); ++i) options.rows[1 + i][2] = kImportOptions[i].label;
  // This row exists even without any shift codes, because the options alone fill eight.
  options.rows[1][3] = month;

  auto bytes = xlsx::write_xlsx_workbook({std::move(roster), std::move(options)});
  if (!bytes) return base::refuse(base::RefusalKind::unavailable, bytes.error());
  return RosterTemplate{fmt::format(kTemplateFileName, month), std::move(*bytes)};
}

}  // namespace attendance
