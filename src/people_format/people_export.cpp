/*
 * Exports a range of user positions as CSV, workbook or text. The stored layout chooses the
 * columns; the database rows are then turned into a table of strings whose first line is the
 * header, and this same table feeds all three writers. CSV and workbook carry the cells without
 * replacing or cutting characters, while the text file has fixed widths, so it may alter cells and
 * reports how many in its notes. Cells and column codes are matched by position throughout.
 */
#include "people_format/people_export.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "base/parse.h"
#include "base/strings.h"
#include "people_format/format.h"
#include "platform/clock.h"
#include "text/big5.h"
#include "text/csv_cell.h"
#include "xlsx/writer.h"

namespace people_format {
namespace {

// read_export_rows reads these columns by index, so a change in the list needs the same change
// there. The outer joins keep users who have no access, profile or department row. The retired_at
// test belongs in the join: in the WHERE clause it would drop users whose only identity is
// retired.
constexpr std::string_view kExportQuery =
    "SELECT u.user_no,u.card_tag,u.name,u.pin,d.name,a.group_id,a.zone,u.emp_id,l.car_no,l.access_level,l.valid_from,"
    "a.mode,a.patrol,a.fp_card_omit,a.card_fp_omit,a.expire_enable,a.expire_y,a.expire_m,a.expire_d,a.antipassback,"
    "u.alias,l.national_id,l.address,l.phone,l.phone2,l.birthday,l.department2_name,l.attendance_group_name "
    "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
    "LEFT JOIN legacy_user_profiles l ON l.user_no=u.user_no "
    "LEFT JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments h ON h.person_id=p.id "
    "LEFT JOIN hr_departments d ON d.id=h.department_id "
    "WHERE u.user_no BETWEEN ?1 AND ?2 ORDER BY u.user_no";

constexpr std::string_view kNoDate = "20000101";
constexpr std::string_view kChangedCellsNote = "{} 個欄位含有間隔符號或換行，已換成全形符號或空白";
constexpr std::string_view kCutCellsNote = "{} 個欄位超過固定寬度；空白間隔時已截斷";
constexpr std::string_view kNotBig5Note = "{} 個字不在 Big5 字集，已換成「?」；需要保留請在格式設定改用 UTF-8";
constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";      // U+FF0C
constexpr std::string_view kFullWidthSemicolon = "\xEF\xBC\x9B";  // U+FF1B

struct PeopleExportRow {
  std::int64_t user_no = 0, card_tag = 0, pin = 0;
  std::string name, department;
  // These keep a missing value apart from 0 until cell_of, which writes both as 0.
  std::optional<std::int64_t> group_id, zone, access_level, mode;
  std::string emp_id, car_no, valid_from;
  std::int64_t patrol = 0, fp_card_omit = 0, card_fp_omit = 0, expire_enable = 0;
  std::int64_t expire_y = 0, expire_m = 0, expire_d = 0, antipassback = 0;
  std::string alias, national_id, address, phone, phone2, birthday, department2_name, attendance_group_name;
};

std::string compact_date(const std::string& iso) {
  const auto date = base::parse_iso_date(iso);
  // An empty or unreadable date becomes the fixed date, so the cell still has eight digits.
  // 2026-01-05 gives 20260105.
  if (!date) return std::string(kNoDate);
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date->year()), static_cast<unsigned>(date->month()),
                     static_cast<unsigned>(date->day()));
}

std::string cell_of(const PeopleExportRow& r, char code) {
  switch (code) {
    case 'A': return fmt::format("{:05}", r.user_no);
    case 'B': {
      // A negative number counts as 0. The 32 bits are then split into two halves: 65537 gives
      // 00001:00001 and 2601791679 gives 39700:12479.
      const auto tag = static_cast<std::uint32_t>(r.card_tag < 0 ? 0 : r.card_tag);
      return fmt::format("{:05}:{:05}", tag >> 16, tag & 0xFFFF);
    }
    case 'C': return r.name;
    case 'D': return fmt::format("{:04}", r.pin < 0 ? 0 : r.pin);
    case 'E': return r.department;
    case 'F': return fmt::format("{:03}", r.group_id.value_or(0));
    case 'G': return fmt::format("{:02}", r.zone.value_or(0));
    case 'H': return r.emp_id;
    case 'I': return r.car_no;
    case 'J': return fmt::format("{:02}", r.access_level.value_or(0));
    case 'K': return compact_date(r.valid_from);
    case 'L':
      // The year is stored as an offset from 2000, so 26, 1, 5 with expiry enabled gives
      // 20260105Y. A date whose expiry is disabled is still written, ending in N. Only when all
      // four values are zero does the fixed date below stand in.
      if (r.expire_y != 0 || r.expire_m != 0 || r.expire_d != 0 || r.expire_enable != 0) {
        return fmt::format("{:04}{:02}{:02}{}", 2000 + r.expire_y, r.expire_m, r.expire_d, r.expire_enable ? "Y" : "N");
      }
      return "20791231N";
    case 'N': return r.alias;
    case 'O': return r.national_id;
    case 'P': return r.address;
    case 'Q': return r.phone;
    case 'R': return r.phone2;
    case 'S': return compact_date(r.birthday);
    case 'T': return r.department2_name;
    case 'U': return r.attendance_group_name;
    case 'V': return r.antipassback != 0 ? "A" : "U";
    case 'W': {
      // Clamping keeps the mode to one digit, so each flag stays at its own place among the five
      // characters. Mode 2 with patrol and expiry set gives 2GxxD.
      const std::int64_t mode = std::clamp<std::int64_t>(r.mode.value_or(0), 0, 3);
      return fmt::format("{}{}{}{}{}", mode, r.patrol ? 'G' : 'x', r.fp_card_omit ? 'F' : 'x', r.card_fp_omit ? 'T' : 'x',
                         r.expire_enable ? 'D' : 'x');
    }
    default: return {};
  }
}

db::Result<std::vector<PeopleExportRow>> read_export_rows(db::Db& db, std::uint32_t from, std::uint32_t to) {
  auto stmt = db.prepare(kExportQuery);
  if (!stmt) return std::unexpected(stmt.error());
  // Both ends of the range are included, as BETWEEN does.
  if (auto bound = stmt->bind_all(from, to); !bound) return std::unexpected(bound.error());
  std::vector<PeopleExportRow> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    const auto num = [&](int i) { return stmt->int64(i); };
    const auto opt = [&](int i) { return stmt->opt_int64(i); };
    const auto txt = [&](int i) { return stmt->text(i); };
    PeopleExportRow r;
    // The numbers are positions in the SELECT list of kExportQuery, from 0 to 27.
    r.user_no = num(0), r.card_tag = num(1), r.name = txt(2), r.pin = num(3), r.department = txt(4);
    r.group_id = opt(5), r.zone = opt(6), r.emp_id = txt(7), r.car_no = txt(8), r.access_level = opt(9);
    r.valid_from = txt(10), r.mode = opt(11), r.patrol = num(12), r.fp_card_omit = num(13), r.card_fp_omit = num(14);
    r.expire_enable = num(15), r.expire_y = num(16), r.expire_m = num(17), r.expire_d = num(18);
    r.antipassback = num(19), r.alias = txt(20), r.national_id = txt(21), r.address = txt(22), r.phone = txt(23);
    r.phone2 = txt(24), r.birthday = txt(25), r.department2_name = txt(26), r.attendance_group_name = txt(27);
    rows.push_back(std::move(r));
  }
  return rows;
}

using Lines = std::vector<std::vector<std::string>>;

std::string csv_body(const Lines& lines) {
  // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding. The separator and
  // encoding of the stored layout have no effect on this file.
  std::string body = "\xEF\xBB\xBF";
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) body += ',';
      body += text::quote_csv_cell(line[i]);
    }
    body += "\r\n";
  }
  return body;
}

std::expected<std::string, std::string> workbook_body(const Lines& lines, const std::vector<char>& columns) {
  // Every value as it is stored: the cells are text cells, which no spreadsheet takes for a formula.
  xlsx::XlsxSheet sheet{.name = std::string(kPeopleSheetName), .rows = lines};
  for (const char code : columns) {
    const PeopleColumn* column = people_column(code);
    // No known column gets less than 10, so a short one still has room: a width of 6 gives 10, and
    // the address with 40 gives 42.
    sheet.column_widths.push_back(column ? static_cast<float>(std::max(column->width, 8) + 2) : 12.0f);
  }
  return xlsx::write_xlsx_workbook({sheet});
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string pad_to(std::string text, std::size_t width) {
  const std::size_t chars = base::char_count(text);
  // The width counts characters, not bytes. Longer text is returned whole, and the test also keeps
  // the unsigned subtraction from wrapping.
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

// The first `width` characters.
std::string cut_to(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted and
    // no character is split. With a width of 2, 王小明 is cut at byte 6, where the third character
    // starts.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == width) return text.substr(0, i);
  }
  return text;
}

PeopleExportFile text_file(const Lines& lines, const std::vector<char>& columns, const Format& format,
                           const std::string& date) {
  const char separator = separator_char(format.separator);
  std::size_t changed = 0, cut = 0;
  std::string text;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const bool header = n == 0;
    for (std::size_t i = 0; i < lines[n].size(); ++i) {
      std::string cell = lines[n][i];
      const std::string before = cell;
      // Tabs and line breaks become spaces whatever the separator, since a line break inside a
      // cell would end the line early.
      for (char& c : cell) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      }
      // A full-width sign replaces one character with one, so the count compared with the width
      // below does not change.
      if (separator == ',') replace_all(cell, ",", kFullWidthComma);
      if (separator == ';') replace_all(cell, ";", kFullWidthSemicolon);
      // A cell counts once however many characters were replaced in it. Header cells count too.
      if (cell != before) ++changed;
      const PeopleColumn* column = people_column(columns[i]);
      const std::size_t width = column ? static_cast<std::size_t>(header ? column->header_width : column->width) : 0;
      // With a space as separator, cells that contain spaces can be told apart only by position,
      // so longer text is cut. With the other separators a cell is padded but may run past its
      // width.
      if (separator == ' ' && base::char_count(cell) > width) {
        cell = cut_to(cell, width);
        ++cut;
      }
      if (i > 0) text += separator;
      // The address header is padded to 40 characters and framed by four more, which makes up the
      // header_width of 44 in the table. Address cells in data lines take 40 without a frame.
      if (header && columns[i] == 'P') {
        text += "_<" + pad_to(std::move(cell), 40) + ">_";
      } else {
        text += pad_to(std::move(cell), width);
      }
    }
    text += "\r\n";
  }
  PeopleExportFile file{.name = "UserCard_" + date + ".txt", .mime = "text/plain", .count = lines.size() - 1};
  std::size_t not_big5 = 0;
  if (format.encoding == "utf8") {
    file.body = std::move(text);
  } else {
    // Characters that Big5 lacks do not stop the export; their number goes into a note.
    auto encoded = text::big5_encode_replacing(text);
    file.body.assign(encoded.bytes.begin(), encoded.bytes.end());
    not_big5 = encoded.replaced;
  }
  if (changed > 0) file.notes.push_back(fmt::format(kChangedCellsNote, changed));
  if (cut > 0) file.notes.push_back(fmt::format(kCutCellsNote, cut));
  if (not_big5 > 0) file.notes.push_back(fmt::format(kNotBig5Note, not_big5));
  return file;
}

}  // namespace

std::expected<PeopleExportFile, std::string> export_people_range(db::Db& db, std::string_view type,
                                                                 std::uint32_t from, std::uint32_t to) {
  // Supplies the columns, headers, separator and encoding. Its own from and to are not used here,
  // as the range comes from the arguments.
  const Format format = load_people_format(db);
  if (from < 1 || from > 65535 || to < 1 || to > 65535 || from > to) return std::unexpected(std::string(kExportRangeText));
  const std::vector<char> columns = people_column_order(format.order);
  auto rows = read_export_rows(db, from, to);
  if (!rows) return std::unexpected(rows.error().display());

  Lines lines;
  auto& header = lines.emplace_back();
  // The header must be complete before the first row is added, because emplace_back below may move
  // the lines and invalidate this reference.
  for (const char code : columns) header.push_back(people_column_header(format.headers, code));
  for (const auto& row : *rows) {
    auto& line = lines.emplace_back();
    for (const char code : columns) line.push_back(cell_of(row, code));
  }
  const auto now = platform::local_now();
  const std::string date = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);

  if (type == "csv") {
    return PeopleExportFile{.name = "people_" + date + ".csv", .body = csv_body(lines), .mime = "text/csv", .count = rows->size()};
  }
  if (type == "xlsx") {
    auto body = workbook_body(lines, columns);
    if (!body) return std::unexpected(body.error());
    return PeopleExportFile{.name = "people_" + date + ".xlsx", .body = std::move(*body), .mime = std::string(xlsx::kXlsxMime),
                            .count = rows->size()};
  }
  // The text writer makes its own file record, because it also has notes to return.
  if (type == "txt") return text_file(lines, columns, format, date);
  return std::unexpected(std::string(kExportTypeText));
}

}  // namespace people_format
