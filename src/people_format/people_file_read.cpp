#include "people_format/people_file_read.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "people_format/people_export.h"
#include "people_format/people_file.h"
#include "text/big5.h"
#include "text/csv_cell.h"
#include "base/utf8.h"
#include "xlsx/reader.h"

namespace people_format {
namespace {

using people_import::CsvRow;
using people_import::CsvTable;

constexpr std::string_view kNoSheetText = "Excel 檔案裡找不到工作表";
constexpr std::string_view kNotTextText =
    "這個檔案不是文字檔，無法讀取；請選 Excel（.xlsx）、CSV 或 701 文字檔（.txt）的人員檔案";
constexpr std::string_view kStylesPart = "xl/styles.xml";

// Spreadsheets keep within the import table's own bounds before they become one.
constexpr xlsx::SheetLimits kSheetLimits{.max_rows = 1'048'576,
                                         .max_columns = people_import::kMaxRowCells,
                                         .limit_cell_text = false,
                                         .skip_empty_beyond = true,
                                         .max_cells = 2'000'000};

void add_cell(CsvRow& row, std::string_view cell) {
  row.text.append(cell);
  row.ends.push_back(static_cast<std::uint32_t>(row.text.size()));
  if (!base::trim_space(cell).empty()) row.blank = false;
}

// The rows before the first one with content are counted, not kept.
FileRows from_first_filled(CsvTable rows, std::size_t first_number, std::vector<std::vector<CellKind>> kinds = {}) {
  const std::size_t skipped = people_import::first_filled_row(rows);
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skipped));
  kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, kinds.size())));
  return FileRows{std::move(rows), first_number + skipped, std::move(kinds)};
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

// The text of a CSV or text file; a NUL is never part of one (the UTF-16 the decoder knows is
// decoded by then), so a file holding one is something else under a text file's name.
std::expected<std::string, std::string> file_text(std::string_view bytes) {
  std::string text = decode_people_text(bytes);
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string(kNotTextText));
  return text;
}

// A CSV file as the people export writes it: the apostrophe that kept a cell from being taken for
// a formula is not part of the value.
std::expected<FileRows, std::string> read_csv_file(std::string_view bytes) {
  auto text = file_text(bytes);
  if (!text) return std::unexpected(text.error());
  auto table = people_csv_rows(*text);
  if (!table) return std::unexpected(table.error());
  for (CsvRow& row : *table) {
    CsvRow plain;
    plain.text.reserve(row.text.size());
    for (std::size_t i = 0; i < row.size(); ++i) add_cell(plain, text::drop_csv_guard(row.cell(i)));
    row = std::move(plain);
  }
  return from_first_filled(std::move(*table), 1);
}

struct Workbook {
  std::vector<xlsx::XlsxPart> parts;
  std::vector<std::string> shared;
  std::vector<bool> date_styles;
  bool date1904 = false;
  std::string first_title;  // the name on the first sheet's tab
};

std::expected<Workbook, std::string> open_workbook(std::string_view bytes) {
  auto parts = xlsx::read_xlsx_parts(
      bytes, [](std::string_view name) { return xlsx::xlsx_part_wanted(name) || name == kStylesPart; });
  if (!parts) return std::unexpected(parts.error());
  Workbook book{std::move(*parts), {}, {}, false, {}};
  const auto text_of = [&](std::string_view name) -> std::optional<std::string> {
    const auto data = xlsx::find_xlsx_part(book.parts, name);
    if (!data) return std::nullopt;
    return xlsx::strip_xml_prefixes(base::utf8_lossy(*data));
  };
  if (const auto strings = text_of("xl/sharedStrings.xml")) book.shared = xlsx::read_shared_strings(*strings);
  if (const auto styles = text_of(kStylesPart)) book.date_styles = xlsx::read_date_styles(*styles);
  if (const auto workbook = text_of("xl/workbook.xml")) book.date1904 = xlsx::uses_1904_dates(*workbook);
  book.first_title = xlsx::first_sheet_title(book.parts).value_or("");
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

std::optional<std::string> first_sheet_part_name(const Workbook& book) {
  if (auto sheet = xlsx::first_sheet_part(book.parts)) return sheet;
  const auto sheets = worksheets_in_order(book);
  if (sheets.empty()) return std::nullopt;
  return sheets.front()->name;
}

// A cell as the sheet shows it: a date as the date, a text without the apostrophe the CSV export
// put in front of it when `drop_guard` (a CSV export saved again as a workbook keeps it as part of
// the text); and how the workbook holds it.
std::string shown_text(const xlsx::SheetCell& cell, const Workbook& book, bool drop_guard, CellKind& kind) {
  if (auto shown = xlsx::date_cell_text(cell, book.date_styles, book.date1904)) {
    kind = CellKind::date;
    return std::move(*shown);
  }
  const bool number = cell.cell_type != "s" && cell.cell_type != "inlineStr" && cell.cell_type != "str";
  const bool date_style = (cell.cell_type.empty() || cell.cell_type == "n") && cell.style < book.date_styles.size() &&
                          book.date_styles[cell.style];
  kind = cell.has_formula    ? CellKind::formula
         : cell.text.empty() ? CellKind::text
         : date_style        ? CellKind::no_date
         : number            ? CellKind::number
                             : CellKind::text;
  return std::string(drop_guard ? text::drop_csv_guard(cell.text) : std::string_view(cell.text));
}

// The header of the older client's text file as the text export writes it: cells padded to
// their widths, the address between "_<" and ">_".
bool text_export_header(const xlsx::SheetRow& first) {
  return std::any_of(first.cells.begin(), first.cells.end(), [](const xlsx::SheetCell& cell) {
    const std::string_view text = cell.text;
    return text.starts_with("_<") || (!base::trim_space(text).empty() && base::is_space(text.back()));
  });
}

// A leading apostrophe is the CSV export's guard only in a workbook saved from that export: the
// program's own workbook writes values as they are, and so does its text file.
bool holds_csv_guards(const Workbook& book, const std::vector<xlsx::SheetRow>& rows) {
  if (book.first_title == kPeopleSheetName) return false;
  return rows.empty() || !text_export_header(rows.front());
}

std::expected<FileRows, std::string> sheet_rows(const Workbook& book, std::string_view data) {
  auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(base::utf8_lossy(data)), book.shared, kSheetLimits);
  if (!rows) return std::unexpected(rows.error());
  const bool drop_guard = holds_csv_guards(book, *rows);
  // A spreadsheet writes no cell for an empty field, so a row ends at its last filled cell; every
  // row is read as wide as the first, or the conversion would take it for a row of the wrong format.
  const std::size_t width = rows->empty() ? 0 : rows->front().cells.size();
  std::string text;
  std::vector<std::vector<CellKind>> kinds;
  std::size_t number = rows->empty() ? 1 : rows->front().number;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    if (r > 0) {
      // Nor does it write an empty row; the rows after one keep the numbers the person sees.
      for (++number; number < (*rows)[r].number; ++number) text += '\n';
      text += '\n';
    }
    const std::size_t index = number - rows->front().number;
    const auto& cells = (*rows)[r].cells;
    for (std::size_t c = 0; c < std::max(width, cells.size()); ++c) {
      if (c > 0) text += ',';
      if (c >= cells.size()) continue;
      CellKind kind = CellKind::text;
      text += csv_cell_if_needed(shown_text(cells[c], book, drop_guard, kind));
      if (kind == CellKind::text) continue;
      if (kinds.size() <= index) kinds.resize(index + 1);
      if (kinds[index].size() <= c) kinds[index].resize(c + 1, CellKind::text);
      kinds[index][c] = kind;
    }
  }
  auto table = people_csv_rows(text);
  if (!table) return std::unexpected(table.error());
  return from_first_filled(std::move(*table), rows->empty() ? 1 : rows->front().number, std::move(kinds));
}

std::expected<FileRows, std::string> read_spreadsheet(std::string_view bytes) {
  auto book = open_workbook(bytes);
  if (!book) return std::unexpected(book.error());
  const std::optional<std::string> sheet = first_sheet_part_name(*book);
  const auto data = sheet ? xlsx::find_xlsx_part(book->parts, *sheet) : std::nullopt;
  if (!data) return std::unexpected(std::string(kNoSheetText));
  return sheet_rows(*book, *data);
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

// A data line's last column takes the rest of the line; a header line's takes its own width, and
// what stands beyond it is one more cell, a column the format does not have.
CsvRow cut_fixed(std::string_view line, const std::vector<char>& columns, bool header) {
  CsvRow row;
  const auto starts = char_starts(line);
  const std::size_t chars = starts.size() - 1;
  std::size_t at = 0, end = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PeopleColumn* column = people_column(columns[i]);
    const std::size_t width = column ? static_cast<std::size_t>(header ? column->header_width : column->width) : 0;
    const std::size_t begin = std::min(at, chars);
    end = i + 1 == columns.size() && !header ? chars : std::min(begin + width, chars);
    add_cell(row, line.substr(starts[begin], starts[end] - starts[begin]));
    at = end + 1;
  }
  if (header && !base::trim_space(line.substr(starts[end])).empty()) add_cell(row, line.substr(starts[end]));
  return row;
}

std::string_view first_word(std::string_view line) {
  line = base::trim_space(line);
  std::size_t end = 0;
  while (end < line.size() && !base::is_space(line[end])) ++end;
  return line.substr(0, end);
}

// Empty lines keep their places between lines with content, so that every line is named by its
// number in the file; they count toward the bound as a CSV file's do.
std::expected<FileRows, std::string> read_text_file(std::string_view bytes, const Format& format) {
  auto decoded = file_text(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  const char separator = separator_char(format.separator);
  const std::vector<char> columns = people_column_order(format.order);
  CsvTable rows;
  std::size_t leading = 0, waiting = 0, n = 0;
  for (auto piece : base::split(*decoded, '\n')) {
    ++n;
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (base::trim_space(piece).empty()) {
      ++(rows.empty() ? leading : waiting);
      continue;
    }
    if (rows.size() + waiting + 1 > people_import::kMaxTableRows)
      return std::unexpected(std::string(people_import::kTooManyPeopleText));
    for (; waiting > 0; --waiting) {
      CsvRow blank;
      add_cell(blank, {});
      rows.push_back(std::move(blank));
    }
    if (separator == ' ') {
      const bool header = rows.empty() && !columns.empty() &&
                          base::iequals_ascii(first_word(piece), people_column_header(format.headers, columns.front()));
      rows.push_back(cut_fixed(piece, columns, header));
    } else {
      CsvRow row;
      for (const auto cell : base::split(piece, separator)) add_cell(row, cell);
      rows.push_back(std::move(row));
    }
    if (rows.back().size() > people_import::kMaxRowCells) {
      return std::unexpected(fmt::format(people_import::kTooManyCellsText, n));
    }
  }
  return FileRows{std::move(rows), leading + 1, {}};
}

}  // namespace

FileKind file_kind(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  if (lower.ends_with(".xlsx")) return FileKind::spreadsheet;
  if (lower.ends_with(".txt")) return FileKind::text;
  return FileKind::csv;
}

std::optional<std::string> refuse_unreadable_file(std::string_view bytes) {
  if (const auto refusal = xlsx::compound_file_refusal(bytes)) return std::string(*refusal);
  return std::nullopt;
}

std::expected<FileRows, std::string> read_file_rows(std::string_view bytes, FileKind kind, const Format& format) {
  switch (kind) {
    case FileKind::spreadsheet: return read_spreadsheet(bytes);
    case FileKind::text: return read_text_file(bytes, format);
    case FileKind::csv: return read_csv_file(bytes);
  }
  return std::unexpected(std::string(kNoSheetText));
}

std::vector<CsvTable> other_sheets(std::string_view bytes) {
  std::vector<CsvTable> tables;
  auto book = open_workbook(bytes);
  if (!book) return tables;
  const std::optional<std::string> first = first_sheet_part_name(*book);
  for (const xlsx::XlsxPart* sheet : worksheets_in_order(*book)) {
    if (first && sheet->name == *first) continue;
    if (auto other = sheet_rows(*book, sheet->data)) tables.push_back(std::move(other->rows));
  }
  return tables;
}

std::string decode_people_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  return text::big5_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace people_format
