// The punch files themselves: the older client's text layout (one row per punch, cells chosen by
// `order`, split into day, month or fixed-name files, UTF-8 or Big5) and the spreadsheet CSV.
// They build bytes in memory and never touch the database or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "punch_export/punch_query.h"
#include "punch_export/export_settings.h"

namespace punch_export {

struct PunchFile {
  std::string name;
  std::string bytes;  // an optional byte order mark, then the rows, each ending in CR LF
  std::uint64_t rows = 0;
};

struct PunchFiles {
  std::vector<PunchFile> files;  // in the order they were first needed
  std::uint64_t replaced_chars = 0;  // characters Big5 could not hold, written as "?"
};

// The text layout of validated settings; punches in the query's order. Days are written in
// ascending order, each day's rows in query order or reduced by segment or to the first and last
// punch of each person and card.
PunchFiles write_punch_rows(const ExportSettings& settings, std::span<const ExportPunch> punches);

// One CSV file for spreadsheet programs (byte order mark, fixed header, punches by time and
// user), named after the range; no file when no punch passes the filters.
PunchFiles build_spreadsheet_punch_file(const ExportSettings& settings, std::span<const ExportPunch> punches,
                                        base::Date first, base::Date last);

// The header row of the spreadsheet file, also offered to the console.
inline constexpr std::array<std::string_view, 7> kSpreadsheetHeader = {"工號", "姓名", "日期", "時間",
                                                                       "門名", "方向", "來源"};

}  // namespace punch_export
