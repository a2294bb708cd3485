// The spreadsheet (.xlsx) reader: takes the needed parts out of the ZIP container under size
// limits, then reads the workbook, its relationships, the shared strings and one worksheet with
// small forward scanners that understand what spreadsheet programs write. The result is plain
// text; numbers and dates are the caller's to interpret. Keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

inline constexpr std::string_view kInvalidWorkbookText = "不是有效的 Excel（.xlsx）檔案";
inline constexpr std::string_view kWorkbookTooLargeText = "Excel 檔案內容過大，請拆分後再匯入";
inline constexpr std::string_view kUnsupportedMethodText = "Excel 檔案使用不支援的壓縮方式；請另存為 CSV 再匯入";
inline constexpr std::string_view kUnfinishedRowText = "Excel 工作表列格式不完整";
inline constexpr std::string_view kTooManyRowsText = "Excel 列數超過匯入上限，請拆分檔案";
inline constexpr std::string_view kTooManySheetCellsText = "Excel 工作表儲存格過多，請拆分檔案";

inline constexpr std::string_view kOldExcelText =
    "這是舊版 Excel（.xls）格式的檔案，無法讀取；請在 Excel 用「另存新檔」存成「Excel 活頁簿（.xlsx）」後再匯入";
inline constexpr std::string_view kProtectedWorkbookText =
    "這個 Excel 檔案設有開啟密碼，無法讀取；請在 Excel 開啟後到「檔案 → 資訊 → 保護活頁簿 → 以密碼加密」清除密碼並存檔，"
    "再匯入";

inline constexpr std::size_t kMaxPartBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxTotalPartBytes = 32u * 1024 * 1024;

struct XlsxPart {
  std::string name;  // as written, invalid UTF-8 replaced by U+FFFD
  std::string data;  // uncompressed bytes
};

struct SheetCell {
  std::string text;       // display text
  std::string cell_type;  // the `t` attribute as written, empty when absent
  bool has_formula = false;
  std::uint32_t style = 0;  // the `s` attribute: the cell's format among the workbook's styles
};

struct SheetRow {
  std::size_t number = 0;
  std::vector<SheetCell> cells;  // position i is column i; missing cells are empty
};

// Only wanted entries go through the size limits and are decompressed; the accepted parts come
// in central-directory order.
std::expected<std::vector<XlsxPart>, std::string> read_xlsx_parts(
    std::string_view bytes, const std::function<bool(std::string_view)>& wanted);

// A compound document is no ZIP container: the older Excel's .xls is one, and so is an .xlsx
// under a password. The refusal says which of the two and what to do; none for other bytes.
std::optional<std::string_view> compound_file_refusal(std::string_view bytes);

// The workbook, its relationships, the shared strings and every worksheet; nothing else.
bool xlsx_part_wanted(std::string_view name);

std::optional<std::string_view> find_xlsx_part(const std::vector<XlsxPart>& parts, std::string_view name);

// Drops namespace prefixes of element names ("<x:row>" → "<row>"); attribute names stay.
std::string strip_xml_prefixes(std::string_view xml);

std::vector<std::string> read_shared_strings(std::string_view xml);

// The part name of the workbook's first sheet (hidden or not), when that part was read.
std::optional<std::string> first_sheet_part(const std::vector<XlsxPart>& parts);

// The name on the tab of the workbook's first sheet (hidden or not).
std::optional<std::string> first_sheet_title(const std::vector<XlsxPart>& parts);

struct SheetLimits {
  std::size_t max_rows = 0;
  std::size_t max_columns = 0;
  bool limit_cell_text = false;  // refuse a display text over 4,096 bytes
  // An empty cell at or beyond max_columns is left out instead of refused (a sheet of
  // "<c r="XFD1"/>" rows stays small).
  bool skip_empty_beyond = false;
  std::size_t max_cells = 0;  // cells of all rows, padding counted; 0 for no limit
};

std::expected<std::vector<SheetRow>, std::string> read_sheet_rows(std::string_view xml,
                                                                  const std::vector<std::string>& shared_strings,
                                                                  const SheetLimits& limits);

// The workbook's styles part (xl/styles.xml), read for the cell formats that show a date: by the
// index a cell's `s` attribute gives, whether its number format has a day, month or year in it.
std::vector<bool> read_date_styles(std::string_view styles_xml);

// Whether the workbook counts its day numbers from 1904 (its workbookPr says date1904).
bool uses_1904_dates(std::string_view workbook_xml);

// A cell the workbook shows as a date, as "YYYY-MM-DD", followed by " HH:MM" (" HH:MM:SS" when
// the seconds count) when it holds a time of day too: a day number in a date format, from
// 1900-03-01 on in the 1900 date system, or a `t="d"` cell. None for every other cell.
std::optional<std::string> date_cell_text(const SheetCell& cell, const std::vector<bool>& date_styles, bool date1904);

// The raw value of name="..." in a tag (entities not decoded).
std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name);

// One pass: "&amp;lt;" gives "&lt;", not "<".
std::string decode_xml_entities(std::string_view text);

// The joined `t` texts of a shared-string item or inline-string cell, phonetic runs left out.
std::string rich_text_content(std::string_view fragment);

}  // namespace xlsx
