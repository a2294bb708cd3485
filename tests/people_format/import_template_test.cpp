/*
 * Builds the people import workbook for several scenarios and reads it back to check headers,
 * drop-down lists and help text. Sheet 1 is the table to fill in, sheet 2 explains its columns and
 * sheet 3 is a hidden list of choices that the validations on sheet 1 point to. The choices come
 * from the departments and positions in the database, so a test inserts those before it calls
 * build(). The scenario decides the wording and whether there is a nineteenth column.
 */
#include "people_format/import_template.h"

#include <gtest/gtest.h>

#include "schema/open.h"
#include "support/temp_dir.h"
#include "xlsx/python_reader.h"
#include "xlsx/reader.h"

namespace {

// The unpacked parts of one workbook. Sheet numbers count from one, as in the part names, and a
// requested part must exist because the lookup result is dereferenced directly.
struct Book {
  std::vector<xlsx::XlsxPart> parts;
  std::string xml(const std::string& name) const { return xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(parts, name)); }
  std::vector<xlsx::SheetRow> rows(int sheet) const {
    return xlsx::read_sheet_rows(xml("xl/worksheets/sheet" + std::to_string(sheet) + ".xml"), {}, {2000, 50, false}).value();
  }
};

// Gaps before a filled cell appear as empty strings, while a row simply ends after its last filled
// cell, so rows of one sheet can differ in length.
std::vector<std::string> texts(const xlsx::SheetRow& row) {
  std::vector<std::string> out;
  for (const auto& cell : row.cells) out.push_back(cell.text);
  return out;
}

std::size_t count(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  // The search resumes one character after each hit. The trailing space in the needle "<col "
  // keeps the enclosing cols element out of the count.
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class ImportTemplate : public ::testing::Test {
 protected:
  void SetUp() override { db = schema::open_db(t.path()).value(); }
  Book build(std::string_view scenario) {
    auto bytes = people_format::people_import_template(db, scenario);
    EXPECT_TRUE(bytes) << bytes.error();
    // Kept besides the unpacked parts so that a test can hand the raw bytes to a second reader.
    workbook = bytes.value_or("");
    return {xlsx::read_xlsx_parts(workbook, xlsx::xlsx_part_wanted).value()};
  }
  // Members are destroyed in reverse order, so db goes before the temporary directory that holds
  // its file.
  testing_support::TempDb t;
  db::Db db;
  std::string workbook;
};

TEST_F(ImportTemplate, CompanyTemplateOffersActiveDepartmentsAndPositionsSortedWithoutCase) {
  // The inactive department must not be offered. The positions are what prove the sorting: by byte
  // value P3 would come before p1, but it is expected third.
  ASSERT_TRUE(db.exec("INSERT INTO hr_departments(name,active) VALUES('sales',1),('Admin',1),('舊部門',0),('IT',1);"
                      "INSERT INTO hr_positions(name) VALUES('p5'),('p4'),('P3'),('p2'),('p1')"));
  const Book book = build("member");  // every scenario but community and lodging is a company
  const auto people = book.rows(1);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].cells.size(), 19u);
  EXPECT_EQ(people[0].cells[18].text, "人員身分");
  const std::string sheet = book.xml("xl/worksheets/sheet1.xml");
  EXPECT_EQ(count(sheet, "<col "), 18u);
  // Each range ends at its list's last entry: three active departments fill rows 2 to 4, five
  // positions rows 2 to 6, and three employment states rows 2 to 4.
  EXPECT_NE(sheet.find(R"(sqref="G2:G1000"><formula1>'選項'!$A$2:$A$4</formula1>)"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"(sqref="H2:H1000"><formula1>'選項'!$B$2:$B$6</formula1>)"), std::string::npos);
  EXPECT_NE(sheet.find(R"(sqref="K2:K1000"><formula1>'選項'!$C$2:$C$4</formula1>)"), std::string::npos);

  const auto options = book.rows(3);
  // The header plus the longest list, the five positions.
  ASSERT_EQ(options.size(), 6u);
  EXPECT_EQ(texts(options[0]), (std::vector<std::string>{"部門", "職稱", "任職狀態"}));
  EXPECT_EQ(texts(options[1]), (std::vector<std::string>{"Admin", "p1", "在職"}));
  EXPECT_EQ(texts(options[3]), (std::vector<std::string>{"sales", "P3", "已離職"}));
  EXPECT_EQ(texts(options[5]), (std::vector<std::string>{"", "p5"}));  // empty cells are not written
  EXPECT_NE(book.xml("xl/workbook.xml").find(R"(name="選項" sheetId="3" state="hidden")"), std::string::npos);

  const auto help = book.rows(2);
  ASSERT_EQ(help.size(), 22u);  // header, 19 columns, an empty row, the note
  EXPECT_EQ(help[21].cells.at(1).text, "只會更新檔案中有填的欄位；匯入只存電腦，卡機要另外按「同步卡機」。");

  // A second opinion from an independent reader, left out where Python is not available.
  if (xlsx_test::python_available()) EXPECT_TRUE(xlsx_test::read_with_python(workbook));
}

TEST_F(ImportTemplate, LodgingWordingAndNoValidationForEmptyLists) {
  const Book book = build("lodging");
  const auto people = book.rows(1);
  EXPECT_EQ(people[0].cells.size(), 18u);
  EXPECT_EQ(people[0].cells[1].text, "編號");
  EXPECT_EQ(people[0].cells[6].text, "房號");
  const std::string sheet = book.xml("xl/worksheets/sheet1.xml");
  // The new database has no departments or positions, so columns G and H get no drop-down. K keeps
  // its own, since its states do not come from those tables.
  EXPECT_EQ(sheet.find("G2:G1000"), std::string::npos);
  EXPECT_EQ(sheet.find("H2:H1000"), std::string::npos);
  EXPECT_NE(sheet.find("K2:K1000"), std::string::npos);

  const auto help = book.rows(2);
  // One row fewer than for a company, because lodging has 18 columns to explain instead of 19.
  ASSERT_EQ(help.size(), 21u);
  EXPECT_EQ(help[1].cells[1].text,
            "可留空。填了就更新該位址的人員；留空時依編號（系統中唯一）或卡號對應既有人員，對不上就新增並自動分配位址。");
  // Row 0 is the header, so row 7 explains the seventh column, G, whose heading was checked above
  // as cell 6.
  EXPECT_NE(help[7].cells[1].text.find("房號與身分"), std::string::npos);
  const auto options = book.rows(3);
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(texts(options[0]), (std::vector<std::string>{"房號", "身分", "住宿狀態"}));
  EXPECT_EQ(texts(options[2]), (std::vector<std::string>{"", "", "待退房"}));

  EXPECT_NE(build("community").rows(2)[7].cells[1].text.find("戶別與身分"), std::string::npos);
}

}  // namespace
