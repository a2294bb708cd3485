#include "people_format/people_file.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/parse.h"
#include "base/strings.h"
#include "people_import/people_csv.h"
#include "people_import/people_table.h"
#include "text/big5.h"
#include "text/csv_cell.h"
#include "text/utf8.h"
#include "xlsx/reader.h"

namespace people_format {
namespace {

using people_import::CsvRow;
using people_import::CsvTable;

constexpr std::string_view kNoSheetText = "Excel 檔案裡找不到工作表";
constexpr std::string_view kNoDataText = "檔案沒有資料";
constexpr std::string_view kColumnCountText =
    "第 {} 列有 {} 欄，格式設定是 {} 欄；請確認「人員設定 → 匯出入格式」和檔案的排列順序、間隔符號相同";
constexpr std::string_view kBadPositionText = "第 {} 列：位址「{}」不是數字";
constexpr std::string_view kNothingToImportText = "檔案沒有可匯入的人員（空位 {} 筆、範圍外 {} 筆）";
constexpr std::string_view kNoAccessNote = "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。";
constexpr std::string_view kRowLabel = "第 {} 列";
constexpr std::string_view kRowLabelWithPosition = "第 {} 列（#{}）";
constexpr std::string_view kNoNameNote = "{}：有卡號但沒有姓名，這一筆不匯入；要匯入請先在檔案補上姓名";
constexpr std::string_view kUnknownDepartmentNote = "{}：部門「{}」不存在，這一欄不匯入（不會自動新增部門）";
constexpr std::string_view kUnknownModeNote = "{}：管制模式「{}」無法辨識，通行設定不變";
constexpr std::string_view kUnknownGroupNote = "{}：門組 {:03} 不存在，通行設定不變";
constexpr std::string_view kExpiryMismatchNote = "{}：管制模式的「指定期限」和終止日期的 Y／N 不一致，以終止日期為準";
constexpr std::string_view kBlankPositionsNote = "略過空位 {} 筆（卡號 00000:00000 且姓名空白）";
constexpr std::string_view kOutsideRangeNote = "略過範圍 {}～{} 以外的位址 {} 筆";
constexpr std::string_view kEmptyLastColumnNote =
    "檔案最後一欄（{} {}）都是空白；701 匯出時最後一欄一定沒有資料，這一欄保留原值、不會被清空";
constexpr std::string_view kDroppedNotesNote = "還有 {} 則提醒未列出";
constexpr std::string_view kOldExcelText =
    "這是舊版 Excel（.xls）格式的檔案，無法讀取；請在 Excel 用「另存新檔」存成「Excel 活頁簿（.xlsx）」後再匯入";
constexpr std::string_view kHeaderBelowText = "第 1 列應是標題列，找到的卻是{}；標題列在第 {} 列，請刪除它上面的列後再匯入";
constexpr std::string_view kHeaderOnOtherSheetText =
    "第一個工作表的第 1 列應是標題列，找到的卻是{}；人員資料在另一個工作表，請把它移到第一個工作表後再匯入";
constexpr std::string_view kFoundBlankText = "空白";
constexpr std::string_view kFoundCellsText = "「{}」";

// The start of every compound document: the older Excel's .xls (and an .xlsx under a password).
constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// How far down a sheet a header row is looked for when the first row is none.
constexpr std::size_t kHeaderSearchRows = 20;
constexpr std::size_t kFoundCells = 3;
constexpr std::size_t kFoundCellChars = 20;

constexpr std::string_view kTableHeader =
    "user_no,name,emp_id,alias,card,pin,department,car_no,access_level,valid_from,national_id,address,phone,phone2,"
    "birthday,department2_name,attendance_group_name";
constexpr std::string_view kPolicyHeader =
    ",policy_mode,policy_group,policy_zone,policy_patrol,policy_fp_only,policy_card_only,policy_apb,policy_expire,"
    "policy_expire_enable";

// Spreadsheets keep within the import table's own bounds before they become one.
constexpr xlsx::SheetLimits kSheetLimits{.max_rows = 1'048'576,
                                         .max_columns = people_import::kMaxRowCells,
                                         .limit_cell_text = false,
                                         .skip_empty_beyond = true,
                                         .max_cells = 2'000'000};

enum class FileKind { spreadsheet, text, csv };

struct Notes {
  std::vector<std::string> list;
  std::size_t dropped = 0;
};

void push_note(Notes& notes, std::string note) {
  if (notes.list.size() < kMaxRowNotes) {
    notes.list.push_back(std::move(note));
  } else {
    ++notes.dropped;
  }
}

FileKind kind_of(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  if (lower.ends_with(".xlsx")) return FileKind::spreadsheet;
  if (lower.ends_with(".txt")) return FileKind::text;
  return FileKind::csv;
}

void add_cell(CsvRow& row, std::string_view cell) {
  row.text.append(cell);
  row.ends.push_back(static_cast<std::uint32_t>(row.text.size()));
  if (!base::trim_space(cell).empty()) row.blank = false;
}

std::string csv_cell_if_needed(std::string_view cell) {
  if (cell.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(cell);
  std::string out = "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::optional<std::size_t> sheet_number(std::string_view name) {
  constexpr std::string_view kPrefix = "xl/worksheets/sheet";
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dot = rest.find(".xml");
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, n);
  if (ec != std::errc() || end != rest.data() + dot || dot == 0) return std::nullopt;
  return n;
}

// The import table's CSV split, its refusal as this file's text.
std::expected<CsvTable, std::string> people_csv_rows(std::string_view text) {
  auto table = people_import::parse_people_csv(text);
  if (!table) return std::unexpected(table.error().text);
  return std::move(*table);
}

// A CSV file as the people export writes it: the apostrophe that kept a cell from being taken for
// a formula is not part of the value.
std::expected<CsvTable, std::string> read_csv_file(std::string_view bytes) {
  auto table = people_csv_rows(decode_people_text(bytes));
  if (!table) return table;
  for (CsvRow& row : *table) {
    CsvRow plain;
    plain.text.reserve(row.text.size());
    for (std::size_t i = 0; i < row.size(); ++i) add_cell(plain, text::drop_csv_guard(row.cell(i)));
    row = std::move(plain);
  }
  return table;
}

struct Workbook {
  std::vector<xlsx::XlsxPart> parts;
  std::vector<std::string> shared;
};

std::expected<Workbook, std::string> open_workbook(std::string_view bytes) {
  auto parts = xlsx::read_xlsx_parts(bytes, xlsx::xlsx_part_wanted);
  if (!parts) return std::unexpected(parts.error());
  Workbook book{std::move(*parts), {}};
  if (const auto strings = xlsx::find_xlsx_part(book.parts, "xl/sharedStrings.xml")) {
    book.shared = xlsx::read_shared_strings(xlsx::strip_xml_prefixes(base::utf8_lossy(*strings)));
  }
  return book;
}

// The worksheet parts by the number in their names, those without one last.
std::vector<const xlsx::XlsxPart*> worksheets_in_order(const Workbook& book) {
  std::vector<const xlsx::XlsxPart*> sheets;
  for (const auto& part : book.parts) {
    if (part.name.starts_with("xl/worksheets/sheet")) sheets.push_back(&part);
  }
  std::stable_sort(sheets.begin(), sheets.end(), [](const xlsx::XlsxPart* a, const xlsx::XlsxPart* b) {
    const auto na = sheet_number(a->name), nb = sheet_number(b->name);
    if (na && nb) return *na < *nb;
    return na.has_value() && !nb.has_value();
  });
  return sheets;
}

std::optional<std::string> first_sheet_name(const Workbook& book) {
  if (auto sheet = xlsx::first_sheet_part(book.parts)) return sheet;
  const auto sheets = worksheets_in_order(book);
  if (sheets.empty()) return std::nullopt;
  return sheets.front()->name;
}

std::expected<CsvTable, std::string> sheet_table(const Workbook& book, std::string_view data) {
  auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(base::utf8_lossy(data)), book.shared, kSheetLimits);
  if (!rows) return std::unexpected(rows.error());
  // A spreadsheet writes no cell for an empty field, so a row ends at its last filled cell; every
  // row is read as wide as the header, or the conversion would take it for a row of the wrong format.
  const std::size_t width = rows->empty() ? 0 : rows->front().cells.size();
  std::string text;
  std::size_t number = rows->empty() ? 0 : rows->front().number;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    if (r > 0) {
      // Nor does it write an empty row; the rows after one keep the numbers the person sees.
      for (++number; number < (*rows)[r].number; ++number) text += '\n';
      text += '\n';
    }
    const auto& cells = (*rows)[r].cells;
    for (std::size_t c = 0; c < std::max(width, cells.size()); ++c) {
      if (c > 0) text += ',';
      if (c < cells.size()) text += csv_cell_if_needed(cells[c].text);
    }
  }
  return people_csv_rows(text);
}

std::expected<CsvTable, std::string> read_spreadsheet(std::string_view bytes) {
  auto book = open_workbook(bytes);
  if (!book) return std::unexpected(book.error());
  const std::optional<std::string> sheet = first_sheet_name(*book);
  const auto data = sheet ? xlsx::find_xlsx_part(book->parts, *sheet) : std::nullopt;
  if (!data) return std::unexpected(std::string(kNoSheetText));
  return sheet_table(*book, *data);
}

// The character offsets of a UTF-8 text, for cutting fixed-width columns by characters.
std::vector<std::size_t> char_starts(std::string_view line) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(line.size());
  return starts;
}

CsvRow cut_fixed(std::string_view line, const std::vector<char>& columns, bool header) {
  CsvRow row;
  const auto starts = char_starts(line);
  const std::size_t chars = starts.size() - 1;
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PeopleColumn* column = people_column(columns[i]);
    const std::size_t width = column ? static_cast<std::size_t>(header ? column->header_width : column->width) : 0;
    const std::size_t begin = std::min(at, chars);
    const std::size_t end = i + 1 == columns.size() ? chars : std::min(begin + width, chars);
    add_cell(row, line.substr(starts[begin], starts[end] - starts[begin]));
    at = end + 1;
  }
  return row;
}

std::string_view first_word(std::string_view line) {
  line = base::trim_space(line);
  std::size_t end = 0;
  while (end < line.size() && !base::is_space(line[end])) ++end;
  return line.substr(0, end);
}

std::expected<CsvTable, std::string> read_text_file(std::string_view bytes, const Format& format) {
  const std::string text = decode_people_text(bytes);
  std::vector<std::string_view> lines;
  for (auto piece : base::split(text, '\n')) {
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (base::trim_space(piece).empty()) continue;
    if (lines.size() == people_import::kMaxTableRows) return std::unexpected(std::string(people_import::kTooManyPeopleText));
    lines.push_back(piece);
  }
  const char separator = separator_char(format.separator);
  const std::vector<char> columns = people_column_order(format.order);
  CsvTable rows;
  rows.reserve(lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (separator == ' ') {
      const bool header = n == 0 && !columns.empty() &&
                          base::iequals_ascii(first_word(lines[n]), people_column_header(format.headers, columns.front()));
      rows.push_back(cut_fixed(lines[n], columns, header));
    } else {
      CsvRow row;
      for (const auto cell : base::split(lines[n], separator)) add_cell(row, cell);
      rows.push_back(std::move(row));
    }
    if (rows.back().size() > people_import::kMaxRowCells) {
      return std::unexpected(fmt::format(people_import::kTooManyCellsText, n + 1));
    }
  }
  return rows;
}

std::string quoted_line(const CsvRow& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += text::quote_csv_always(row.cell(i));
  }
  return line;
}

std::string cell_of(const std::vector<char>& columns, const CsvRow& row, char code) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == code) return std::string(base::trim_space(row.cell(i)));
  }
  return {};
}

bool blank_card(std::string_view card) {
  return card.find_first_not_of("0:") == std::string_view::npos;
}

char nth(std::string_view text, std::size_t n) { return n < text.size() ? text[n] : '\0'; }

// The nine access-policy values of one row, or none with the note that explains why.
std::expected<std::optional<std::array<std::string, 9>>, std::string> access_policy(db::Db& db,
                                                                                   const std::vector<char>& columns,
                                                                                   const CsvRow& row,
                                                                                   const std::string& label, Notes& notes) {
  const std::string mode = cell_of(columns, row, 'W');
  const std::string group_text = cell_of(columns, row, 'F');
  const std::int64_t group = base::parse_i64(group_text).value_or(0);
  bool group_exists = false;
  if (group >= 1) {
    auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1)", group);
    if (!exists) return std::unexpected(exists.error().display());
    group_exists = exists->value_or(0) != 0;
  }
  const char first = nth(mode, 0);
  if (first < '0' || first > '3') {
    push_note(notes, fmt::format(kUnknownModeNote, label, mode));
    return std::optional<std::array<std::string, 9>>{};
  }
  if (!group_exists) {
    push_note(notes, fmt::format(kUnknownGroupNote, label, group));
    return std::optional<std::array<std::string, 9>>{};
  }
  std::array<std::string, 9> p;
  p[0] = std::string(1, first);
  p[1] = std::to_string(group);
  p[2] = std::to_string(base::parse_u8(cell_of(columns, row, 'G')).value_or(0));
  p[3] = nth(mode, 1) == 'G' ? "1" : "0";
  p[4] = nth(mode, 2) == 'F' ? "1" : "";
  p[5] = nth(mode, 3) == 'T' ? "1" : "";
  const std::string apb = cell_of(columns, row, 'V');
  p[6] = apb == "A" ? "1" : apb == "U" ? "0" : "";
  const std::string end = cell_of(columns, row, 'L');
  if (!end.empty()) {
    const bool mode_says = nth(mode, 4) == 'D';
    const char yn = nth(end, 8);
    const bool on = yn == 'Y' ? true : yn == 'N' ? false : mode_says;
    if (end.size() > 8 && on != mode_says) push_note(notes, fmt::format(kExpiryMismatchNote, label));
    const auto date = parse_701_date(end);
    if (date && !end.starts_with("20791231") && *date >= "2000-01-01" && *date <= "2255-12-31") {
      p[7] = *date;
      p[8] = on ? "1" : "0";
    } else {
      p[7] = "none";
    }
  }
  return std::optional<std::array<std::string, 9>>{std::move(p)};
}

std::vector<char> column_list(const Format& format, std::size_t first_row_cells) {
  const std::vector<char> full = people_slot_codes(format.order);
  const std::vector<char> named = people_column_order(format.order);
  if (full.size() == named.size()) return named;
  if (first_row_cells == full.size()) return full;
  if (first_row_cells + 1 == full.size() && named.size() < first_row_cells) return full;
  return named;
}

bool is_header_row(const CsvRow& first, const std::vector<char>& columns, const Format& format) {
  const std::size_t k = std::min(columns.size(), first.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (base::trim_space(first.cell(i)).empty()) continue;
    if (normalize_header_cell(first.cell(i)) == normalize_header_cell(people_column_header(format.headers, columns[i]))) {
      ++matches;
    }
  }
  std::size_t filled = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!base::trim_space(first.cell(i)).empty()) ++filled;
  }
  const std::size_t b = std::min(std::max<std::size_t>(filled, 1), std::max<std::size_t>(columns.size(), 1));
  return matches >= 1 && b <= 2 * matches;
}

bool names_a_header(const CsvRow& row, const Format& format) {
  return people_import::header_names_person(row) || is_header_row(row, column_list(format, row.size()), format);
}

// The first few filled cells of a row, as the person will recognise them.
std::string found_in(const CsvTable& rows) {
  std::vector<std::string> cells;
  bool more = false;
  const CsvRow* first = rows.empty() ? nullptr : &rows.front();
  for (std::size_t i = 0; first && i < first->size(); ++i) {
    const std::string_view cell = base::trim_space(first->cell(i));
    if (cell.empty()) continue;
    if (cells.size() == kFoundCells) {
      more = true;
      break;
    }
    const std::string_view shown = text::utf8_prefix(cell, kFoundCellChars);
    cells.push_back(std::string(shown) + (shown.size() < cell.size() ? "…" : ""));
  }
  if (cells.empty()) return std::string(kFoundBlankText);
  std::string joined;
  for (const auto& cell : cells) joined += (joined.empty() ? "" : "、") + cell;
  return fmt::format(kFoundCellsText, joined + (more ? "…" : ""));
}

// A table whose first row is no header, when the header is found further down or on another
// sheet: the refusal says what stands where the header was expected and where the header is.
std::optional<std::string> misplaced_header(const CsvTable& rows, const Format& format, std::string_view bytes,
                                            bool spreadsheet) {
  for (std::size_t r = 1; r < std::min(rows.size(), kHeaderSearchRows); ++r) {
    if (names_a_header(rows[r], format)) return fmt::format(kHeaderBelowText, found_in(rows), r + 1);
  }
  if (!spreadsheet) return std::nullopt;
  auto book = open_workbook(bytes);
  if (!book) return std::nullopt;
  const std::optional<std::string> first = first_sheet_name(*book);
  for (const xlsx::XlsxPart* sheet : worksheets_in_order(*book)) {
    if (first && sheet->name == *first) continue;
    auto other = sheet_table(*book, sheet->data);
    if (!other) continue;
    for (std::size_t r = 0; r < std::min(other->size(), kHeaderSearchRows); ++r) {
      if (names_a_header((*other)[r], format)) return fmt::format(kHeaderOnOtherSheetText, found_in(rows));
    }
  }
  return std::nullopt;
}

std::expected<PeopleFileConversion, std::string> convert_formatted(db::Db& db, const CsvTable& rows, bool has_header,
                                                                   const std::vector<char>& columns, const Format& format,
                                                                   bool text_file, bool with_access) {
  Notes notes;
  const auto has = [&](char code) { return std::find(columns.begin(), columns.end(), code) != columns.end(); };
  const bool policy_columns = has('W') && has('F') && has('G');
  const bool read_access = policy_columns && with_access;
  if (policy_columns && !with_access) push_note(notes, std::string(kNoAccessNote));
  std::optional<char> last;
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    if (*it != 'M') {
      last = *it;
      break;
    }
  }
  std::vector<std::string> lines;
  lines.push_back(std::string(kTableHeader) + (with_access ? std::string(kPolicyHeader) : std::string()));
  std::size_t blank_positions = 0, outside = 0, written = 0;
  bool last_has_value = false;
  for (std::size_t r = has_header ? 1 : 0; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const std::size_t number = r - (has_header ? 1 : 0) + 2;
    if (row.blank) continue;
    if (row.size() + 1 < columns.size() || row.size() > columns.size() + 1) {
      return std::unexpected(fmt::format(kColumnCountText, number, row.size(), columns.size()));
    }
    const std::string card = cell_of(columns, row, 'B');
    const std::string name = cell_of(columns, row, 'C');
    if (blank_card(card) && name.empty()) {
      ++blank_positions;
      continue;
    }
    const std::string position = cell_of(columns, row, 'A');
    std::string user_no;
    if (!position.empty()) {
      const auto value = base::parse_u32(position);
      if (!value) return std::unexpected(fmt::format(kBadPositionText, number, position));
      if (*value < format.from || *value > format.to) {
        ++outside;
        continue;
      }
      user_no = std::to_string(*value);
    }
    if (last && !cell_of(columns, row, *last).empty()) last_has_value = true;
    const std::string label = user_no.empty() ? fmt::format(kRowLabel, number) : fmt::format(kRowLabelWithPosition, number, user_no);
    if (name.empty()) {
      push_note(notes, fmt::format(kNoNameNote, label));
      continue;
    }
    std::string pin = cell_of(columns, row, 'D');
    if (pin.find_first_not_of('0') == std::string::npos) pin.clear();
    std::string department = cell_of(columns, row, 'E');
    if (!department.empty()) {
      auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM hr_departments WHERE active=1 AND name=?1 COLLATE NOCASE)",
                                 department);
      if (!exists) return std::unexpected(exists.error().display());
      if (exists->value_or(0) == 0) {
        push_note(notes, fmt::format(kUnknownDepartmentNote, label, department));
        department.clear();
      }
    }
    std::array<std::string, 9> policy;
    if (read_access) {
      auto read = access_policy(db, columns, row, label, notes);
      if (!read) return std::unexpected(read.error());
      if (*read) policy = std::move(**read);
    }
    const std::string values[] = {user_no,
                                  name,
                                  cell_of(columns, row, 'H'),
                                  cell_of(columns, row, 'N'),
                                  blank_card(card) ? std::string() : card,
                                  pin,
                                  department,
                                  cell_of(columns, row, 'I'),
                                  cell_of(columns, row, 'J'),
                                  parse_701_date(cell_of(columns, row, 'K')).value_or(""),
                                  cell_of(columns, row, 'O'),
                                  cell_of(columns, row, 'P'),
                                  cell_of(columns, row, 'Q'),
                                  cell_of(columns, row, 'R'),
                                  parse_701_date(cell_of(columns, row, 'S')).value_or(""),
                                  cell_of(columns, row, 'T'),
                                  cell_of(columns, row, 'U')};
    std::string line;
    for (const auto& value : values) {
      if (!line.empty() || &value != &values[0]) line += ',';
      line += text::quote_csv_always(value);
    }
    if (with_access) {
      for (const auto& value : policy) line += ',' + text::quote_csv_always(value);
    }
    // An empty line for every row left out, so that the table names each row by its number here.
    lines.resize(std::max(lines.size(), number - 1));
    lines.push_back(std::move(line));
    ++written;
  }
  if (written == 0) return std::unexpected(fmt::format(kNothingToImportText, blank_positions, outside));

  PeopleFileConversion result;
  result.formatted = true;
  result.notes = std::move(notes.list);
  if (blank_positions > 0) result.notes.push_back(fmt::format(kBlankPositionsNote, blank_positions));
  if (outside > 0) result.notes.push_back(fmt::format(kOutsideRangeNote, format.from, format.to, outside));
  if (text_file && last && !last_has_value) {
    const PeopleColumn* column = people_column(*last);
    result.notes.push_back(fmt::format(kEmptyLastColumnNote, *last, column ? column->label : std::string_view()));
  }
  if (notes.dropped > 0) result.notes.push_back(fmt::format(kDroppedNotesNote, notes.dropped));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result.csv += "\r\n";
    result.csv += lines[i];
  }
  return result;
}

// Lower case of the letters a people file header can hold: ASCII, Latin-1, Greek, Cyrillic and
// the full-width Latin letters.
std::uint32_t lower_letter(std::uint32_t cp) {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
  if ((cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) || (cp >= 0x410 && cp <= 0x42F)) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 0x20;
  return cp;
}

}  // namespace

std::string decode_people_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return text::big5_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<char> people_slot_codes(const std::vector<std::string>& order) {
  std::vector<char> codes;
  for (const auto& slot : order) {
    if (!slot.empty()) codes.push_back(slot[0]);
  }
  return codes;
}

std::string normalize_header_cell(std::string_view text) {
  text = base::trim_space(text);
  while (text.starts_with("_<")) text.remove_prefix(2);
  while (text.ends_with(">_")) text.remove_suffix(2);
  text = base::trim_space(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = std::max<std::size_t>(1, text::utf8_sequence_length(text, i));
    std::uint32_t cp = 0;
    if (length == 1) {
      cp = static_cast<unsigned char>(text[i]);
    } else {
      cp = static_cast<unsigned char>(text[i]) & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length && i + k < text.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    text::append_utf8(out, lower_letter(cp));
    i += length;
  }
  return out;
}

std::optional<std::string> parse_701_date(std::string_view text) {
  text = base::trim_space(text);
  if (text.size() < 8 || text.starts_with("20000101")) return std::nullopt;
  const std::string_view digits = text.substr(0, 8);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string iso = fmt::format("{}-{}-{}", digits.substr(0, 4), digits.substr(4, 2), digits.substr(6, 2));
  if (!base::parse_iso_date(iso)) return std::nullopt;
  return iso;
}

std::expected<PeopleFileConversion, std::string> parse_people_import_file(db::Db& db, std::string_view file_name,
                                                                         std::string_view bytes, bool with_access) {
  const Format format = load_people_format(db);
  const FileKind kind = kind_of(file_name);
  // Read as text, such a workbook would only be refused for its columns.
  if (bytes.starts_with(kCompoundFileMagic) && kind != FileKind::spreadsheet)
    return std::unexpected(std::string(kOldExcelText));
  std::expected<CsvTable, std::string> rows = kind == FileKind::spreadsheet ? read_spreadsheet(bytes)
                                              : kind == FileKind::text      ? read_text_file(bytes, format)
                                                                            : read_csv_file(bytes);
  if (!rows) return std::unexpected(rows.error());
  const bool spreadsheet = kind == FileKind::spreadsheet;
  if (rows->empty()) {
    if (auto misplaced = misplaced_header(*rows, format, bytes, spreadsheet)) return std::unexpected(*misplaced);
    return std::unexpected(std::string(kNoDataText));
  }

  const std::vector<char> columns = column_list(format, rows->front().size());
  const bool header = is_header_row(rows->front(), columns, format);
  if (kind == FileKind::text || header) {
    return convert_formatted(db, *rows, header, columns, format, kind == FileKind::text, with_access);
  }
  if (!people_import::header_names_person(rows->front())) {
    if (auto misplaced = misplaced_header(*rows, format, bytes, spreadsheet)) return std::unexpected(*misplaced);
  }
  PeopleFileConversion passed;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    if (r > 0) passed.csv += "\r\n";
    passed.csv += quoted_line((*rows)[r]);
  }
  return passed;
}

}  // namespace people_format
