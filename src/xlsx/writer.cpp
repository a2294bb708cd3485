/*
 * Builds each package part as a string and hands the list to the ZIP writer. write_xlsx_workbook
 * makes one pass over the sheets, collecting their content types, relationships and workbook
 * entries while worksheet_xml renders their cells, then wraps the collected pieces in the fixed
 * parts. The parts find each other only by matching text: part names, relationship ids and style
 * indices must agree wherever they are repeated. Caller text reaches the XML through
 * append_xml_text, directly for cells and through escape_xml_text for sheet names and validation
 * formulas.
 */
#include "xlsx/writer.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "zip/zip.h"

namespace xlsx {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// Bound to the prefix r in the workbook part, where each sheet's r:id points at a relationship.
constexpr std::string_view kOfficeDocRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kWorksheetRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kStylesRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kWorkbookType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr std::string_view kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kRelsType = "application/vnd.openxmlformats-package.relationships+xml";

// Style indices into cellXfs: 1 the bold text header, 2 every other text cell.
constexpr std::string_view kHeaderStyle = "1";
// The column style in worksheet_xml spells this index out as style="2", so the two must change
// together, along with the order of cellXfs.
constexpr std::string_view kCellStyle = "2";
constexpr std::size_t kValidationLastRow = 1000;

// Appended in this order: fonts, fills, borders, cellStyleXfs, cellXfs, then the records a
// workbook normally carries after them: the default cell style "Normal" over cellStyleXfs 0 (a
// reader without it replaces the workbook's styles with its own), no differential formats and
// no table styles.
constexpr std::string_view kStylesBody =
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border/></borders>)"
    R"(<cellStyleXfs count="1"><xf/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf/><xf fontId="1" numFmtId="49" applyFont="1" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="49" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/><tableStyles count="0"/>)";

// The text escaped for XML onto `out`; runs that need no change are copied at once.
void append_xml_text(std::string& out, std::string_view text) {
  // `run` marks the start of the bytes not yet copied. For "a&b" the loop copies "a", adds "&amp;"
  // and moves `run` to "b", which the append after the loop copies.
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    // Unsigned, so UTF-8 bytes from 0x80 up count as plain; as negative chars they would fall
    // below 0x20 and be dropped.
    const auto u = static_cast<unsigned char>(*p);
    const bool plain = u >= 0x20 ? (u != '&' && u != '<' && u != '>' && u != '"') : (u == '\t' || u == '\n' || u == '\r');
    if (plain) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    switch (u) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // XML 1.0 cannot carry the other control characters; UTF-8 continuation bytes are >= 0x80.
      default: break;
    }
    // Skips the byte just replaced. A dropped control character takes the same path with nothing
    // added in its place.
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(p - run));
}

// The element order is fixed by the spreadsheet schema: sheetViews, cols, sheetData,
// dataValidations. Optional blocks are left out when they have no content, because an empty cols
// or dataValidations element is not valid there.
std::string worksheet_xml(const XlsxSheet& sheet) {
  std::string x(kDeclaration);
  x += fmt::format(R"(<worksheet xmlns="{}">)", kMainNs);
  // A header row beyond the last row freezes nothing. For header_row 0 the split is 1 and the
  // scrolling part starts at A2; for header_row 2 they are 3 and A4.
  if (sheet.header_row < sheet.rows.size())
    x += fmt::format(
        R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="{}" topLeftCell="A{}" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)",
        sheet.header_row + 1, sheet.header_row + 2);
  if (!sheet.column_widths.empty()) {
    x += "<cols>";
    // Each width gets its own col element with 1-based min and max. The style puts the text format
    // on the whole column, so cells left unwritten still take typed values as text.
    for (std::size_t i = 0; i < sheet.column_widths.size(); ++i)
      x += fmt::format(R"(<col min="{0}" max="{0}" width="{1:.1f}" style="2" customWidth="1"/>)", i + 1,
                       sheet.column_widths[i]);
    x += "</cols>";
  }
  x += "<sheetData>";
  // Sheets of a hundred thousand rows are written here: each column's letters are made once and
  // every piece is appended in place.
  std::vector<std::string> letters;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    // 24 characters hold any 64-bit row number, which has at most 20 digits. `row_number` is a
    // view into this buffer, so it lasts for this row only.
    char number[24];
    const std::string_view row_number(number, static_cast<std::size_t>(
                                                  std::to_chars(number, number + sizeof number, r + 1).ptr - number));
    x.append(R"(<row r=")").append(row_number).append(R"(">)");
    const std::string_view style = r == sheet.header_row ? kHeaderStyle : kCellStyle;
    const auto& cells = sheet.rows[r];
    for (std::size_t k = 0; k < cells.size(); ++k) {
      // Skipping a cell does not shift its neighbours, since each written cell names its own
      // position. A row whose cells are all empty still gets its row element.
      if (cells[k].empty()) continue;
      while (letters.size() <= k) letters.push_back(column_letters(letters.size()));
      // The reference joins letters and row: `r` 4 and `k` 27 give AB5. The text sits in the cell
      // itself, so no shared strings part is needed.
      x.append(R"(<c r=")").append(letters[k]).append(row_number).append(R"(" t="inlineStr" s=")").append(style);
      // Without xml:space a reader may trim leading and trailing blanks from the text.
      x.append(R"("><is><t xml:space="preserve">)");
      append_xml_text(x, cells[k]);
      x.append("</t></is></c>");
    }
    x.append("</row>");
  }
  x += "</sheetData>";
  if (!sheet.validations.empty()) {
    x += fmt::format(R"(<dataValidations count="{}">)", sheet.validations.size());
    for (const ListValidation& v : sheet.validations) {
      // Column 1 becomes "B", which makes the range B2:B1000 whatever the header row or the number
      // of rows.
      const std::string col = column_letters(v.column);
      x += fmt::format(
          R"(<dataValidation type="list" allowBlank="1" showErrorMessage="1" sqref="{0}2:{0}{1}"><formula1>)", col,
          kValidationLastRow);
      x += escape_xml_text(v.formula);
      x += "</formula1></dataValidation>";
    }
    x += "</dataValidations>";
  }
  x += "</worksheet>";
  return x;
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text);
  return out;
}

// Letters work like digits without a zero, so each step to the left takes one off after dividing.
// Index 28 gives 28 % 26 = 2, "C", then 28 / 26 - 1 = 0, "A"; the letters come out last first and
// are reversed to "AC".
std::string column_letters(std::size_t index) {
  std::string letters;
  for (;;) {
    letters += static_cast<char>('A' + index % 26);
    if (index < 26) break;
    index = index / 26 - 1;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

std::expected<std::string, std::string> write_xlsx_workbook(const std::vector<XlsxSheet>& sheets) {
  std::string overrides, workbook_rels, sheet_entries;
  std::vector<std::string> worksheets;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number serves as file name, sheetId and relationship id, which keeps the three lists in
    // step.
    const std::size_t n = i + 1;
    overrides += fmt::format(R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="{}"/>)", n, kWorksheetType);
    workbook_rels += fmt::format(R"(<Relationship Id="rId{0}" Type="{1}" Target="worksheets/sheet{0}.xml"/>)", n,
                                 kWorksheetRel);
    sheet_entries += fmt::format(R"(<sheet name="{}" sheetId="{}"{} r:id="rId{}"/>)", escape_xml_text(sheets[i].name),
                                 n, sheets[i].hidden ? R"( state="hidden")" : "", n);
    worksheets.push_back(worksheet_xml(sheets[i]));
  }
  // Styles take the first id after the sheets: with two sheets, rId1 and rId2 are theirs and this
  // is rId3. A fixed id would clash with a sheet's.
  workbook_rels += fmt::format(R"(<Relationship Id="rId{}" Type="{}" Target="styles.xml"/>)", sheets.size() + 1,
                               kStylesRel);

  const std::string decl(kDeclaration);
  std::vector<zip::ZipEntry> parts;
  // The xml default is only a generic type, so the workbook, the styles and every worksheet need
  // an Override naming their real one.
  parts.push_back({"[Content_Types].xml",
                   decl + fmt::format(R"(<Types xmlns="{}"><Default Extension="rels" ContentType="{}"/>)"
                                      R"(<Default Extension="xml" ContentType="application/xml"/>)"
                                      R"(<Override PartName="/xl/workbook.xml" ContentType="{}"/>)"
                                      R"(<Override PartName="/xl/styles.xml" ContentType="{}"/>{}</Types>)",
                                      kTypesNs, kRelsType, kWorkbookType, kStylesType, overrides)});
  // A reader starts here: this part leads to the workbook, whose own relationships lead to the
  // sheets and styles.
  parts.push_back({"_rels/.rels", decl + fmt::format(R"(<Relationships xmlns="{}"><Relationship Id="rId1" Type="{}" )"
                                                     R"(Target="xl/workbook.xml"/></Relationships>)",
                                                     kRelsNs, kOfficeDocumentRel)});
  parts.push_back({"xl/workbook.xml", decl + fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}"><sheets>{}</sheets></workbook>)",
                                                         kMainNs, kOfficeDocRelNs, sheet_entries)});
  parts.push_back({"xl/_rels/workbook.xml.rels",
                   decl + fmt::format(R"(<Relationships xmlns="{}">{}</Relationships>)", kRelsNs, workbook_rels)});
  parts.push_back({"xl/styles.xml", decl + fmt::format(R"(<styleSheet xmlns="{}">{}</styleSheet>)", kMainNs, kStylesBody)});
  // The names must match the Override and Target texts built above. The strings are moved because
  // a large sheet's XML would otherwise be held twice.
  for (std::size_t i = 0; i < worksheets.size(); ++i)
    parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), std::move(worksheets[i])});
  return zip::write_zip_archive(parts);
}

}  // namespace xlsx
