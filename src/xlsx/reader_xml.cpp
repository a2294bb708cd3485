// The text half of the reader: forward scans over the XML that spreadsheet programs write, with
// no general XML parser. Malformed input ends a scan early instead of failing, except where a
// caller's limit or an unfinished row is at stake.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <fmt/core.h>

#include "base/parse.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "xlsx/reader.h"

namespace xlsx {
namespace {

constexpr std::size_t kMaxCellTextBytes = 4096;
constexpr std::string_view kRowBeyondColumnsText = "第 {} 列超出範本欄位範圍";
constexpr std::string_view kRowCellTooLongText = "第 {} 列有過長的欄位";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A tag whose text, trimmed at the end, ends with "/".
bool self_closing(std::string_view tag) {
  while (!tag.empty() && is_xml_space(tag.back())) tag.remove_suffix(1);
  return tag.ends_with('/');
}

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_code_point(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return value;
}

// The tag text from `at` (its "<") up to but not including its ">"; none when there is no ">".
std::optional<std::string_view> tag_at(std::string_view xml, std::size_t at, std::size_t& after) {
  const std::size_t close = xml.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  after = close + 1;
  return xml.substr(at, close - at);
}

// The element's tag is exactly `<name` or begins with `<name ` (a longer name is another element).
bool names_element(std::string_view tag, std::string_view open) {
  return tag == open || (tag.size() > open.size() && tag.starts_with(open) && tag[open.size()] == ' ');
}

std::string remove_phonetic_runs(std::string_view fragment) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t start = fragment.find("<rPh", at);
    while (start != std::string_view::npos) {
      const std::size_t next = start + 4;
      if (next < fragment.size() &&
          (fragment[next] == '/' || fragment[next] == '>' || is_xml_space(fragment[next]))) {
        break;
      }
      start = fragment.find("<rPh", next);
    }
    if (start == std::string_view::npos) {
      out.append(fragment.substr(at));
      return out;
    }
    out.append(fragment.substr(at, start - at));
    const std::size_t close = fragment.find('>', start);
    if (close == std::string_view::npos) return out;
    if (self_closing(fragment.substr(start, close - start))) {
      at = close + 1;
      continue;
    }
    const std::size_t end = fragment.find("</rPh>", close + 1);
    if (end == std::string_view::npos) return out;
    at = end + 6;
  }
}

std::optional<std::size_t> column_of_reference(std::string_view reference) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (const char c : reference) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') break;
    if (column > (SIZE_MAX - 26) / 26) return std::nullopt;
    column = column * 26 + static_cast<std::size_t>(upper - 'A' + 1);
    ++letters;
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

bool has_formula_element(std::string_view content) {
  for (std::size_t at = content.find("<f"); at != std::string_view::npos; at = content.find("<f", at + 2)) {
    if (at + 2 >= content.size()) return false;
    const char next = content[at + 2];
    if (next == '>' || next == ' ' || next == '/' || next == '\t' || next == '\n' || next == '\r') return true;
  }
  return false;
}

std::string cell_display_text(std::string_view type, std::string_view content, const std::vector<std::string>& shared) {
  std::string value;
  if (const std::size_t open = content.find("<v>"); open != std::string_view::npos) {
    if (const std::size_t close = content.find("</v>", open + 3); close != std::string_view::npos) {
      value = decode_xml_entities(content.substr(open + 3, close - open - 3));
    }
  }
  if (type == "s") {
    const auto index = read_unsigned(value);
    return index && *index < shared.size() ? shared[*index] : std::string();
  }
  if (type == "inlineStr") return rich_text_content(content);
  if (type == "b") return value == "1" ? "TRUE" : "FALSE";
  return value;
}

// The built-in number formats that show a date: the common ones and those the East Asian
// versions of the spreadsheet programs number for their dates (their times left out).
bool builtin_date_format(std::uint64_t id) {
  return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || id == 50 || id == 51 ||
         id == 54 || id == 57 || id == 58;
}

// A format code that shows a day, a month with them, or a year: the first section's letters
// outside quoted text, escaped characters and bracketed parts ("[$-404]", "[Red]", "[h]").
bool date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') return false;
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (base::iequals_ascii(code.substr(i, 7), "general")) {
      i += 6;
    } else if (c == 'd' || c == 'D' || c == 'y' || c == 'Y' || c == 'g' || c == 'G') {
      return true;
    } else if ((c == 'e' || c == 'E') && !(i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-'))) {
      return true;  // the era year of the Taiwanese and Japanese formats; E+ is a power of ten
    }
  }
  return false;
}

// Each element `<name ...>` or `<name .../>` of `xml` in turn.
template <class F>
void each_element(std::string_view xml, std::string_view open, F&& visit) {
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + open.size())) {
    std::size_t after = 0;
    const auto tag = tag_at(xml, at, after);
    if (!tag) return;
    const std::string_view name = *tag;
    if (names_element(name, open) || (name.size() > open.size() && name.starts_with(open) &&
                                      (is_xml_space(name[open.size()]) || name[open.size()] == '/')))
      visit(name);
  }
}

std::string two_digits_time(long seconds) {
  const long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  return s == 0 ? fmt::format(" {:02}:{:02}", h, m) : fmt::format(" {:02}:{:02}:{:02}", h, m, s);
}

}  // namespace

std::vector<bool> read_date_styles(std::string_view styles_xml) {
  std::vector<std::pair<std::uint64_t, bool>> custom;  // (id, shows a date)
  each_element(styles_xml, "<numFmt", [&](std::string_view tag) {
    const auto id = xml_attribute(tag, "numFmtId");
    const auto code = xml_attribute(tag, "formatCode");
    if (id && code)
      if (const auto n = read_unsigned(*id)) custom.emplace_back(*n, date_format_code(decode_xml_entities(*code)));
  });
  std::vector<bool> dates;
  const std::size_t open = styles_xml.find("<cellXfs");
  if (open == std::string_view::npos) return dates;
  const std::size_t close = styles_xml.find("</cellXfs>", open);
  const std::string_view formats = styles_xml.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
  each_element(formats, "<xf", [&](std::string_view tag) {
    const auto id = read_unsigned(xml_attribute(tag, "numFmtId").value_or("0")).value_or(0);
    const auto own = std::find_if(custom.begin(), custom.end(), [&](const auto& c) { return c.first == id; });
    dates.push_back(own != custom.end() ? own->second : builtin_date_format(id));
  });
  return dates;
}

bool uses_1904_dates(std::string_view workbook_xml) {
  bool flag = false;
  each_element(workbook_xml, "<workbookPr", [&](std::string_view tag) {
    const auto value = xml_attribute(tag, "date1904");
    flag = value && (*value == "1" || *value == "true");
  });
  return flag;
}

std::optional<std::string> date_cell_text(const SheetCell& cell, const std::vector<bool>& date_styles, bool date1904) {
  using namespace std::chrono;
  if (cell.cell_type == "d") {
    // An ISO 8601 date, with or without its time.
    const std::string_view text = cell.text;
    const auto date = base::parse_iso_date(text.substr(0, 10));
    if (!date) return std::nullopt;
    std::string out = base::format_date(*date);
    if (text.size() >= 16 && text[10] == 'T' && text.substr(11, 5) != "00:00") out += " " + std::string(text.substr(11, 5));
    return out;
  }
  if (!cell.cell_type.empty() && cell.cell_type != "n") return std::nullopt;
  if (cell.style >= date_styles.size() || !date_styles[cell.style]) return std::nullopt;
  const auto number = base::parse_f64(cell.text);
  // The 1900 system counts a 29 February 1900 that never was, so its days before March are not
  // the dates they show; 2958465 is 9999-12-31.
  const double first = date1904 ? 0 : 61;
  if (!number || !std::isfinite(*number) || *number < first || *number >= 2958466) return std::nullopt;
  const double whole = std::floor(*number);
  long seconds = std::lround((*number - whole) * 86400.0);
  long day = static_cast<long>(whole);
  if (seconds >= 86400) ++day, seconds -= 86400;
  const sys_days epoch = date1904 ? sys_days{year{1904} / January / 1} : sys_days{year{1899} / December / 30};
  std::string out = base::format_date(year_month_day{epoch + days{day}});
  if (seconds > 0) out += two_digits_time(seconds);
  return out;
}

std::string strip_xml_prefixes(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t lt = xml.find('<', at);
    if (lt == std::string_view::npos) {
      out.append(xml.substr(at));
      break;
    }
    out.append(xml.substr(at, lt - at + 1));
    std::size_t name_at = lt + 1;
    if (name_at < xml.size() && xml[name_at] == '/') {
      out += '/';
      ++name_at;
    }
    std::size_t name_end = name_at;
    while (name_end < xml.size() && !is_xml_space(xml[name_end]) && xml[name_end] != '>' && xml[name_end] != '/') {
      ++name_end;
    }
    std::string_view name = xml.substr(name_at, name_end - name_at);
    const bool declaration = !name.empty() && (name.front() == '?' || name.front() == '!');
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos && !declaration) {
      name.remove_prefix(colon + 1);
    }
    out.append(name);
    at = name_end;
  }
  return out;
}

std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name) {
  std::string needle;
  needle.reserve(name.size() + 3);
  needle += ' ';
  needle += name;
  needle += "=\"";
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

std::string decode_xml_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(text.substr(amp));
      return out;
    }
    const std::string_view entity = text.substr(amp + 1, semi - amp - 1);
    std::optional<std::uint32_t> code;
    if (entity == "amp") {
      code = '&';
    } else if (entity == "lt") {
      code = '<';
    } else if (entity == "gt") {
      code = '>';
    } else if (entity == "quot") {
      code = '"';
    } else if (entity == "apos") {
      code = '\'';
    } else if (entity.starts_with("#x")) {
      code = read_code_point(entity.substr(2), 16);
    } else if (entity.starts_with('#')) {
      code = read_code_point(entity.substr(1), 10);
    }
    if (code) {
      base::append_utf8(out, *code);
    } else {
      out.append(text.substr(amp, semi - amp + 1));
    }
    at = semi + 1;
  }
}

std::string rich_text_content(std::string_view fragment) {
  std::string stripped;
  if (fragment.find("<rPh") != std::string_view::npos) {
    stripped = remove_phonetic_runs(fragment);
    fragment = stripped;
  }
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t start = fragment.find("<t", at);
    while (start != std::string_view::npos) {
      const std::size_t next = start + 2;
      if (next < fragment.size() && (fragment[next] == '>' || fragment[next] == ' ')) break;
      start = fragment.find("<t", next);
    }
    if (start == std::string_view::npos) return out;
    std::size_t after = 0;
    const auto tag = tag_at(fragment, start, after);
    if (!tag) return out;
    if (self_closing(*tag)) {
      at = after;
      continue;
    }
    const std::size_t end = fragment.find("</t>", after);
    if (end == std::string_view::npos) return out;
    out += decode_xml_entities(fragment.substr(after, end - after));
    at = end + 4;
  }
}

std::vector<std::string> read_shared_strings(std::string_view xml) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = xml.find("<si", at);
    if (start == std::string_view::npos) return items;
    const std::size_t next = start + 3;
    if (next >= xml.size() || !(xml[next] == '/' || xml[next] == '>' || is_xml_space(xml[next]))) {
      at = next;
      continue;
    }
    std::size_t after = 0;
    const auto tag = tag_at(xml, start, after);
    if (!tag) return items;
    if (self_closing(*tag)) {
      items.emplace_back();
      at = after;
      continue;
    }
    const std::size_t end = xml.find("</si>", after);
    if (end == std::string_view::npos) return items;
    items.push_back(rich_text_content(xml.substr(after, end - after)));
    at = end + 5;
  }
}

namespace {

// The tag of the workbook's first `sheet` element (not `sheets`), hidden or not.
std::optional<std::string_view> first_sheet_tag(std::string_view book) {
  std::size_t sheet = book.find("<sheet");
  while (sheet != std::string::npos && !(sheet + 6 < book.size() && is_xml_space(book[sheet + 6]))) {
    sheet = book.find("<sheet", sheet + 6);
  }
  if (sheet == std::string::npos) return std::nullopt;
  std::size_t after = 0;
  return tag_at(book, sheet, after);
}

}  // namespace

std::optional<std::string> first_sheet_title(const std::vector<XlsxPart>& parts) {
  const auto workbook = find_xlsx_part(parts, "xl/workbook.xml");
  if (!workbook) return std::nullopt;
  const std::string book = strip_xml_prefixes(*workbook);
  const auto sheet_tag = first_sheet_tag(book);
  const auto name = sheet_tag ? xml_attribute(*sheet_tag, "name") : std::nullopt;
  if (!name) return std::nullopt;
  return decode_xml_entities(*name);
}

std::optional<std::string> first_sheet_part(const std::vector<XlsxPart>& parts) {
  const auto workbook = find_xlsx_part(parts, "xl/workbook.xml");
  const auto relationships = find_xlsx_part(parts, "xl/_rels/workbook.xml.rels");
  if (!workbook || !relationships) return std::nullopt;

  const std::string book = strip_xml_prefixes(*workbook);
  const auto sheet_tag = first_sheet_tag(book);
  if (!sheet_tag) return std::nullopt;
  auto id = xml_attribute(*sheet_tag, "r:id");
  if (!id) id = xml_attribute(*sheet_tag, "id");
  if (!id) return std::nullopt;

  const std::string rels = strip_xml_prefixes(*relationships);
  std::optional<std::string_view> target;
  for (std::size_t at = rels.find("<Relationship"); at != std::string::npos; at = rels.find("<Relationship", at + 13)) {
    if (!(at + 13 < rels.size() && is_xml_space(rels[at + 13]))) continue;
    std::size_t tag_end = 0;
    const auto tag = tag_at(rels, at, tag_end);
    if (!tag) continue;
    if (xml_attribute(*tag, "Id") != id) continue;
    target = xml_attribute(*tag, "Target");
    if (!target) return std::nullopt;
    break;
  }
  if (!target) return std::nullopt;

  std::string path(*target);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  for (const auto& segment : base::split(path, '/')) {
    if (segment == "..") return std::nullopt;
  }
  std::string_view rest = path;
  const bool absolute = rest.starts_with('/');
  if (absolute) rest.remove_prefix(1);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  std::string name = absolute || rest.starts_with("xl/") ? std::string(rest) : "xl/" + std::string(rest);
  if (!find_xlsx_part(parts, name)) return std::nullopt;
  return name;
}

std::expected<std::vector<SheetRow>, std::string> read_sheet_rows(std::string_view xml,
                                                                  const std::vector<std::string>& shared_strings,
                                                                  const SheetLimits& limits) {
  std::vector<SheetRow> rows;
  std::size_t total_cells = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = xml.find("<row", at);
    if (start == std::string_view::npos) return rows;
    std::size_t content_at = 0;
    const auto tag = tag_at(xml, start, content_at);
    if (!tag) return rows;
    if (!names_element(*tag, "<row") || self_closing(*tag)) {
      at = content_at;
      continue;
    }
    const std::size_t row_end = xml.find("</row>", content_at);
    if (row_end == std::string_view::npos) return std::unexpected(std::string(kUnfinishedRowText));
    SheetRow row;
    const auto r = xml_attribute(*tag, "r");
    const auto number = r ? read_unsigned(*r) : std::nullopt;
    row.number = number ? static_cast<std::size_t>(*number) : rows.size() + 1;
    if (rows.size() >= limits.max_rows) return std::unexpected(std::string(kTooManyRowsText));

    const std::string_view content = xml.substr(content_at, row_end - content_at);
    std::size_t cell_at = 0;
    while (true) {
      const std::size_t cell_start = content.find("<c", cell_at);
      if (cell_start == std::string_view::npos) break;
      std::size_t cell_content_at = 0;
      const auto cell_tag = tag_at(content, cell_start, cell_content_at);
      if (!cell_tag) break;
      if (!names_element(*cell_tag, "<c")) {
        cell_at = cell_content_at;
        continue;
      }
      std::string_view cell_content;
      std::size_t next = cell_content_at;
      if (!self_closing(*cell_tag)) {
        const std::size_t cell_end = content.find("</c>", cell_content_at);
        const std::size_t stop = cell_end == std::string_view::npos ? content.size() : cell_end;
        cell_content = content.substr(cell_content_at, stop - cell_content_at);
        next = cell_end == std::string_view::npos ? content.size() : cell_end + 4;
      }
      const auto reference = xml_attribute(*cell_tag, "r");
      const auto referenced = reference ? column_of_reference(*reference) : std::nullopt;
      const std::size_t column = referenced ? *referenced : row.cells.size();
      SheetCell cell;
      cell.cell_type = std::string(xml_attribute(*cell_tag, "t").value_or(""));
      if (const auto style = xml_attribute(*cell_tag, "s"); style)
        cell.style = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_unsigned(*style).value_or(0), UINT32_MAX));
      cell.text = cell_display_text(cell.cell_type, cell_content, shared_strings);
      if (column >= limits.max_columns) {
        if (limits.skip_empty_beyond && cell.text.empty()) {
          cell_at = next;
          continue;
        }
        return std::unexpected(fmt::format(kRowBeyondColumnsText, row.number));
      }
      if (limits.limit_cell_text && cell.text.size() > kMaxCellTextBytes) {
        return std::unexpected(fmt::format(kRowCellTooLongText, row.number));
      }
      cell.has_formula = has_formula_element(cell_content);
      if (column >= row.cells.size()) {
        total_cells += column + 1 - row.cells.size();
        if (limits.max_cells != 0 && total_cells > limits.max_cells) {
          return std::unexpected(std::string(kTooManySheetCellsText));
        }
        row.cells.resize(column);
        row.cells.push_back(std::move(cell));
      } else {
        row.cells[column] = std::move(cell);
      }
      cell_at = next;
    }
    rows.push_back(std::move(row));
    at = row_end + 6;
  }
}

}  // namespace xlsx
