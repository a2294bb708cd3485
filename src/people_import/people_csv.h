// The CSV text of a people import table split into rows of cells, and the header test that decides
// whether a table carries access settings. Only the comma separates cells; quotes follow the usual
// spreadsheet rules. The bounds hold however hostile the text: the split stops at the first row
// beyond them, and blank rows are only counted until content follows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace people_import {

inline constexpr std::size_t kMaxTableRows = 50001;  // a header and 50,000 people
inline constexpr std::size_t kMaxRowCells = 256;

inline constexpr std::string_view kUnpairedQuoteText = "CSV 引號未成對，請修正檔案後再匯入";
inline constexpr std::string_view kTooManyPeopleText = "單次最多匯入 50,000 位人員";
inline constexpr const char* kTooManyCellsText = "第 {} 列超過 256 欄，請刪除多餘欄位";

// One row: the cells' texts (not trimmed) one after another and where each ends, so that a table
// of many short cells stays small.
struct CsvRow {
  std::string text;
  std::vector<std::uint32_t> ends;
  bool blank = true;  // every cell is blank after trimming

  std::size_t size() const { return ends.size(); }
  // The cell's text; the empty text beyond the end of the row.
  std::string_view cell(std::size_t i) const;
};

using CsvTable = std::vector<CsvRow>;

// Every row of the text, in order. Blank rows between rows with content stay as rows of one empty
// cell (they keep the row numbers), blank rows at the end are dropped. Refused: an unpaired quote,
// more than 50,001 rows, a row of more than 256 cells.
base::Outcome<CsvTable> parse_people_csv(std::string_view text);

// The index of the table's first row with content (its header): empty rows may come before it.
std::size_t first_filled_row(const CsvTable& table);

// The header alone, the first row with content read by the same rules (an empty row for a text
// without one).
base::Outcome<CsvRow> read_csv_header(std::string_view text);

// A header cell as the header catalogue compares it: trimmed, leading U+FEFF dropped, ASCII
// letters lowered.
std::string normalize_header(std::string_view cell);

// Whether the table's header names a column that sets access: one holding "policy_", or the older
// client's door group, access mode or time zone. A header that cannot be read names none: such a
// table is refused by its parse before anything is looked at.
bool table_sets_access(std::string_view text);

}  // namespace people_import
