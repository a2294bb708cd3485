/*
 * Turns the filtered access log into a one-sheet workbook, and supplies the column choice, caption
 * and file name that go with it. One column table drives the work: the requested keys are checked
 * against it, and each key then yields a header, a width and a function that reads its cell from a
 * record. The export counts and reads the records under one transaction, refuses a result over the
 * limit, and builds the sheet in memory before handing it to the writer.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "access_log/query.h"
#include "base/strings.h"
#include "xlsx/writer.h"

namespace access_log {
namespace {

struct ExportColumn {
  std::string_view key;
  std::string_view header;
  std::string_view shared_header;  // community and lodging
  float width;
};

// Each key here needs its own branch in cell_reader; a key without one would still get its header,
// but its cells would stay blank.
constexpr std::array<ExportColumn, 16> kColumns = {{
    {"seq", "流水號", "流水號", 8},
    {"date", "日期", "日期", 12},
    {"time", "時間", "時間", 10},
    {"area", "區域", "區域", 12},
    {"door", "門", "門", 16},
    {"direction", "方向", "方向", 7},
    {"user_no", "用戶位置", "用戶位置", 10},
    {"name", "姓名", "姓名", 14},
    {"alias", "別名", "別名", 12},
    {"emp_id", "工號", "編號", 12},
    {"dept", "部門", "戶別", 14},
    {"title", "職稱", "身分", 12},
    {"card", "卡號", "卡號", 14},
    {"result", "結果", "結果", 8},
    {"event", "事件說明", "事件說明", 26},
    {"device", "卡機（站號）", "卡機（站號）", 20},
}};
constexpr std::array<std::string_view, 9> kDefaultColumns = {"seq",       "date",    "time", "door", "direction",
                                                             "user_no",   "name",    "dept", "result"};
constexpr std::string_view kLodgingDeptHeader = "房號";
constexpr float kUnknownWidth = 12;
constexpr std::string_view kSheetName = "進出紀錄";
constexpr std::string_view kFileBase = "進出紀錄";
constexpr std::string_view kCaptionHead = "進出紀錄　查詢條件：";
constexpr std::string_view kCaptionExported = "　匯出：";
constexpr std::string_view kCaptionEverything = "全部";
constexpr std::string_view kTooManyTemplate = "符合條件的紀錄有 {} 筆，超過單次匯出上限 {} 筆，請縮小日期範圍或加上篩選。";
constexpr std::string_view kAllowedText = "通過";
constexpr std::string_view kDeniedText = "拒絕";
constexpr std::string_view kInText = "進";
constexpr std::string_view kOutText = "出";

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// key is unknown.
const ExportColumn* find_column(std::string_view key) {
  auto it = std::find_if(kColumns.begin(), kColumns.end(), [&](const ExportColumn& c) { return c.key == key; });
  return it == kColumns.end() ? nullptr : &*it;
}

std::string header_of(std::string_view key, std::string_view scenario) {
  const ExportColumn* c = find_column(key);
  if (!c) return std::string(key);
  // Tested before the shared header, which lodging would otherwise get too: "dept" reads 部門 by
  // default, 戶別 for community and 房號 for lodging.
  if (scenario == "lodging" && key == "dept") return std::string(kLodgingDeptHeader);
  return std::string(scenario == "community" || scenario == "lodging" ? c->shared_header : c->header);
}

// Characters [start, start + count) of a UTF-8 text.
std::string char_slice(std::string_view text, std::size_t start, std::size_t count) {
  // `begin` starts at the text's end, which stands for "start not reached", so a text too short
  // gives an empty result. For "2024-05-06 07:08:09", start 11 and count 8 give "07:08:09"; a bare
  // date gives nothing there.
  std::size_t i = 0, chars = 0, begin = text.size();
  for (; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so both ends of the
    // slice fall on character starts.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == start) begin = i;
    if (chars == start + count) break;
    ++chars;
  }
  return begin >= text.size() ? std::string() : std::string(text.substr(begin, i - begin));
}

// The reader of a column's cell, chosen once per column rather than per row of the export.
using CellReader = std::string (*)(const AccessLogRow&);

// The lambdas capture nothing, as the plain function pointer requires, so a cell can depend on its
// record alone.
CellReader cell_reader(std::string_view key) {
  if (key == "seq") return [](const AccessLogRow& r) { return std::to_string(r.seq); };
  if (key == "date") return [](const AccessLogRow& r) { return char_slice(r.time, 0, 10); };
  if (key == "time") return [](const AccessLogRow& r) { return char_slice(r.time, 11, 8); };
  if (key == "area") return [](const AccessLogRow& r) { return r.area; };
  if (key == "door") return [](const AccessLogRow& r) { return r.door_name.empty() ? r.device_name : r.door_name; };
  if (key == "direction")
    return [](const AccessLogRow& r) {
      return std::string(r.direction == "in" ? kInText : r.direction == "out" ? kOutText : "");
    };
  if (key == "user_no")
    return [](const AccessLogRow& r) { return r.user_no < 1 ? std::string() : std::to_string(r.user_no); };
  if (key == "name") return [](const AccessLogRow& r) { return r.name; };
  if (key == "alias") return [](const AccessLogRow& r) { return r.alias; };
  if (key == "emp_id") return [](const AccessLogRow& r) { return r.emp_id; };
  if (key == "dept") return [](const AccessLogRow& r) { return r.dept; };
  if (key == "title") return [](const AccessLogRow& r) { return r.title; };
  // The dash that marks a missing card becomes an empty cell.
  if (key == "card") return [](const AccessLogRow& r) { return r.card == kNoCardText ? std::string() : r.card; };
  if (key == "result")
    return [](const AccessLogRow& r) {
      // The result is read off the event text's prefix; an event with neither prefix gets an empty
      // cell.
      return std::string(r.event.starts_with(kAllowPrefix)  ? kAllowedText
                         : r.event.starts_with(kDenyPrefix) ? kDeniedText
                                                            : "");
    };
  if (key == "event") return [](const AccessLogRow& r) { return r.event; };
  if (key == "device")
    return [](const AccessLogRow& r) {
      return r.node < 1 ? r.device_name : fmt::format("{} · {}", r.node, r.device_name);
    };
  // An unknown key still fills its place with an empty cell, so the cells after it stay under
  // their own headers.
  return [](const AccessLogRow&) { return std::string(); };
}

std::string without_hyphens(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += c;
  return out;
}

}  // namespace

std::vector<std::string> parse_export_columns(std::string_view cols) {
  std::vector<std::string> keys;
  for (;;) {
    const auto comma = cols.find(',');
    const std::string_view part = base::trim_space(cols.substr(0, comma));
    // Unknown, empty and repeated pieces are dropped: "time, foo,time,seq" gives time and seq.
    if (find_column(part) && std::find(keys.begin(), keys.end(), part) == keys.end()) keys.emplace_back(part);
    if (comma == std::string_view::npos) break;
    cols.remove_prefix(comma + 1);
  }
  if (keys.empty()) keys.assign(kDefaultColumns.begin(), kDefaultColumns.end());
  return keys;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested at the start of the next character, so the last one kept has all its bytes; a limit
    // of 0 gives an empty text.
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string export_caption(std::string_view desc, std::string_view now_minutes, std::string_view account_name) {
  std::string c(kCaptionHead);
  c += desc.empty() ? kCaptionEverything : desc;
  c += kCaptionExported;
  c += now_minutes;
  c += ' ';
  c += account_name;
  return c;
}

std::string export_file_name(std::string_view from_raw, std::string_view to_raw) {
  const std::string_view from = base::trim_space(from_raw), to = base::trim_space(to_raw);
  std::string name(kFileBase);
  // With only one of the two dates given, neither branch applies and the name carries no date.
  if (!from.empty() && from == to)
    name += "_" + without_hyphens(from);
  else if (!from.empty() && !to.empty())
    name += "_" + without_hyphens(from) + "-" + without_hyphens(to);
  return name + ".xlsx";
}

base::Outcome<ExportedLog> access_log_export(db::Db& db, const AccessLogFilter& filter,
                                             const std::vector<std::string>& columns, std::string_view scenario,
                                             std::string_view caption) {
  const NormalizedFilter f = normalize_filter(filter);
  // Count and rows must come from the same state of the database. A transaction the caller already
  // has open serves for this; otherwise one is opened here and held until the function returns.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }
  // The count decides whether the rows are read at all.
  bool too_many = false;
  std::int64_t counted = 0;
  auto window = select_window(db, f, kExportLimit, [&](std::int64_t total) {
    counted = total;
    // Exactly 100000 records still pass. With 100001 the callback returns the total instead of 0,
    // a start beyond the last record, and the flag becomes a refusal after the call.
    too_many = total > kExportLimit;
    return too_many ? total : 0;
  });
  if (!window) return db::refused(window.error());
  if (too_many)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kTooManyTemplate, counted, kExportLimit));
  const std::vector<AccessLogRow>* rows = &window->rows;

  xlsx::XlsxSheet sheet;
  sheet.name = kSheetName;
  // Counted from 0: row 0 is the caption, row 1 the headers, and the records follow, hence the two
  // extra rows reserved.
  sheet.header_row = 1;
  sheet.rows.reserve(rows->size() + 2);
  sheet.rows.push_back({std::string(caption)});
  std::vector<std::string> headers;
  for (const std::string& key : columns) {
    headers.push_back(header_of(key, scenario));
    const ExportColumn* c = find_column(key);
    // Keys need not have come through parse_export_columns; an unknown one is its own header and
    // takes the fallback width.
    sheet.column_widths.push_back(c ? c->width : kUnknownWidth);
  }
  sheet.rows.push_back(std::move(headers));
  std::vector<CellReader> readers;
  // Built in the same order as the headers and widths, since cells are matched to their columns by
  // position alone.
  for (const std::string& key : columns) readers.push_back(cell_reader(key));
  for (const AccessLogRow& r : *rows) {
    std::vector<std::string> cells;
    cells.reserve(readers.size());
    for (const CellReader read : readers) cells.push_back(read(r));
    sheet.rows.push_back(std::move(cells));
  }
  // Moved in: a list made from braces would copy every cell of up to a hundred thousand rows.
  std::vector<xlsx::XlsxSheet> sheets;
  sheets.push_back(std::move(sheet));
  auto workbook = xlsx::write_xlsx_workbook(sheets);
  // A failure of the writer is reported as unavailable, unlike too many records, which the user
  // can cure by narrowing the filter.
  if (!workbook) return base::refuse(base::RefusalKind::unavailable, workbook.error());
  return ExportedLog{std::move(*workbook), static_cast<std::int64_t>(rows->size())};
}

}  // namespace access_log
