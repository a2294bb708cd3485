#include "people_format/people_file.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/parse.h"
#include "base/strings.h"
#include "people_format/people_file_columns.h"
#include "people_format/people_file_read.h"
#include "people_import/people_csv.h"
#include "people_import/people_table.h"
#include "text/csv_cell.h"
#include "text/found_cells.h"
#include "xlsx/writer.h"
#include "base/utf8.h"

namespace people_format {
namespace {

using people_import::CsvRow;
using people_import::CsvTable;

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
constexpr std::string_view kUnreadDateNote = "{}：{}「{}」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料";
constexpr std::string_view kNoDateCellNote = "{}：{}「{}」是日期格式的儲存格，卻不是日期；這一欄不匯入，保留原來的資料";
constexpr std::string_view kChangedCellNote =
    "{}的 {} 欄（{}）是試算表{}的「{}」，不一定是原來的資料；這一欄不匯入，保留原來的資料";
constexpr std::string_view kChangedNameNote = "{}的 {} 欄（{}）是試算表{}的「{}」，不一定是原來的姓名；這一筆不匯入";
constexpr std::string_view kFormulaMade = "公式算出";
constexpr std::string_view kMadeNumber = "轉成數字";
constexpr std::string_view kMadeDate = "轉成日期";
constexpr std::string_view kBlankPositionsNote = "略過空位 {} 筆（卡號 00000:00000 且姓名空白）";
constexpr std::string_view kOutsideRangeNote = "略過範圍 {}～{} 以外的位址 {} 筆";
constexpr std::string_view kEmptyLastColumnNote =
    "檔案最後一欄（{} {}）都是空白；701 匯出時最後一欄一定沒有資料，這一欄保留原值、不會被清空";
constexpr std::string_view kDroppedNotesNote = "還有 {} 則提醒未列出";
constexpr std::string_view kRowRefusal = "第 {} 列：{}";
constexpr std::string_view kHeaderOnOtherSheetText =
    "第一個工作表的第 1 列應是標題列，找到的卻是{}；人員資料在另一個工作表，請把它移到第一個工作表後再匯入";
// The older client's way of writing no date.
constexpr std::string_view kNoDate701 = "20000101";

// How far down a sheet a header row is looked for when the first row is none.
constexpr std::size_t kHeaderSearchRows = 20;

// The import table's columns a conversion fills, each from its column of the format.
struct TableColumn {
  std::string_view key;
  char source;
};
constexpr TableColumn kTableColumns[] = {
    {"user_no", 'A'},      {"name", 'C'},        {"emp_id", 'H'},         {"alias", 'N'},
    {"card", 'B'},         {"pin", 'D'},         {"department", 'E'},     {"car_no", 'I'},
    {"access_level", 'J'}, {"valid_from", 'K'},  {"national_id", 'O'},    {"address", 'P'},
    {"phone", 'Q'},        {"phone2", 'R'},      {"birthday", 'S'},       {"department2_name", 'T'},
    {"attendance_group_name", 'U'}};
constexpr std::size_t kTableColumnCount = std::size(kTableColumns);
constexpr std::string_view kPolicyHeader =
    ",policy_mode,policy_group,policy_zone,policy_patrol,policy_fp_only,policy_card_only,policy_apb,policy_expire,"
    "policy_expire_enable";
constexpr std::string_view kBirthdayKey = "birthday";
// The columns whose cell the table takes as the text it is: a cell a spreadsheet made of it (a
// formula's result, a number or a date) may not be the text the file left with.
constexpr std::string_view kTextColumns = "CEHINOPQRTU";

std::string_view key_of(char source) {
  for (const TableColumn& column : kTableColumns)
    if (column.source == source) return column.key;
  return {};
}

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

std::string quoted_line(const CsvRow& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += text::quote_csv_always(row.cell(i));
  }
  return line;
}

std::optional<std::size_t> place_of(const std::vector<char>& columns, char code) {
  const auto at = std::find(columns.begin(), columns.end(), code);
  if (at == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(at - columns.begin());
}

std::string cell_of(const std::vector<char>& columns, const CsvRow& row, char code) {
  const auto place = place_of(columns, code);
  return place ? std::string(base::trim_space(row.cell(*place))) : std::string();
}

bool blank_card(std::string_view card) {
  return card.find_first_not_of("0:") == std::string_view::npos;
}

char nth(std::string_view text, std::size_t n) { return n < text.size() ? text[n] : '\0'; }

// One data row of the file, as the conversion reads it.
struct FileRow {
  const FileRows& file;
  const std::vector<char>& columns;
  std::size_t index;

  const CsvRow& row() const { return file.rows[index]; }
  std::string cell(char code) const { return cell_of(columns, row(), code); }
  CellKind kind(char code) const {
    const auto place = place_of(columns, code);
    return place ? file.kind_of(index, *place) : CellKind::text;
  }
  bool is_date(char code) const { return kind(code) == CellKind::date; }
};

// A date column's cell: the date of a workbook's date cell, or the older client's yyyymmdd.
struct DateCell {
  std::optional<std::string> date;
  std::string shown;  // as the person sees the cell
  bool unreadable = false;  // not empty, and no date of either kind
  bool date_format = false;  // a workbook's cell in a date format holding no date (day 0)
};

DateCell date_cell(const FileRow& at, char code) {
  const std::string cell = at.cell(code);
  if (cell.empty()) return {};
  if (at.is_date(code)) return DateCell{cell.substr(0, 10), cell.substr(0, 10), false};
  if (at.kind(code) == CellKind::no_date) return DateCell{std::nullopt, cell, true, true};
  if (auto date = parse_701_date(cell)) return DateCell{std::move(date), cell, false};
  return DateCell{std::nullopt, cell, !cell.starts_with(kNoDate701)};
}

void note_unread_date(Notes& notes, const std::string& label, const Format& format, char code, const DateCell& d) {
  push_note(notes, fmt::format(fmt::runtime(d.date_format ? kNoDateCellNote : kUnreadDateNote), label,
                               people_column_header(format.headers, code), d.shown));
}

// What a spreadsheet made of a cell that was text, in the words of the notes; none for a text.
std::optional<std::string_view> made_by_spreadsheet(CellKind kind) {
  switch (kind) {
    case CellKind::text: return std::nullopt;
    case CellKind::formula: return kFormulaMade;
    case CellKind::date: return kMadeDate;
    case CellKind::no_date:
    case CellKind::number: return kMadeNumber;
  }
  return std::nullopt;
}

// The nine access-policy values of one row, or none with the note that explains why.
std::expected<std::optional<std::array<std::string, 9>>, std::string> access_policy(db::Db& db, const FileRow& at,
                                                                                   const Format& format,
                                                                                   const std::string& label, Notes& notes) {
  const std::string mode = at.cell('W');
  const std::int64_t group = base::parse_i64(at.cell('F')).value_or(0);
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
  p[2] = std::to_string(base::parse_u8(at.cell('G')).value_or(0));
  p[3] = nth(mode, 1) == 'G' ? "1" : "0";
  p[4] = nth(mode, 2) == 'F' ? "1" : "";
  p[5] = nth(mode, 3) == 'T' ? "1" : "";
  const std::string apb = at.cell('V');
  p[6] = apb == "A" ? "1" : apb == "U" ? "0" : "";
  const std::string end = at.cell('L');
  const bool mode_says = nth(mode, 4) == 'D';
  if (at.is_date('L')) {
    // A date the person typed into the sheet carries no Y／N: the mode says whether it is in force.
    const std::string date = end.substr(0, 10);
    p[7] = date >= "2000-01-01" && date <= "2255-12-31" ? date : "none";
    p[8] = p[7] == "none" ? "" : mode_says ? "1" : "0";
  } else if (!end.empty() && end.substr(0, 8).find_first_not_of("0123456789") != std::string::npos) {
    // No yyyymmdd at all: the stored end date stays as it is.
    note_unread_date(notes, label, format, 'L', DateCell{std::nullopt, end, true});
  } else if (!end.empty()) {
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

// The first few filled cells of the table's first row, as the person will recognise them.
std::string found_in(const CsvTable& rows) {
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; !rows.empty() && i < rows.front().size(); ++i) cells.push_back(rows.front().cell(i));
  return text::found_cells_text(cells);
}

// A table whose first row is no header, when the header is found further down or on another
// sheet: the refusal says what stands where the header was expected and where the header is.
std::optional<std::string> misplaced_header(const FileRows& file, const Format& format, std::string_view bytes,
                                            bool spreadsheet) {
  const CsvTable& rows = file.rows;
  for (std::size_t r = 1; r < std::min(rows.size(), kHeaderSearchRows); ++r) {
    if (names_a_header(rows[r], format)) return fmt::format(text::kHeaderBelowText, found_in(rows), file.number_of(r));
  }
  if (!spreadsheet) return std::nullopt;
  for (const CsvTable& other : other_sheets(bytes)) {
    for (std::size_t r = 0; r < std::min(other.size(), kHeaderSearchRows); ++r) {
      if (names_a_header(other[r], format)) return fmt::format(kHeaderOnOtherSheetText, found_in(rows));
    }
  }
  return std::nullopt;
}

// One line of the import table, with what the conversion writes beside the table's own columns.
struct TableLine {
  std::size_t number = 0;
  std::array<std::string, kTableColumnCount> values;
  std::array<std::string, 9> policy;
  std::vector<std::string_view> keep;  // keys whose stored value stays, whatever blank cells do
};

// The table holds only the columns the file holds (the name always), so that a blank cell can
// clear nothing the file does not show.
std::string table_text(const std::vector<TableLine>& lines, const std::array<bool, kTableColumnCount>& held,
                       bool with_policy, bool numbered) {
  const bool keeping = std::any_of(lines.begin(), lines.end(), [](const TableLine& l) { return !l.keep.empty(); });
  const auto join = [&](std::string& out, auto cell_of) {
    bool first = true;
    for (std::size_t i = 0; i < kTableColumnCount; ++i) {
      if (!held[i]) continue;
      if (!first) out += ',';
      first = false;
      out += cell_of(i);
    }
  };
  std::string csv;
  join(csv, [](std::size_t i) { return std::string(kTableColumns[i].key); });
  if (with_policy) csv += kPolicyHeader;
  if (numbered) csv += "," + std::string(people_import::kSourceRowKey);
  if (keeping) csv += "," + std::string(people_import::kKeepStoredKey);
  // Without a number of its own, a row stands on the table's line of its number in the file, an
  // empty line for every row left out.
  std::size_t at = 1;
  for (const TableLine& line : lines) {
    for (; !numbered && at + 1 < line.number; ++at) csv += "\r\n";
    csv += "\r\n";
    join(csv, [&](std::size_t i) { return text::quote_csv_always(line.values[i]); });
    if (with_policy)
      for (const auto& value : line.policy) csv += ',' + text::quote_csv_always(value);
    if (numbered) csv += "," + text::quote_csv_always(std::to_string(line.number));
    if (keeping) {
      std::string keys;
      for (const auto key : line.keep) keys += (keys.empty() ? "" : ",") + std::string(key);
      csv += "," + text::quote_csv_always(keys);
    }
    ++at;
  }
  return csv;
}

// How far the file's columns reach: as far as its header names them, or without one as far as
// its longest row.
std::size_t file_width(const FileRows& file, bool has_header) {
  std::size_t width = 0;
  if (has_header) {
    const CsvRow& header = file.rows.front();
    for (std::size_t i = 0; i < header.size(); ++i)
      if (!base::trim_space(header.cell(i)).empty()) width = i + 1;
    return width;
  }
  for (const CsvRow& row : file.rows)
    if (!row.blank) width = std::max(width, row.size());
  return width;
}

std::expected<PeopleFileConversion, std::string> convert_formatted(db::Db& db, const FileRows& file, bool has_header,
                                                                   const std::vector<char>& columns, const Format& format,
                                                                   bool text_file, bool with_access) {
  Notes notes;
  const auto has = [&](char code) { return place_of(columns, code).has_value(); };
  const std::size_t width = file_width(file, has_header);
  const auto holds = [&](char code) {
    const auto place = place_of(columns, code);
    return place && *place < width;
  };
  const bool policy_columns = has('W') && has('F') && has('G');
  const bool read_access = holds('W') && holds('F') && holds('G') && with_access;
  if (policy_columns && !with_access) push_note(notes, std::string(kNoAccessNote));
  std::optional<char> last;
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    if (*it != 'M') {
      last = *it;
      break;
    }
  }
  std::vector<TableLine> lines;
  std::size_t blank_positions = 0, outside = 0;
  bool last_has_value = false;
  for (std::size_t r = has_header ? 1 : 0; r < file.rows.size(); ++r) {
    const FileRow at{file, columns, r};
    const CsvRow& row = at.row();
    const std::size_t number = file.number_of(r);
    if (row.blank) continue;
    if (row.size() + 1 < columns.size() || row.size() > columns.size() + 1) {
      return std::unexpected(fmt::format(kColumnCountText, number, row.size(), columns.size()));
    }
    const std::string card = at.cell('B');
    const std::string name = at.cell('C');
    if (blank_card(card) && name.empty()) {
      ++blank_positions;
      continue;
    }
    const std::string position = at.cell('A');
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
    if (last && !at.cell(*last).empty()) last_has_value = true;
    const std::string label = user_no.empty() ? fmt::format(kRowLabel, number) : fmt::format(kRowLabelWithPosition, number, user_no);
    if (name.empty()) {
      push_note(notes, fmt::format(kNoNameNote, label));
      continue;
    }
    // Text a spreadsheet changed on the way is said with its place and left out.
    std::string made;  // the codes of the columns left out
    for (std::size_t place = 0; place < columns.size(); ++place) {
      const char code = columns[place];
      if (kTextColumns.find(code) == std::string_view::npos || at.cell(code).empty()) continue;
      if (const auto how = made_by_spreadsheet(at.kind(code))) {
        push_note(notes, fmt::format(fmt::runtime(code == 'C' ? kChangedNameNote : kChangedCellNote), label,
                                     xlsx::column_letters(place), people_column_header(format.headers, code), *how,
                                     at.cell(code)));
        made += code;
      }
    }
    if (made.find('C') != std::string::npos) continue;
    const auto kept = [&](char code) { return made.find(code) != std::string::npos; };
    std::string pin = at.cell('D');
    if (pin.find_first_not_of('0') == std::string::npos) pin.clear();
    std::string department = kept('E') ? std::string() : at.cell('E');
    if (!department.empty()) {
      auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM hr_departments WHERE active=1 AND name=?1 COLLATE NOCASE)",
                                 department);
      if (!exists) return std::unexpected(exists.error().display());
      if (exists->value_or(0) == 0) {
        push_note(notes, fmt::format(kUnknownDepartmentNote, label, department));
        department.clear();
      }
    }
    // A date that cannot be read is said and leaves the stored one as it is: never blanked, so
    // that clearing blank cells cannot erase it.
    const DateCell begin = date_cell(at, 'K');
    if (begin.unreadable) note_unread_date(notes, label, format, 'K', begin);
    const DateCell birthday = date_cell(at, 'S');
    if (birthday.unreadable) note_unread_date(notes, label, format, 'S', birthday);
    if (birthday.date)
      if (auto outside_years = people_import::year_outside(people_column_header(format.headers, 'S'), birthday.shown,
                                                           *birthday.date, people_import::kFirstBirthYear,
                                                           people_import::kLastBirthYear))
        return std::unexpected(fmt::format(kRowRefusal, number, *outside_years));
    std::array<std::string, 9> policy;
    if (read_access) {
      auto read = access_policy(db, at, format, label, notes);
      if (!read) return std::unexpected(read.error());
      if (*read) policy = std::move(**read);
    }
    TableLine line{number, {}, std::move(policy), {}};
    for (std::size_t i = 0; i < kTableColumnCount; ++i) {
      switch (const char source = kTableColumns[i].source) {
        case 'A': line.values[i] = user_no; break;
        case 'B': line.values[i] = blank_card(card) ? std::string() : card; break;
        case 'C': line.values[i] = name; break;
        case 'D': line.values[i] = pin; break;
        case 'E': line.values[i] = department; break;
        case 'K': line.values[i] = begin.date.value_or(""); break;
        case 'S': line.values[i] = birthday.date.value_or(""); break;
        default: line.values[i] = kept(source) ? std::string() : at.cell(source);
      }
    }
    if (birthday.unreadable) line.keep.push_back(kBirthdayKey);
    for (const char code : made) line.keep.push_back(key_of(code));
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::unexpected(fmt::format(kNothingToImportText, blank_positions, outside));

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
  // The older client's text file leaves its last column empty: blank in every row, it is none.
  std::array<bool, kTableColumnCount> held{};
  for (std::size_t i = 0; i < kTableColumnCount; ++i) {
    const char source = kTableColumns[i].source;
    held[i] = source == 'C' || (holds(source) && !(text_file && last == source && !last_has_value));
  }
  // A file without a header row begins with a person, on a row the table's own header takes.
  result.csv = table_text(lines, held, read_access, !has_header);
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

// An import table already: its rows as they are, but for a birthday in a workbook's date cell
// that holds no date (day 0), which is said and leaves the stored birthday.
PeopleFileConversion pass_through(const FileRows& file) {
  PeopleFileConversion passed;
  const CsvRow& header = file.rows.front();
  const auto birthday = people_import::table_column(header, kBirthdayKey);
  std::vector<std::size_t> undated;  // the rows of such birthdays
  for (std::size_t r = 1; birthday && r < file.rows.size(); ++r) {
    if (file.kind_of(r, *birthday) != CellKind::no_date) continue;
    undated.push_back(r);
    passed.notes.push_back(fmt::format(kNoDateCellNote, fmt::format(kRowLabel, file.number_of(r)),
                                       base::trim_space(header.cell(*birthday)), file.rows[r].cell(*birthday)));
  }
  // The rows above the first one with content keep their places, so the table names rows as the
  // file does.
  for (std::size_t i = 1; i < file.first_number; ++i) passed.csv += "\r\n";
  for (std::size_t r = 0; r < file.rows.size(); ++r) {
    if (r > 0) passed.csv += "\r\n";
    if (undated.empty()) {
      passed.csv += quoted_line(file.rows[r]);
      continue;
    }
    // The table's own column of what to keep stands after the header's last one.
    const bool keep = std::binary_search(undated.begin(), undated.end(), r);
    CsvRow row;
    for (std::size_t c = 0; c < header.size(); ++c) {
      row.text += keep && c == *birthday ? std::string_view() : file.rows[r].cell(c);
      row.ends.push_back(static_cast<std::uint32_t>(row.text.size()));
    }
    row.text += r == 0 ? people_import::kKeepStoredKey : keep ? kBirthdayKey : std::string_view();
    row.ends.push_back(static_cast<std::uint32_t>(row.text.size()));
    passed.csv += quoted_line(row);
  }
  return passed;
}

}  // namespace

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
    const std::size_t length = std::max<std::size_t>(1, base::utf8_sequence_length(text, i));
    std::uint32_t cp = 0;
    if (length == 1) {
      cp = static_cast<unsigned char>(text[i]);
    } else {
      cp = static_cast<unsigned char>(text[i]) & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length && i + k < text.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    base::append_utf8(out, lower_letter(cp));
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
  const FileKind kind = file_kind(file_name);
  // Whatever its name, such a workbook would only be refused for what it is not.
  if (auto refusal = refuse_unreadable_file(bytes)) return std::unexpected(std::move(*refusal));
  auto file = read_file_rows(bytes, kind, format);
  if (!file) return std::unexpected(file.error());
  const bool spreadsheet = kind == FileKind::spreadsheet;
  if (file->rows.empty()) {
    if (auto misplaced = misplaced_header(*file, format, bytes, spreadsheet)) return std::unexpected(*misplaced);
    return std::unexpected(std::string(kNoDataText));
  }

  const ColumnChoice choice = choose_columns(*file, format, kind);
  if (choice.refusal) return std::unexpected(*choice.refusal);
  if (kind == FileKind::text || choice.header) {
    return convert_formatted(db, *file, choice.header, choice.columns, format, kind == FileKind::text, with_access);
  }
  if (!people_import::header_names_person(file->rows.front())) {
    if (auto misplaced = misplaced_header(*file, format, bytes, spreadsheet)) return std::unexpected(*misplaced);
  }
  return pass_through(*file);
}

}  // namespace people_format
