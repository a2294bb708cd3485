// The empty people workbook offered for filling in and uploading to the people import: headers of
// the installation's scenario, an instructions sheet and a hidden options sheet feeding the
// drop-down lists of department, position and status.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace people_format {

inline constexpr std::string_view kTemplateName = "people_template.xlsx";

// `scenario` as the usage profile names it; anything but "community" and "lodging" is a company.
std::expected<std::string, std::string> people_import_template(db::Db& db, std::string_view scenario);

// The first column of every row of a constant query, in row order; the database text on error.
std::expected<std::vector<std::string>, std::string> query_text_column(db::Db& db, std::string_view sql);

}  // namespace people_format
