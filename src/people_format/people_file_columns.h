// Which column of the people file format each cell of an uploaded file is: the column list that
// the first row's width asks for, whether that row is a header row, and the refusal of a header
// row showing that the columns are not where the format puts them (one moved, inserted, deleted
// or added), since reading such a file by place would put every value after it in the wrong field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "people_format/format.h"
#include "people_format/people_file_read.h"
#include "people_import/people_csv.h"

namespace people_format {

struct ColumnChoice {
  std::vector<char> columns;  // the column of each place, "M" for a place skipped
  bool header = false;        // the first row is a header row of the format
  std::optional<std::string> refusal;
};

// Without a header row, or with one whose every cell stands in its own place (renamed or not),
// the rows are read by place. A first row naming a header of the format where the format puts
// another column is such a header row, however few of its headers are still in place, and is
// refused.
ColumnChoice choose_columns(const FileRows& file, const Format& format, FileKind kind);

// Whether a row reads as a header row of the format or of the import table.
bool names_a_header(const people_import::CsvRow& row, const Format& format);

}  // namespace people_format
