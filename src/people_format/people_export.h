// The people register of a range of positions as one file: the older client's fixed-column text
// file, CSV or a workbook, in the installation's people file format.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace people_format {

struct PeopleExportFile {
  std::string name;
  std::string body;
  std::vector<std::string> notes;  // what had to change to fit the text file; empty otherwise
  std::string mime;
  std::size_t count = 0;           // people rows, the header not counted
};

// The name of the workbook's one sheet.
inline constexpr std::string_view kPeopleSheetName = "人員";

inline constexpr std::string_view kExportRangeText = "匯出範圍要在 1 到 65535 之間，起始不能大於結束";
inline constexpr std::string_view kExportTypeText = "匯出檔案類型無效";

// `type` "csv", "xlsx" or "txt"; the error text otherwise, or of the range or the database.
std::expected<PeopleExportFile, std::string> export_people_range(db::Db& db, std::string_view type,
                                                                 std::uint32_t from, std::uint32_t to);

}  // namespace people_format
