#include "people_format/people_file_columns.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/strings.h"
#include "people_format/people_file.h"
#include "people_import/people_table.h"
#include "xlsx/writer.h"

namespace people_format {
namespace {

using people_import::CsvRow;

constexpr std::string_view kMovedColumnText =
    "第 {} 列{}的標題是「{}」，依「人員設定 → 匯出入格式」這一欄應是「{}」；檔案的欄位被移動、插入或刪除過，"
    "請把欄位排回格式的順序後再匯入";
constexpr std::string_view kExtraColumnText =
    "第 {} 列{}的標題是「{}」，但「人員設定 → 匯出入格式」只有 {} 欄；請刪除格式以外的欄位後再匯入";
constexpr std::string_view kSheetColumnText = " {} 欄";
constexpr std::string_view kTextColumnText = "第 {} 欄";

// A headed cell standing where the format puts another column, or beyond the format's columns.
struct Misplaced {
  std::size_t place = 0;
  std::string found;
  std::optional<char> expected;  // none beyond the format's columns
};

std::vector<char> column_list(const Format& format, std::size_t first_row_cells) {
  const std::vector<char> full = people_slot_codes(format.order);
  const std::vector<char> named = people_column_order(format.order);
  if (full.size() == named.size()) return named;
  if (first_row_cells == full.size()) return full;
  if (first_row_cells + 1 == full.size() && named.size() < first_row_cells) return full;
  return named;
}

std::string header_of(const Format& format, char code) {
  return normalize_header_cell(people_column_header(format.headers, code));
}

bool is_header_row(const CsvRow& first, const std::vector<char>& columns, const Format& format) {
  const std::size_t k = std::min(columns.size(), first.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (base::trim_space(first.cell(i)).empty()) continue;
    if (normalize_header_cell(first.cell(i)) == header_of(format, columns[i])) ++matches;
  }
  std::size_t filled = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!base::trim_space(first.cell(i)).empty()) ++filled;
  }
  const std::size_t b = std::min(std::max<std::size_t>(filled, 1), std::max<std::size_t>(columns.size(), 1));
  return matches >= 1 && b <= 2 * matches;
}

// A header cell names another column of the format when it is that column's header; a header line
// cut by fixed widths may also begin with it, the rest of the next column running into the cut.
bool names_column(const std::string& found, const std::string& header, bool fixed_width) {
  if (header.empty()) return false;
  if (found == header) return true;
  return fixed_width && found.size() > header.size() && found.starts_with(header) && base::is_space(found[header.size()]);
}

std::optional<Misplaced> misplaced_column(const CsvRow& first, const std::vector<char>& columns, const Format& format,
                                          bool fixed_width) {
  const std::vector<char> all = people_slot_codes(format.order);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::string_view cell = base::trim_space(first.cell(i));
    if (cell.empty()) continue;
    if (i >= columns.size()) return Misplaced{i, std::string(cell), std::nullopt};
    const std::string found = normalize_header_cell(cell);
    if (found == header_of(format, columns[i])) continue;
    for (const char other : all) {
      if (other == columns[i] || other == 'M') continue;
      if (names_column(found, header_of(format, other), fixed_width)) return Misplaced{i, std::string(cell), columns[i]};
    }
  }
  return std::nullopt;
}

// A header of the format standing where the format puts another column, or beyond its columns,
// that the import table does not read as well ("Card #", unlike "Name"): such a first row is the
// format's header with its columns moved, however few of its headers are still in place.
bool format_header_misplaced(const CsvRow& first, const std::vector<char>& columns, const Format& format,
                             bool fixed_width) {
  const std::vector<char> all = people_slot_codes(format.order);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::string_view cell = base::trim_space(first.cell(i));
    if (cell.empty() || people_import::table_reads_header(cell)) continue;
    const std::string found = normalize_header_cell(cell);
    for (const char code : all) {
      if (code == 'M' || (i < columns.size() && code == columns[i])) continue;
      if (names_column(found, header_of(format, code), fixed_width)) return true;
    }
  }
  return false;
}

std::string misplaced_text(const Misplaced& m, std::size_t row_number, FileKind kind, const Format& format,
                           std::size_t columns) {
  const std::string column = kind == FileKind::text ? fmt::format(kTextColumnText, m.place + 1)
                                                    : fmt::format(kSheetColumnText, xlsx::column_letters(m.place));
  if (!m.expected) return fmt::format(kExtraColumnText, row_number, column, m.found, columns);
  std::string expected = people_column_header(format.headers, *m.expected);
  if (base::trim_space(expected).empty()) {
    const PeopleColumn* info = people_column(*m.expected);
    expected = info ? std::string(info->label) : std::string();
  }
  return fmt::format(kMovedColumnText, row_number, column, m.found, expected);
}

}  // namespace

ColumnChoice choose_columns(const FileRows& file, const Format& format, FileKind kind) {
  const CsvRow& first = file.rows.front();
  const bool fixed_width = kind == FileKind::text && separator_char(format.separator) == ' ';
  const std::vector<char> named = people_column_order(format.order);
  // A fixed-width file is cut by the named columns; any other file is read by the list its first
  // row's width asks for, or the other one when that is the one its header fits.
  std::vector<std::vector<char>> lists{fixed_width ? named : column_list(format, first.size())};
  if (!fixed_width) {
    std::vector<char> other = lists.front() == named ? people_slot_codes(format.order) : named;
    if (other != lists.front()) lists.push_back(std::move(other));
  }
  const bool header = std::any_of(lists.begin(), lists.end(), [&](const auto& l) {
    return is_header_row(first, l, format) || format_header_misplaced(first, l, format, fixed_width);
  });
  if (!header) return ColumnChoice{lists.front(), false, std::nullopt};
  for (const auto& list : lists)
    if (!misplaced_column(first, list, format, fixed_width)) return ColumnChoice{list, true, std::nullopt};
  // Told against the columns every export writes.
  const auto misplaced = misplaced_column(first, named, format, fixed_width);
  if (!misplaced) return ColumnChoice{named, true, std::nullopt};
  return ColumnChoice{named, true, misplaced_text(*misplaced, file.number_of(0), kind, format, named.size())};
}

bool names_a_header(const CsvRow& row, const Format& format) {
  return people_import::header_names_person(row) || is_header_row(row, column_list(format, row.size()), format);
}

}  // namespace people_format
