// An uploaded people file read into rows of cells, before the conversion decides whether they are
// a file of the people file format or an import table: a workbook's first sheet, a CSV file or the
// older client's text file, each row keeping the number the person sees beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "people_format/format.h"
#include "people_import/people_csv.h"

namespace people_format {

enum class FileKind { spreadsheet, text, csv };

// By the name's ending, letter case aside: .xlsx, .txt, anything else is read as CSV.
FileKind file_kind(std::string_view name);

// How a workbook holds a cell, where that is not as the text a person typed: a date it shows
// (the cell's text is the date read), a number in a date format that is no date (day 0), another
// number (a truth value or an error too), or a formula's result.
enum class CellKind : std::uint8_t { text, date, no_date, number, formula };

struct FileRows {
  // From the file's first row with content on; empty rows between keep their places.
  people_import::CsvTable rows;
  std::size_t first_number = 1;  // the number the person sees beside rows[0]
  // A workbook's rows holding a cell other than text: the kind of each of their cells; the other
  // rows, and the rows of every other file, have none.
  std::vector<std::vector<CellKind>> kinds;

  std::size_t number_of(std::size_t row) const { return first_number + row; }
  CellKind kind_of(std::size_t row, std::size_t column) const {
    return row < kinds.size() && column < kinds[row].size() ? kinds[row][column] : CellKind::text;
  }
  bool is_date(std::size_t row, std::size_t column) const { return kind_of(row, column) == CellKind::date; }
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
