/*
 * Exports a range of users as CSV, fixed-width text or a workbook and compares the result with
 * exact expected content. The fixture pins the clock and fills a temporary database with three
 * users: one complete, one with hardly any values and one with awkward characters. A test may
 * first save a format through use_format(), which the export then reads from the database; without
 * one the factory format applies. The returned file carries name, type, row count and body, along
 * with notes on what had to be altered to fit the text format.
 */
#include "people_format/people_export.h"

#include <gtest/gtest.h>

#include "people_format/format.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "text/big5.h"
#include "xlsx/reader.h"

namespace {

using people_format::Format;

class PeopleExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file names contain the current date, so the clock is held at 9 March 2026.
    platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2026, .month = 3, .day = 9, .hour = 10}); });
    db = schema::open_db(t.path()).value();
    // User 2 belongs to a retired identity and has no access or profile row, and user 7 has no
    // identity. The birthday of user 1, 30 February, is no real date. SQLite's printf repeats the
    // x 47 times, which makes that address 50 characters long with the three before it.
    ASSERT_TRUE(db.exec(
        "INSERT INTO hr_departments(id,name) VALUES(3,'業務部');"
        "INSERT INTO users(user_no,card_tag,name,pin,emp_id,alias) VALUES"
        " (1,65537,'王小明',42,'E01','小明'),(2,NULL,'=SUM(A1)',NULL,'-5',''),(7,-3,'李,\"四\"',123456,'','');"
        "INSERT INTO person_identity(id,user_no) VALUES(10,1);"
        "INSERT INTO person_identity(id,user_no,retired_at) VALUES(11,2,'2025-01-01');"
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(10,3,'2025-01-01'),(11,3,'2025-01-01');"
        "INSERT INTO user_access(user_no,mode,zone,group_id,patrol,fp_card_omit,card_fp_omit,expire_enable,antipassback,"
        "  expire_y,expire_m,expire_d) VALUES(1,2,5,12,1,1,0,1,1,25,12,31),(7,3,63,1000,0,0,0,0,0,0,0,0);"
        "INSERT INTO legacy_user_profiles(user_no,car_no,access_level,valid_from,birthday,address,phone2) VALUES"
        " (1,'ABC-123',3,'2024-02-29','1990-02-30','台北市' || printf('%.47c','x'),'02-1234')"));
  }
  // The pinned clock lives outside the fixture and would otherwise carry over into later tests of
  // the same process.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Each call starts from the factory format again, so nothing set by an earlier call in the same
  // test remains.
  void use_format(std::function<void(Format&)> change) {
    Format f = people_format::default_people_format();
    change(f);
    ASSERT_TRUE(people_format::save_people_format(db, f));
  }

  testing_support::TempDb t;
  db::Db db;
};

TEST_F(PeopleExport, CsvCellsFollowTheFormatOrderAndHeaders) {
  use_format([](Format& f) {
    // M and the two blank slots give no column, which leaves 15 columns from 18 slots.
    f.order = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "W", "V", "S", "", ""};
    f.headers["C"] = "姓名";
    f.separator = "semicolon";  // CSV ignores it
  });
  const auto file = people_format::export_people_range(db, "csv", 1, 65535);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "people_2026-03-09.csv");
  EXPECT_EQ(file->mime, "text/csv");
  EXPECT_EQ(file->count, 3u);
  EXPECT_TRUE(file->notes.empty());
  // Card 65537 is 1 * 65536 + 1, hence 00001:00001; a missing or negative card becomes zeros. In
  // 2GFxD the mode digit is followed by four flags, with x for the one that is off. The impossible
  // birthday falls back to 20000101, while the leap day 2024-02-29 is kept. User 2 gets no
  // department, as the identity is retired. Values starting with = or - get a leading apostrophe
  // so that a spreadsheet does not run them as formulas.
  EXPECT_EQ(file->body,
            "\xEF\xBB\xBF"
            "Addres,Card #,姓名,PIN,Dep.(1),Group,Zone,UserID,Car #,Level,Begin,Expiry,Mode,APB,Birthday\r\n"
            "00001,00001:00001,王小明,0042,業務部,012,05,E01,ABC-123,03,20240229,20251231Y,2GFxD,A,20000101\r\n"
            "00002,00000:00000,'=SUM(A1),0000,,000,00,'-5,,00,20000101,20791231N,0xxxx,U,20000101\r\n"
            "00007,00000:00000,\"李,\"\"四\"\"\",123456,,1000,63,,,00,20000101,20791231N,3xxxx,U,20000101\r\n");
}

TEST_F(PeopleExport, TextFileKeepsFixedWidthsAndNotesWhatItChanged) {
  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "C", f.order[2] = "P";
    f.separator = "comma";
  });
  auto file = people_format::export_people_range(db, "txt", 1, 7);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "UserCard_2026-03-09.txt");
  EXPECT_EQ(file->mime, "text/plain");
  const std::string header = "Addres,Name                          ,_<Address                                 >_\r\n";
  // The factory encoding is Big5, so the body is decoded before it is compared with the UTF-8
  // literals here.
  const std::string text = text::big5_decode(reinterpret_cast<const std::uint8_t*>(file->body.data()), file->body.size());
  EXPECT_TRUE(text.starts_with(header)) << text;
  // Widths count characters, not bytes: the name has five, and 25 spaces fill it to 30. Its own
  // comma became a full-width one, so the plain comma after the padding can only be the separator.
  EXPECT_NE(text.find("\r\n00007 ,李，\"四\"" + std::string(25, ' ') + ","), std::string::npos) << text;
  // Only the name of user 7 is counted. The 50-character address of user 1 exceeds its width of
  // 40, but with a comma as separator it is neither cut nor noted.
  EXPECT_EQ(file->notes, std::vector<std::string>{"1 個欄位含有間隔符號或換行，已換成全形符號或空白"});

  // Space separator: the 50-character address is cut to 40; a character outside Big5 becomes "?".
  ASSERT_TRUE(db.exec("UPDATE users SET name='王😀' WHERE user_no=1"));
  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "C", f.order[1] = "P";
    f.separator = "space";
  });
  file = people_format::export_people_range(db, "txt", 1, 1);
  ASSERT_TRUE(file) << file.error();
  // The notes come in a fixed order, width before character set, each with its own count.
  EXPECT_EQ(file->notes, (std::vector<std::string>{
                             "1 個欄位超過固定寬度；空白間隔時已截斷",
                             "1 個字不在 Big5 字集，已換成「?」；需要保留請在格式設定改用 UTF-8"}));
  const std::string line = text::big5_decode(reinterpret_cast<const std::uint8_t*>(file->body.data()), file->body.size());
  // Two characters and 28 spaces make the 30 of the name, then one space separates it from the
  // address, cut to 3 + 37 characters.
  EXPECT_NE(line.find("\r\n王?" + std::string(28, ' ') + " 台北市" + std::string(37, 'x') + "\r\n"), std::string::npos) << line;

  // Tab separator in UTF-8: nothing cut, nothing noted.
  use_format([](Format& f) {
    // The separator needs no setting: it is back to the factory's tab after the space used above.
    f.order.assign(18, "");
    f.order[0] = "C", f.order[1] = "P";
    f.encoding = "utf8";
  });
  file = people_format::export_people_range(db, "txt", 1, 1);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->notes.empty());
  // The emoji counts as one character here too, so 28 spaces still follow, and the address keeps
  // all 50 characters.
  EXPECT_NE(file->body.find("王😀" + std::string(28, ' ') + "\t台北市" + std::string(47, 'x') + "\r\n"), std::string::npos);
}

TEST_F(PeopleExport, WorkbookHoldsOneSheetWithWidthsFromTheCatalogue) {
  // In SQL the doubled quote stands for one, so the stored value is '-5 with a real apostrophe at
  // its start.
  ASSERT_TRUE(db.exec("UPDATE users SET emp_id='''-5' WHERE user_no=2"));
  const auto file = people_format::export_people_range(db, "xlsx", 1, 2);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "people_2026-03-09.xlsx");
  auto parts = xlsx::read_xlsx_parts(file->body, xlsx::xlsx_part_wanted).value();
  const auto sheet = xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(parts, "xl/worksheets/sheet1.xml"));
  // The sheet width is the column's width plus 2, as 30 gives 32 and 40 gives 42, but the 6 of A
  // gives 10 and not 8.
  EXPECT_NE(sheet.find(R"(<col min="1" max="1" width="10.0")"), std::string::npos) << sheet;   // A: 6
  EXPECT_NE(sheet.find(R"(<col min="3" max="3" width="32.0")"), std::string::npos);            // C: 30
  // P is the fifteenth column although it stands in slot 16, because M takes a slot and yields no
  // column.
  EXPECT_NE(sheet.find(R"(<col min="15" max="15" width="42.0")"), std::string::npos);          // P: 40
  const auto rows = xlsx::read_sheet_rows(sheet, {}, {10, 30, false}).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].cells[0].text, "00001");
  EXPECT_EQ(rows[1].cells[11].text, "20251231Y");
  // Text cells hold every value as it is stored: none is taken for a formula, none needs a guard.
  EXPECT_EQ(rows[2].cells[2].text, "=SUM(A1)");
  // The apostrophe seen here is the stored one. In CSV the same character would look like an added
  // guard.
  EXPECT_EQ(rows[2].cells[7].text, "'-5");
}

// Type names are matched with case, and both ends of the range must lie within 1 to 65535 with
// from not above to.
TEST_F(PeopleExport, RangeAndTypeRefusals) {
  struct Case {
    const char* type;
    std::uint32_t from, to;
    std::string_view error;
  } cases[] = {{"", 1, 65535, people_format::kExportTypeText},
               {"CSV", 1, 65535, people_format::kExportTypeText},
               {"csv", 0, 10, people_format::kExportRangeText},
               {"csv", 65536, 65536, people_format::kExportRangeText},
               {"csv", 10, 9, people_format::kExportRangeText}};
  for (const auto& c : cases) {
    const auto file = people_format::export_people_range(db, c.type, c.from, c.to);
    ASSERT_FALSE(file) << c.type << c.from;
    EXPECT_EQ(file.error(), c.error) << c.type << c.from;
  }
  // A valid range without users is no error; it gives a file with a count of zero.
  const auto empty = people_format::export_people_range(db, "csv", 100, 200);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
}

}  // namespace
