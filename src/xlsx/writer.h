// The spreadsheet (.xlsx) writer: fixed Office Open XML parts with the caller's sheets filled in,
// packed by the program's own ZIP container. Every cell is an inline text cell in a text number
// format, so card numbers, positions and dates keep their leading zeros. Keeps no state.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// A drop-down list over rows 2 to 1000 of one column.
struct ListValidation {
  std::size_t column = 0;  // 0-based
  std::string formula;     // the list source, e.g. "Options!$A$2:$A$9"
};

struct XlsxSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // an empty text writes no cell
  std::vector<ListValidation> validations;
  std::vector<float> column_widths;  // in characters, for columns 1, 2, ...
  // 0-based: its cells are bold, and when it is a row of the sheet the rows down to it stay frozen.
  std::size_t header_row = 0;
  bool hidden = false;
};

inline constexpr std::string_view kXlsxMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The bytes of the workbook; sheet n (1-based) is "xl/worksheets/sheet<n>.xml". Never fails.
std::expected<std::string, std::string> write_xlsx_workbook(const std::vector<XlsxSheet>& sheets);

// Tab, line feed and carriage return pass; other characters below U+0020 are dropped; & < > and
// the double quote become entities; everything else (the apostrophe too) passes unchanged.
std::string escape_xml_text(std::string_view text);

// 0 → "A", 25 → "Z", 26 → "AA", 701 → "ZZ", 702 → "AAA".
std::string column_letters(std::size_t index);

}  // namespace xlsx
