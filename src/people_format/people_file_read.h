// An uploaded people file read into rows of cells, before the conversion decides whether they are
// a file of the people file format or an import table: a workbook's first sheet, a CSV file or the
// older client's text file, each row keeping the number the person sees beside it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "people_format/format.h"
#include "people_import/people_csv.h"

namespace people_format {

enum class FileKind { spreadsheet, text, csv };

// By the name's ending, letter case aside: .xlsx, .txt, anything else is read as CSV.
FileKind file_kind(std::string_view name);

struct FileRows {
  // From the file's first row with content on; empty rows between keep their places.
  people_import::CsvTable rows;
  std::size_t first_number = 1;  // the number the person sees beside rows[0]
  // (row index, column) of the cells a workbook shows as dates; their text is the date read.
  std::set<std::pair<std::size_t, std::size_t>> date_cells;

  std::size_t number_of(std::size_t row) const { return first_number + row; }
  bool is_date(std::size_t row, std::size_t column) const { return date_cells.contains({row, column}); }
};

// The refusal of a file that is none of the kinds whatever its name says: the older Excel's
// workbook or a workbook under a password.
std::optional<std::string> refuse_unreadable_file(std::string_view bytes);

// The rows of the file as its kind reads them; a fixed-width text file is cut by the format's
// columns (a header line by their header widths, with what stands beyond the last one as one more
// cell). Refused: a workbook or CSV that cannot be read, a text that is no text.
std::expected<FileRows, std::string> read_file_rows(std::string_view bytes, FileKind kind, const Format& format);

// Every worksheet of the workbook but its first, read as rows; none when it is no workbook.
std::vector<people_import::CsvTable> other_sheets(std::string_view bytes);

}  // namespace people_format
