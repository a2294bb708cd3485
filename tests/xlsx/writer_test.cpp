/*
 * Builds small workbooks with the writer and checks the bytes at three distances. Most tests
 * unpack the archive with zip_test, which verifies the container on the way, and look for exact
 * pieces of XML in one part. Two more hand the finished file to outside programs, Python's
 * standard library and openpyxl, and are skipped where those are not installed. The text helpers
 * for escaping, column letters and base64 are tested on their own.
 */
#include "xlsx/writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/outside_python.h"
#include "support/temp_dir.h"

#include "xlsx/base64.h"
#include "xlsx/python_reader.h"
#include "zip/zip_reader.h"

namespace {

using xlsx::XlsxSheet;

// A missing part fails the test inside entry_data and yields an empty string, so later searches in
// it find nothing.
std::string part(const std::string& book, std::string_view name) {
  return zip_test::entry_data(zip_test::read_archive(book), name);
}
// The sheet is alone in its book, so it is always sheet1.xml.
std::string sheet_xml(const XlsxSheet& s) { return part(xlsx::write_xlsx_workbook({s}).value(), "xl/worksheets/sheet1.xml"); }
// The search is byte for byte, which means that the tests also pin attribute order and spacing.
bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

TEST(XlsxText, EscapingKeepsApostropheAndLineBreaksAndDropsOtherControls) {
  EXPECT_EQ(xlsx::escape_xml_text("a<b & \"c\" 'd'"), "a&lt;b &amp; &quot;c&quot; 'd'");
  // The length 8 is the number of characters after the escapes are read. Only the byte 01
  // disappears; tab, line feed, carriage return and DEL stay.
  EXPECT_EQ(xlsx::escape_xml_text(std::string("x\x01y\tz\n\r\x7f", 8)), "xy\tz\n\r\x7f");
  EXPECT_EQ(xlsx::escape_xml_text("進出紀錄"), "進出紀錄");
}

// The index starts at zero and there is no zero digit: after Z at 25 comes AA at 26, and the
// two-letter names end with ZZ at 26 + 676 - 1 = 701.
TEST(XlsxText, ColumnLettersAreBijectiveBase26) {
  struct Case {
    std::size_t index;
    const char* letters;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& c : cases) EXPECT_EQ(xlsx::column_letters(c.index), c.letters) << c.index;
}

TEST(XlsxWorkbook, PartsComeInTheFixedOrderAndEveryPartStartsWithTheDeclaration) {
  auto entries = zip_test::read_archive(xlsx::write_xlsx_workbook({{.name = "A"}, {.name = "B"}}).value());
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    // The closing < in the pattern demands that the root element follows the declaration directly,
    // with no line break.
    EXPECT_TRUE(e.data.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)")) << e.name;
    EXPECT_FALSE(contains(e.data, ">\n<") || contains(e.data, "> <")) << e.name;
  }
  // Sheets come last, numbered from 1 in the order they were given.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                                             "xl/worksheets/sheet2.xml"}));
}

// Sheets take rId1 to rIdN and the styles part rIdN+1, here rId3 for two sheets, so adding a sheet
// moves the styles id.
TEST(XlsxWorkbook, HiddenSecondSheetIsListedHiddenAndStylesTakeTheNextRelationship) {
  const std::string book = xlsx::write_xlsx_workbook({{.name = "人員"}, {.name = "選項", .hidden = true}}).value();
  EXPECT_TRUE(contains(part(book, "xl/workbook.xml"),
                       R"(<sheets><sheet name="人員" sheetId="1" r:id="rId1"/><sheet name="選項" sheetId="2" state="hidden" r:id="rId2"/></sheets>)"));
  const std::string rels = part(book, "xl/_rels/workbook.xml.rels");
  EXPECT_TRUE(contains(rels, R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"));
  EXPECT_TRUE(contains(part(book, "[Content_Types].xml"), R"(<Override PartName="/xl/worksheets/sheet2.xml")"));
}

// The default header row would freeze a pane if there were a first row; without rows the whole
// sheetViews element is left out.
TEST(XlsxSheetXml, EmptySheetHasEmptySheetDataAndNoFrozenPane) {
  const std::string x = sheet_xml({.name = "s"});
  EXPECT_TRUE(contains(x, "<sheetData></sheetData>"));
  EXPECT_FALSE(contains(x, "sheetViews"));
  EXPECT_FALSE(contains(x, "<cols>"));
  EXPECT_FALSE(contains(x, "dataValidations"));
}

TEST(XlsxSheetXml, CellsKeepTheirColumnsAcrossEmptyTextsAndEmptyRowsStay) {
  // An empty text writes no cell, so C1 must carry its own reference to stay in the third column.
  // The row of two empty texts still writes its row element, which keeps x in row 3. Style 1 is
  // the header's, style 2 the data's.
  const std::string x = sheet_xml({.name = "s", .rows = {{"a", "", "c"}, {"", ""}, {"x"}}, .header_row = 0});
  EXPECT_TRUE(contains(x, R"(<row r="1"><c r="A1" t="inlineStr" s="1"><is><t xml:space="preserve">a</t></is></c>)"
                          R"(<c r="C1" t="inlineStr" s="1"><is><t xml:space="preserve">c</t></is></c></row>)"
                          R"(<row r="2"></row><row r="3"><c r="A3" t="inlineStr" s="2">)"));
  EXPECT_TRUE(contains(x, R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"));
}

TEST(XlsxSheetXml, WidthsHaveOneDecimalAndValidationsAlwaysCoverRowsTwoToThousand) {
  // Validations name their column by zero-based index, so 27 gives AB. Their range runs to row
  // 1000 although this sheet has only two rows, and quotes and brackets in the formula are
  // escaped.
  const std::string x = sheet_xml({.name = "s",
                                   .rows = {{"h"}, {"v"}},
                                   .validations = {{0, "選項!$A$2:$A$5"}, {27, "\"a<b\""}},
                                   .column_widths = {10, 12.5f, 42}});
  EXPECT_TRUE(contains(x, R"(<cols><col min="1" max="1" width="10.0" style="2" customWidth="1"/>)"
                          R"(<col min="2" max="2" width="12.5" style="2" customWidth="1"/>)"
                          R"(<col min="3" max="3" width="42.0" style="2" customWidth="1"/></cols>)"));
  EXPECT_TRUE(contains(x, R"(<dataValidations count="2"><dataValidation type="list" allowBlank="1" showErrorMessage="1" )"
                          R"(sqref="A2:A1000"><formula1>選項!$A$2:$A$5</formula1></dataValidation>)"));
  EXPECT_TRUE(contains(x, R"(sqref="AB2:AB1000"><formula1>&quot;a&lt;b&quot;</formula1>)"));
  // Order inside the worksheet: views, cols, data, validations.
  EXPECT_LT(x.find("<sheetViews>"), x.find("<cols>"));
  // The worksheet schema fixes this order. If the left-hand element were missing, find would
  // return npos, the largest value, and the comparison would fail.
  EXPECT_LT(x.find("</cols>"), x.find("<sheetData>"));
  EXPECT_LT(x.find("</sheetData>"), x.find("<dataValidations"));
}

TEST(XlsxSheetXml, HeaderRowBelowACaptionFreezesBothRows) {
  const std::string x = sheet_xml({.name = "s", .rows = {{"caption"}, {"h1", "h2"}, {"d"}}, .header_row = 1});
  // header_row is zero-based, so index 1 freezes 1 + 1 = 2 rows and scrolling starts at A3.
  EXPECT_TRUE(contains(x, R"(<pane ySplit="2" topLeftCell="A3" activePane="bottomLeft" state="frozen"/>)"));
  // The caption above the header gets the data style; only the header row itself gets style 1.
  EXPECT_TRUE(contains(x, R"(<c r="A1" t="inlineStr" s="2">)"));
  EXPECT_TRUE(contains(x, R"(<c r="B2" t="inlineStr" s="1">)"));
  // A header index past the last row freezes nothing.
  EXPECT_FALSE(contains(sheet_xml({.name = "s", .rows = {{"a"}}, .header_row = 1}), "sheetViews"));
}

TEST(XlsxWorkbook, SameInputGivesIdenticalBytes) {
  const XlsxSheet s{.name = "s", .rows = {{"a", "b"}, {"1", "2"}}, .column_widths = {8}};
  // Compares whole archives, including ZIP headers, so a field that changed between two calls
  // would show up here.
  EXPECT_EQ(xlsx::write_xlsx_workbook({s}).value(), xlsx::write_xlsx_workbook({s}).value());
}

TEST(XlsxWorkbook, PythonOpensTheWorkbookAndReadsTheCellsBack) {
  if (!xlsx_test::python_available()) GTEST_SKIP() << "python3 is not installed";
  const XlsxSheet s{.name = "進出紀錄",
                    .rows = {{"標題 <1> & \"2\""}, {"流水號", "日期"}, {"0001", "2025-03-01"}, {std::string("a\x02z"), "x\ty"}},
                    .column_widths = {8, 12},
                    .header_row = 1};
  // The second sheet has no rows at all and must still open.
  auto v = xlsx_test::read_with_python(xlsx::write_xlsx_workbook({s, {.name = "隱藏", .hidden = true}}).value());
  ASSERT_TRUE(v) << "Python could not read the workbook";
  const auto& sheets = v->find("sheets")->array;
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].find("name")->text, "進出紀錄");
  EXPECT_EQ(sheets[1].find("state")->text, "hidden");
  const auto* pane = v->find("pane");
  ASSERT_TRUE(pane && pane->is_object());
  // XML attributes reach the JSON as strings, so the number is compared as text.
  EXPECT_EQ(pane->find("ySplit")->text, "2");
  EXPECT_EQ(pane->find("topLeftCell")->text, "A3");
  EXPECT_EQ(pane->find("state")->text, "frozen");
  const auto* cells = v->find("cells");
  EXPECT_EQ(cells->find("A1")->find("text")->text, "標題 <1> & \"2\"");
  EXPECT_EQ(cells->find("A3")->find("text")->text, "0001");
  EXPECT_EQ(cells->find("A3")->find("s")->text, "2");
  EXPECT_EQ(cells->find("B2")->find("s")->text, "1");
  // The control character 02 was dropped on writing; XML 1.0 does not allow it, and the parser
  // would have refused the part.
  EXPECT_EQ(cells->find("A4")->find("text")->text, "az");
  EXPECT_EQ(cells->find("B4")->find("text")->text, "x\ty");
}

// openpyxl warns about, and replaces, the styles of a workbook without the default cell style;
// ours carries the style records a workbook normally has, so it opens as written.
TEST(XlsxWorkbook, OpenpyxlOpensItWithoutAWarningAndKeepsItsStyles) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  testing_support::TempDir dir;
  const std::string book = dir.file("book.xlsx"), script = dir.file("open.py");
  // header_row is left at its default, which makes the first row the bold header that the script
  // expects.
  std::ofstream(book, std::ios::binary)
      << xlsx::write_xlsx_workbook({{.name = "人員", .rows = {{"Name"}, {"0001"}}, .column_widths = {8}}}).value();
  // Warnings are turned into errors before openpyxl is imported, so a single one ends the script
  // with a failure. The text format @ has to hold for both rows, and 0001 must keep its zeros.
  std::ofstream(script) << R"PY(
import sys, warnings
warnings.simplefilter('error')
import openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
assert 'Normal' in book.named_styles, book.named_styles
assert sheet['A1'].font.b and sheet['A1'].number_format == '@'
assert not sheet['A2'].font.b and sheet['A2'].number_format == '@' and sheet['A2'].value == '0001'
)PY";
  // The exit status carries the whole verdict; output stays visible to show which assertion
  // failed.
  EXPECT_EQ(std::system((*python + " '" + script + "' '" + book + "'").c_str()), 0);
}

// The inputs cover each remainder modulo three: one byte left over gives two padding signs, two
// give one, none gives none. The last input encodes to +/+/ and so uses both non-alphanumeric
// letters.
TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\xfb\xff\xbf", 3), "+/+/"}};
  for (const auto& c : cases) EXPECT_EQ(xlsx::base64_encode(c.in), c.out) << c.in;
}

}  // namespace
