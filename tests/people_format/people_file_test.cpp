/*
 * Drives the people-file importer end to end against a fresh temporary database, plus a few text
 * helpers that need no database. Most tests save a column format in that database, hand raw file
 * bytes with a file name to the converter, and compare the resulting CSV table, its notes or the
 * refusal text word for word. The saved format is shared state: the converter receives only the
 * database, so the format must be stored before the file is converted. Some tests close the loop
 * by feeding exported files back in, or by passing the converted table on to the import preview.
 */
#include "people_format/people_file.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/json.h"
#include "db/settings.h"
#include "people_format/format.h"
#include "people_format/people_export.h"
#include "people_import/import_preview.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "text/big5.h"
#include "xlsx/writer.h"
#include "zip/zip.h"

namespace {

using people_format::Format;
using people_format::PeopleFileConversion;

// Splits on CRLF only, so a lone LF stays inside its line and a CRLF inside a quoted cell would be
// cut in two. The piece after the last CRLF is kept even when empty: "a\r\nb" gives two lines,
// "a\r\nb\r\n" gives three. The size checks below therefore also prove that a converted table does
// not end in a line break.
std::vector<std::string> lines_of(const std::string& csv) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = csv.find("\r\n", at);
    out.push_back(csv.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 2;
  }
}

// googletest builds a new fixture object for each test, so formats and people saved by one test
// are not seen by the next. Department 業務部 and access group 5 are the names and numbers the
// expected rows rely on; other departments or groups in the test files are meant to be unknown.
class PeopleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    ASSERT_TRUE(db.exec("INSERT INTO hr_departments(id,name) VALUES(3,'業務部');"
                        "INSERT INTO access_groups(id,name) VALUES(5,'五號門組')"));
  }
  // Starts from the default format on each call, so a second call in the same test replaces the
  // first change instead of adding to it. The assertion inside returns only from this helper: a
  // failed save marks the test failed but lets its body run on.
  void use_format(std::function<void(Format&)> change) {
    Format f = people_format::default_people_format();
    change(f);
    ASSERT_TRUE(people_format::save_people_format(db, f));
  }
  // A refusal is recorded as a failure, yet an empty conversion is returned so the caller goes on.
  // Callers that index into the lines afterwards should assert their number first. The error is
  // read only when the expectation fails, because googletest evaluates the streamed message on
  // that path alone.
  PeopleFileConversion convert(std::string_view name, std::string_view bytes, bool access = true) {
    auto result = people_format::parse_people_import_file(db, name, bytes, access);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(PeopleFileConversion{});
  }
  // A successful conversion yields the marker "<converted>", which lets one case table hold both
  // files that must be refused and files that must pass.
  std::string refusal(std::string_view name, std::string_view bytes) {
    auto result = people_format::parse_people_import_file(db, name, bytes, true);
    return result ? std::string("<converted>") : result.error();
  }
  // Declared before the database handle, so it is destroyed after it: the handle closes while its
  // temporary file still exists.
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(PeopleFile, ExportedTextFilesReadBackInEverySeparatorAndEncoding) {
  ASSERT_TRUE(db.exec(
      "INSERT INTO users(user_no,card_tag,name,pin,emp_id,alias) VALUES(1,65537,'王小明',42,'E01',''),(2,0,'陳,大文',0,'E02','');"
      "INSERT INTO person_identity(id,user_no) VALUES(10,1);"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(10,3,'2025-01-01');"
      "INSERT INTO user_access(user_no,mode,zone,group_id,patrol,expire_enable,expire_y,expire_m,expire_d) VALUES(1,2,3,5,1,1,25,12,31);"
      "INSERT INTO legacy_user_profiles(user_no,car_no,valid_from,address,phone,phone2) VALUES(1,'ABC-1','2024-02-29','台北市','02','03'),"
      "(2,'','','','','09')"));
  // The factory layout has no alias, birthday, second department or duty group: the table has none.
  const std::string first =
      R"("1","王小明","E01","00001:00001","0042","業務部","ABC-1","00","2024-02-29","","台北市","02","03",)"
      R"("2","5","3","1","1","1","","2025-12-31","1")";
  // Eight rounds, four separators by two encodings, must give the same table. The second person's
  // name contains a comma, so the comma rounds also show that such a name does not break the width
  // of its row.
  for (const char* separator : {"tab", "comma", "semicolon", "space"}) {
    for (const char* encoding : {"big5", "utf8"}) {
      use_format([&](Format& f) { f.separator = separator, f.encoding = encoding; });
      const auto file = people_format::export_people_range(db, "txt", 1, 65535);
      ASSERT_TRUE(file) << file.error();
      // The values can be traced from the inserted rows: card 65537 is 1 × 65536 + 1 and reads
      // 00001:00001, PIN 42 is padded to 0042, and the expiry parts 25, 12, 31 become 2025-12-31.
      const PeopleFileConversion back = convert("UserCard.TXT", file->body);
      const auto lines = lines_of(back.csv);
      ASSERT_EQ(lines.size(), 3u) << separator << encoding << back.csv;
      EXPECT_TRUE(back.formatted);
      EXPECT_EQ(lines[1], first) << separator << " " << encoding;
      // Group 0 of the second person leaves its access settings as they are.
      EXPECT_EQ(back.notes, std::vector<std::string>{"第 3 列（#2）：門組 000 不存在，通行設定不變"}) << separator << encoding;
    }
  }
}

TEST_F(PeopleFile, OnlyAHeaderOfTheFormatMakesAFormattedFile) {
  // The name ends in .xls but the bytes are plain text, and they are read as text. A table that
  // does not match the format is passed on with its own headers and order, each cell quoted.
  const PeopleFileConversion table = convert("people.xls", "user_no,name,card\r\n1,王,\"3:00012\"");
  EXPECT_FALSE(table.formatted);
  EXPECT_TRUE(table.notes.empty());
  EXPECT_EQ(table.csv, "\"user_no\",\"name\",\"card\"\r\n\"1\",\"王\",\"3:00012\"");
  use_format([](Format& f) {
    // The format has 18 places, and a blank one is unused. Filling five makes the match ratio
    // below easy to count. The letters pick the fields: A is Addres, B is Card #, C is Name, E is
    // Dep.(1).
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "B", f.order[2] = "C", f.order[3] = "D", f.order[4] = "E";
  });
  EXPECT_TRUE(convert("people.csv", "Addres,Card #,_<Name>_,foo,bar\n1,1:00001,王小明,x,y").formatted);  // 3 of 5
  EXPECT_FALSE(convert("people", "Addres,Card #,foo,bar,baz\n1,1:00001,王小明,x,y").formatted);      // 2 of 5
}

// Each input row shows one rule. Six of the nine survive (rows 1 to 5 and 9), which with the
// header makes the seven lines asserted below.
TEST_F(PeopleFile, RowsOfAFormattedFileAreCheckedOneByOne) {
  use_format([](Format& f) {
    f.order = {"A", "B", "C", "E", "F", "G", "W", "V", "L", "", "", "", "", "", "", "", "", ""};
    f.separator = "comma";
  });
  // The widths vary on purpose against nine format columns: the fourth row has eight fields and
  // the last has ten, and both are accepted. A row of seven is refused further down.
  const std::string text =
      "+12,1:00012,王一,業務部,5,3,3GFTD,A,20301231Y\n"
      "13,1:00013,王二,不存在,5,3,3GFTD,U,20301231N\n"
      "14,1:00014,王三,,5,3,1,,20791231\n"
      "15,1:00015,王四,,0,3,1,\n"
      "16,1:00016,王五,,5,3,X,,\n"
      "70000,1:00017,外人,,5,3,1,,\n"
      "18,00000:00000,,,,,,,\n"
      "19,1:00019,,,,,,,\n"
      "20,,王六,,5,x,0,,19991231,extra\n";
  const PeopleFileConversion got = convert("people.txt", text);
  const auto lines = lines_of(got.csv);
  // Without a header row each row carries its number in the file, so the table names rows as
  // the file does although its own header takes the first line.
  ASSERT_EQ(lines.size(), 7u) << got.csv;
  EXPECT_EQ(lines[0], "user_no,name,card,department,policy_mode,policy_group,policy_zone,policy_patrol,policy_fp_only,"
                      "policy_card_only,policy_apb,policy_expire,policy_expire_enable,source_row");
  // The leading plus sign is dropped from the address, and 3GFTD splits into mode 3 and four
  // flags, each shown as 1. The Y after the end date becomes policy_expire_enable 1.
  EXPECT_EQ(lines[1], R"("12","王一","1:00012","業務部","3","5","3","1","1","1","1","2030-12-31","1","1")");
  // The unknown department leaves a blank instead of stopping the row. The mode text and the N
  // after the date disagree about the time limit; the date wins, so the enable column is 0 while
  // the date itself is kept.
  EXPECT_EQ(lines[2], R"("13","王二","1:00013","","3","5","3","1","1","1","0","2030-12-31","0","2")");
  // 20791231 stands for no end date here and comes out as "none", which differs from a blank: the
  // blank policy cells of the next row go with a note that the access settings stay unchanged.
  EXPECT_EQ(lines[3], R"("14","王三","1:00014","","1","5","3","0","","","","none","","3")");
  EXPECT_EQ(lines[4], R"("15","王四","1:00015","","","","","","","","","","","4")");
  // A zone that is not a number becomes 0 without a note, and the tenth field is ignored. The last
  // column still says 9, although three rows before this one were left out.
  EXPECT_EQ(lines[6], R"("20","王六","","","0","5","0","0","","","","none","","9")");
  // Notes about single rows come first, in file order; the totals for empty places and
  // out-of-range addresses follow, since those rows are counted and not named one by one.
  EXPECT_EQ(got.notes, (std::vector<std::string>{
                           "第 2 列（#13）：部門「不存在」不存在，這一欄不匯入（不會自動新增部門）",
                           "第 2 列（#13）：管制模式的「指定期限」和終止日期的 Y／N 不一致，以終止日期為準",
                           "第 4 列（#15）：門組 000 不存在，通行設定不變",
                           "第 5 列（#16）：管制模式「X」無法辨識，通行設定不變",
                           "第 8 列（#19）：有卡號但沒有姓名，這一筆不匯入；要匯入請先在檔案補上姓名",
                           "略過空位 1 筆（卡號 00000:00000 且姓名空白）",
                           "略過範圍 1～65535 以外的位址 1 筆",
                       }));

  // An address that is not a number refuses the whole file, whereas a numeric one out of range,
  // such as 70000 above, only drops its row.
  EXPECT_EQ(refusal("people.txt", "12a,1:00012,王一,,5,3,1,,\n"), "第 1 列：位址「12a」不是數字");
  // The blank first line is skipped but still counted, so the refusal says row 2.
  EXPECT_EQ(refusal("people.txt", "\n12,1:00012,王一,,5,3,1\n"),
            "第 2 列有 7 欄，格式設定是 9 欄；請確認「人員設定 → 匯出入格式」和檔案的排列順序、間隔符號相同");
  // When no row is left, the file is refused with the counts instead of giving a table with only a
  // header. Address 0 with card 0:0 and no name counts as an empty place, not as out of range.
  EXPECT_EQ(refusal("people.txt", "70000,1:00012,王一,,5,3,1,,\n00000,0:0,,,,,,,\n"),
            "檔案沒有可匯入的人員（空位 1 筆、範圍外 1 筆）");
}

// A header row that shows the columns are not where the format puts them refuses the file: read
// by place, every value after the change would land in the next field. A header renamed in its
// own place is read by place, as is a file without a header row.
TEST_F(PeopleFile, AHeaderShowingColumnsMovedRefusesTheFile) {
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,card_tag,name,emp_id) VALUES(1,65537,'王小明','E01');"
                      "INSERT INTO legacy_user_profiles(user_no,car_no,national_id,address,phone,phone2) "
                      "VALUES(1,'ABC-1','A123456789','台北市','02','03')"));
  const std::string extra = "第 1 列第 18 欄的標題是「備註」，但「人員設定 → 匯出入格式」只有 17 欄；請刪除格式以外的欄位後再匯入";
  for (const char* separator : {"tab", "comma", "semicolon", "space"}) {
    use_format([&](Format& f) { f.separator = separator, f.encoding = "utf8"; });
    const auto file = people_format::export_people_range(db, "txt", 1, 65535);
    ASSERT_TRUE(file) << file.error();
    const std::string sep = std::string(1, people_format::separator_char(separator));
    std::string added = file->body;
    // The extra column goes into the header and then into the person's row, so both lines stay
    // equally wide and the title alone must give the change away. The second search starts two
    // characters past the first CRLF to find the end of the next line.
    added.insert(added.find("\r\n"), sep + "備註");
    added.insert(added.find("\r\n", added.find("\r\n") + 2), sep + "常客");
    EXPECT_EQ(refusal("UserCard.txt", added), extra) << separator;
  }
  use_format([](Format& f) { f.separator = "comma"; });
  const std::string header = "Addres,Card #,Name,PIN,Dep.(1),Group,Zone,UserID,Car #,Level,Begin,Expiry,Mode,VISA_ID,Address,TEL#1,TEL#2";
  const std::string row = "1,1:00001,王小明,0000,,000,00,E01,ABC-1,00,20000101,20791231N,0xxxx,A123456789,台北市,02,03";
  // Removes one field, counted from zero, together with the comma after it, so it suits any field
  // but the last. Place 8 of the header is "Car #"; once it is gone "Level" stands ninth, in
  // column I, which is what the expected refusal names.
  const auto without = [](std::string line, int place) {
    std::size_t at = 0;
    for (int i = 0; i < place; ++i) at = line.find(',', at) + 1;
    return line.erase(at, line.find(',', at) - at + 1);
  };
  // Where a column has moved, the refusal names the first known title standing in another title's
  // place. An unknown title does not trigger it alone: in the workbook case 備註 stands in column C,
  // but the message points at D, where "Name" is found instead of "PIN".
  struct Case {
    const char* what;
    std::string name, bytes, refusal;
  } cases[] = {
      {"a column added at the right", "people.csv", header + ",備註\n" + row + ",常客\n",
       "第 1 列 R 欄的標題是「備註」，但「人員設定 → 匯出入格式」只有 17 欄；請刪除格式以外的欄位後再匯入"},
      {"a middle column deleted", "people.csv", without(header, 8) + "\n" + without(row, 8) + "\n",
       "第 1 列 I 欄的標題是「Level」，依「人員設定 → 匯出入格式」這一欄應是「Car #」；檔案的欄位被移動、插入或刪除過，"
       "請把欄位排回格式的順序後再匯入"},
      {"two columns swapped", "people.csv",
       "Addres,Name,Card #" + header.substr(header.find(",PIN")) + "\n1,王小明,1:00001" + row.substr(row.find(",0000")) + "\n",
       "第 1 列 B 欄的標題是「Name」，依「人員設定 → 匯出入格式」這一欄應是「Card #」；檔案的欄位被移動、插入或刪除過，"
       "請把欄位排回格式的順序後再匯入"},
      {"a column inserted in a workbook", "people.xlsx",
       xlsx::write_xlsx_workbook({{.name = "人員",
                                   .rows = {{"Addres", "Card #", "備註", "Name"}, {"1", "1:00001", "常客", "王小明"}}}})
           .value(),
       "第 1 列 D 欄的標題是「Name」，依「人員設定 → 匯出入格式」這一欄應是「PIN」；檔案的欄位被移動、插入或刪除過，"
       "請把欄位排回格式的順序後再匯入"},
      {"a column deleted near the left", "people.csv", without(header, 1) + "\n" + without(row, 1) + "\n",
       "第 1 列 B 欄的標題是「Name」，依「人員設定 → 匯出入格式」這一欄應是「Card #」；檔案的欄位被移動、插入或刪除過，"
       "請把欄位排回格式的順序後再匯入"},
      {"a table of its own whose headers the format shares", "people.csv", "name,pin,address\n王小明,1234,台北市\n",
       "<converted>"},
      {"a header renamed in its place", "people.csv",
       std::string("Addres,Card #,Name,PIN,Dep.(1),Group,Zone,UserID,車牌,Level") + header.substr(header.find(",Begin")) +
           "\n" + row + "\n",
       "<converted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.name, c.bytes), c.refusal) << c.what;
  // Takes the last entry of the array, so the case with the renamed header has to stay at the end
  // when others are added.
  const auto renamed = lines_of(convert("people.csv", std::string(std::end(cases)[-1].bytes)).csv);
  ASSERT_EQ(renamed.size(), 2u);
  // ABC-1 arrives in its usual place although its title was changed to 車牌, which shows the value
  // was read by position. PIN 0000 and the start date 20000101 both come out blank.
  EXPECT_TRUE(renamed[1].starts_with(R"("1","王小明","E01","1:00001","","","ABC-1","00","","A123456789","台北市","02","03")"))
      << renamed[1];
  // Without a header row the place decides, as the format says.
  const auto headerless = lines_of(convert("people.txt", row + "\n").csv);
  ASSERT_EQ(headerless.size(), 2u);
  EXPECT_NE(headerless[1].find(R"("A123456789","台北市","02","03")"), std::string::npos) << headerless[1];
}

// Dates in the format's date columns: the older client's yyyymmdd, or a date cell a person typed
// into the workbook; anything else is said and leaves the stored date as it is.
TEST_F(PeopleFile, DateColumnsReadTheirDatesOrSayWhyNot) {
  use_format([](Format& f) {
    f.order.assign(18, "");
    // K is the Begin column and S the Birthday column, as the header below spells them out.
    f.order[0] = "A", f.order[1] = "B", f.order[2] = "C", f.order[3] = "K", f.order[4] = "S";
    f.separator = "comma";
  });
  const std::string header = "Addres,Card #,Name,Begin,Birthday\n";
  // Returns the single data row. The size expectation does not stop the test, so the guard returns
  // an empty string instead of indexing past the end.
  const auto values = [&](std::string_view name, const std::string& bytes) {
    const auto lines = lines_of(convert(name, bytes).csv);
    EXPECT_EQ(lines.size(), 2u);
    return lines.size() < 2 ? std::string() : lines[1];
  };
  EXPECT_NE(values("a.csv", header + "1,1:00001,王,20240105,19851231\n").find(R"("2024-01-05")"), std::string::npos);
  EXPECT_NE(values("a.csv", header + "1,1:00001,王,20240105,19851231\n").find(R"("1985-12-31")"), std::string::npos);

  const PeopleFileConversion retyped = convert("a.csv", header + "1,1:00001,王,2024/01/05,1985/12/31\n");
  EXPECT_EQ(retyped.notes, (std::vector<std::string>{
                               "第 2 列（#1）：Begin「2024/01/05」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料",
                               "第 2 列（#1）：Birthday「1985/12/31」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料",
                           }));
  const auto kept = lines_of(retyped.csv);
  ASSERT_EQ(kept.size(), 2u);
  // The keep_stored column is added at the end and lists, by table column name, the blanks that
  // must not overwrite stored data. Here it names birthday alone; valid_from is simply blank.
  EXPECT_TRUE(kept[0].ends_with(",keep_stored")) << kept[0];
  EXPECT_EQ(kept[0], "user_no,name,card,valid_from,birthday,keep_stored");
  EXPECT_TRUE(kept[1].ends_with(R"("","","birthday")")) << kept[1];
  // The rejected text must not reach the table at all; it appears only in the note.
  EXPECT_EQ(kept[1].find("1985"), std::string::npos);
  // The older client's own "no date" is no date, not a mistake.
  EXPECT_TRUE(convert("a.csv", header + "1,1:00001,王,20000101,20000101\n").notes.empty());
  // Eight digits have the right shape, but the year reads as 0079. That refuses the file, while
  // the slashed dates above only cost their own cell.
  EXPECT_EQ(refusal("a.csv", header + "1,1:00001,王,,00790203\n"),
            "第 2 列：Birthday「00790203」的年份不在 1900～2200 年之間；年份請寫西元，例如 2026-01-05");

  // A workbook whose cells in a date format hold day numbers.
  const auto cell = [](std::string_view ref, std::string_view value, bool date) {
    // Values are pasted into the XML unescaped, so they must not contain an ampersand or an angle
    // bracket.
    if (!date) return fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, value);
    // The style number counts from zero, so s="1" selects the second entry of the cellXfs written
    // below. That entry uses number format 14, a built-in date format, and this is the only thing
    // that tells a day number from an ordinary number.
    return fmt::format(R"(<c r="{}" s="1"><v>{}</v></c>)", ref, value);
  };
  const auto book = [&](std::string rows) {
    return zip::write_zip_archive({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
                                   {"xl/styles.xml", R"(<styleSheet><cellXfs count="2"><xf numFmtId="0"/>)"
                                                     R"(<xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>)"}})
        .value();
  };
  // Column letters are counted up from A in a single character, so this works for at most 26
  // titles.
  const auto heading = [&](std::initializer_list<const char*> names) {
    std::string row = "<row r=\"1\">";
    char column = 'A';
    for (const char* name : names) row += cell(std::string(1, column++) + "1", name, false);
    return row + "</row>";
  };
  // Day 9862 is 1926-12-31: the 27 years from 1900 through 1926 have 27 × 365 + 6 = 9861 days, and
  // the spreadsheet calendar adds one for a 29 February 1900 that never existed. Day 45292 is
  // 2024-01-01 by the same count.
  const std::string dated = book(heading({"Addres", "Card #", "Name", "Begin", "Birthday"}) + "<row r=\"2\">" +
                                 cell("A2", "1", false) + cell("B2", "1:00001", false) + cell("C2", "王", false) +
                                 cell("D2", "45292", true) + cell("E2", "9862", true) + "</row>");
  const PeopleFileConversion from_book = convert("a.xlsx", dated);
  // Calling front() on an empty list would be invalid, but the message is evaluated only when the
  // expectation fails, that is, when there is a note.
  EXPECT_TRUE(from_book.notes.empty()) << from_book.notes.front();
  EXPECT_NE(from_book.csv.find(R"("2024-01-01")"), std::string::npos) << from_book.csv;
  EXPECT_NE(from_book.csv.find(R"("1926-12-31")"), std::string::npos) << from_book.csv;
  // The import table's own columns read a date cell as the date the sheet shows, also below day 10000.
  const std::string table = book(heading({"name", "生日", "到職日"}) + "<row r=\"2\">" + cell("A2", "王", false) +
                                 cell("B2", "9862", true) + cell("C2", "36161", true) + "</row>");
  const PeopleFileConversion passed = convert("t.xlsx", table);
  EXPECT_FALSE(passed.formatted);
  EXPECT_EQ(lines_of(passed.csv).at(1), R"("王","1926-12-31","1999-01-01")");

  // A date cell holding day 0 (what a cleared date can leave) shows no date: said, and the stored
  // birthday stays, in the format's columns and in the table's own.
  const PeopleFileConversion day0 = convert("a.xlsx", book(heading({"Addres", "Card #", "Name", "Begin", "Birthday"}) +
                                                           "<row r=\"2\">" + cell("A2", "1", false) +
                                                           cell("B2", "1:00001", false) + cell("C2", "王", false) +
                                                           cell("E2", "0", true) + "</row>"));
  EXPECT_EQ(day0.notes, (std::vector<std::string>{
                            "第 2 列（#1）：Birthday「0」是日期格式的儲存格，卻不是日期；這一欄不匯入，保留原來的資料"}));
  EXPECT_EQ(day0.csv, "user_no,name,card,valid_from,birthday,keep_stored\r\n\"1\",\"王\",\"1:00001\",\"\",\"\",\"birthday\"");
  // The table's own column keeps its title 生日, yet keep_stored names it birthday, the name the
  // import uses. The note carries no address here, unlike the one for the format's columns.
  const PeopleFileConversion table0 = convert("t.xlsx", book(heading({"user_no", "name", "生日"}) + "<row r=\"2\">" +
                                                             cell("A2", "1", false) + cell("B2", "王", false) +
                                                             cell("C2", "0", true) + "</row>"));
  EXPECT_EQ(table0.notes,
            (std::vector<std::string>{"第 2 列：生日「0」是日期格式的儲存格，卻不是日期；這一欄不匯入，保留原來的資料"}));
  EXPECT_EQ(table0.csv, R"("user_no","name","生日","keep_stored")" "\r\n" R"("1","王","","birthday")");
}

// A text column's cell that a spreadsheet program made something else of is said with its row
// and sheet column, and the stored value stays; a name that is no text leaves the row out.
TEST_F(PeopleFile, CellsASpreadsheetMadeOfTextAreSaidAndLeftOut) {
  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "C", f.order[2] = "H", f.order[3] = "Q", f.order[4] = "E";
  });
  const auto text = [](std::string_view ref, std::string_view value) {
    return fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, value);
  };
  // The rows are wired to their expected notes: B2 is a formula result and costs the whole row,
  // C3, D3 and E3 are not text and cost one cell each, and the bare D4 is an ordinary blank that
  // needs no note.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\">" + text("A1", "Addres") + text("B1", "Name") + text("C1", "UserID") +
      text("D1", "TEL#1") + text("E1", "Dep.(1)") + "</row>" +
      // A name the sheet computes, an employee number and a phone number held as numbers, a
      // department held as a truth value, a text cell and an empty one that stay as they are.
      "<row r=\"2\">" + text("A2", "1") + R"(<c r="B2" t="str"><f>"王"&amp;"一"</f><v>王一</v></c>)" + "</row>" +
      "<row r=\"3\">" + text("A3", "2") + text("B3", "王二") + R"(<c r="C3"><v>123</v></c><c r="D3" t="n"><v>912345678</v></c>)" +
      R"(<c r="E3" t="b"><v>1</v></c>)" + "</row>" +
      "<row r=\"4\">" + text("A4", "3") + text("B4", "王三") + text("C4", "E03") + R"(<c r="D4"/>)" + "</row>" +
      "</sheetData></worksheet>";
  const PeopleFileConversion got = convert("a.xlsx", zip::write_zip_archive({{"xl/worksheets/sheet1.xml", sheet}}).value());
  EXPECT_EQ(got.notes, (std::vector<std::string>{
                           "第 2 列（#1）的 B 欄（Name）是試算表公式算出的「王一」，不一定是原來的姓名；這一筆不匯入",
                           "第 3 列（#2）的 C 欄（UserID）是試算表轉成數字的「123」，不一定是原來的資料；這一欄不匯入，保留原來的資料",
                           "第 3 列（#2）的 D 欄（TEL#1）是試算表轉成數字的「912345678」，不一定是原來的資料；這一欄不匯入，保留原來的資料",
                           "第 3 列（#2）的 E 欄（Dep.(1)）是試算表轉成數字的「TRUE」，不一定是原來的資料；這一欄不匯入，保留原來的資料",
                       }));
  // The dropped person leaves an empty line, so later lines keep the positions their rows have in
  // the sheet. The names in keep_stored follow the order of the sheet's columns C, D, E, not that
  // of the table. In the last row the blank phone is not listed, since its cell really was empty.
  EXPECT_EQ(lines_of(got.csv), (std::vector<std::string>{"user_no,name,emp_id,department,phone,keep_stored", "",
                                                         R"("2","王二","","","","emp_id,phone,department")",
                                                         R"("3","王三","E03","","","")"}));
}

TEST_F(PeopleFile, NotesAreCappedAndTheLastColumnIsExplained) {
  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "B", f.order[2] = "C", f.order[3] = "R";
  });
  std::string text = "1\t1:00001\t王小明\t\n";
  // Each of these 250 rows has a card but no name and so produces one note. The fourth field is
  // blank throughout, which brings up the remark about the last column as well.
  for (int i = 0; i < 250; ++i) text += std::to_string(100 + i) + "\t1:00002\t\t\n";
  const PeopleFileConversion got = convert("a.txt", text);
  // 200 row notes are listed, then the remark on the last column, then the line counting the
  // remaining 250 − 200 = 50, which makes 202. The remark is not pushed out by the cap.
  ASSERT_EQ(got.notes.size(), 202u);
  EXPECT_EQ(got.notes[200], "檔案最後一欄（R 聯絡電話（2））都是空白；701 匯出時最後一欄一定沒有資料，這一欄保留原值、不會被清空");
  EXPECT_EQ(got.notes[201], "還有 50 則提醒未列出");
  // The same blank last column brings no remark in a file named .csv that has a header row. Its
  // tabs are still recognised as separators.
  EXPECT_EQ(convert("a.csv", "Addres\tCard #\tName\tTEL#2\n1\t1:00001\t王小明\t\n").notes.size(), 0u);
}

TEST_F(PeopleFile, WithoutAccessThePolicyColumnsStayOut) {
  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "C", f.order[2] = "W", f.order[3] = "F", f.order[4] = "G";
  });
  // The last argument withdraws access rights. The policy columns must then be missing from the
  // header, not merely blank, and the user is told so in the first note.
  const PeopleFileConversion got = convert("a.txt", "1\t王小明\t1\t5\t3\n", false);
  EXPECT_EQ(got.notes.front(), "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。");
  EXPECT_EQ(lines_of(got.csv)[0], "user_no,name,source_row");
  EXPECT_EQ(lines_of(got.csv)[1].find("policy"), std::string::npos);
}

TEST_F(PeopleFile, SpreadsheetsFindTheirSheetAndKeepTheirBounds) {
  const auto sheet = [](const std::string& rows) {
    return R"(<worksheet><sheetData>)" + rows + "</sheetData></worksheet>";
  };
  const auto book = [](std::vector<zip::ZipEntry> entries) { return zip::write_zip_archive(entries).value(); };
  // Sheet 10 comes first in the archive and also sorts before sheet 2 as text, so only comparing
  // the numbers picks "two". The cells carry no reference and are placed by their order.
  const std::string two_sheets = book({{"xl/worksheets/sheet10.xml", sheet(R"(<row><c t="inlineStr"><is><t>ten</t></is></c></row>)")},
                                       {"xl/worksheets/sheet2.xml", sheet(R"(<row><c t="inlineStr"><is><t>two</t></is></c></row>)")}});
  EXPECT_EQ(convert("b.xlsx", two_sheets).csv, "\"two\"");

  // XFD is the last column a worksheet can have, number 16384. Padding 60000 such rows to full
  // width would mean about 983 million cells, so empty cells must not widen a row; the sheet then
  // counts as having no data.
  std::string wide;
  for (int r = 1; r <= 60000; ++r) wide += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"/></row>";
  EXPECT_EQ(refusal("wide.xlsx", book({{"xl/worksheets/sheet1.xml", sheet(wide)}})), "檔案沒有資料");

  // IV is column 256, the last one accepted. With a value there, 8000 rows span 8000 × 256 =
  // 2,048,000 cells, over the limit, although only 8000 are filled. The next check uses IW, column
  // 257, which is refused for its position even in a single row.
  std::string filled;
  for (int r = 1; r <= 8000; ++r) filled += "<row><c r=\"IV" + std::to_string(r) + "\"><v>1</v></c></row>";
  EXPECT_EQ(refusal("iv.xlsx", book({{"xl/worksheets/sheet1.xml", sheet(filled)}})), "Excel 工作表儲存格過多，請拆分檔案");
  EXPECT_EQ(refusal("iw.xlsx", book({{"xl/worksheets/sheet1.xml", sheet("<row><c r=\"IW1\"><v>1</v></c></row>")}})),
            "第 1 列超出範本欄位範圍");
  EXPECT_EQ(refusal("none.xlsx", book({{"xl/styles.xml", "<styleSheet/>"}})), "Excel 檔案裡找不到工作表");

  const auto exported = xlsx::write_xlsx_workbook({{.name = "人員", .rows = {{"user_no", "name"}, {"1", "王小明"}}}}).value();
  EXPECT_EQ(convert("t.xlsx", exported).csv, "\"user_no\",\"name\"\r\n\"1\",\"王小明\"");
}

// The preview and its refusals name a row by the number the person sees beside it: a sheet's
// number past the rows a workbook leaves out, a file's number past the rows the conversion drops.
TEST_F(PeopleFile, RowsAreNamedByTheNumbersTheFileShows) {
  // Chains the conversion and the preview as an import does, because the row number in the message
  // is right only if the table passes the file's own numbering on to the second step.
  const auto preview_message = [&](std::string_view name, std::string_view bytes) {
    const PeopleFileConversion table = convert(name, bytes);
    const auto preview = people_import::preview_people_import(db, table.csv, true, people_import::ImportFill::keep);
    if (preview) return std::string("<no refusal>");
    return preview.error().refusal.text;
  };
  const auto cell = [](std::string_view ref, std::string_view text) {
    return fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, text);
  };
  // Rows 3 and 4 are absent from the sheet. Address 0 in row 5 gets past the conversion of a plain
  // table and is refused only by the preview, which must still say row 5 and not row 3.
  const std::string sheet = "<worksheet><sheetData><row r=\"1\">" + cell("A1", "user_no") + cell("B1", "name") +
                            "</row><row r=\"2\">" + cell("A2", "1") + cell("B2", "王一") + "</row><row r=\"5\">" +
                            cell("A5", "0") + cell("B5", "李二") + "</row></sheetData></worksheet>";
  EXPECT_EQ(preview_message("gap.xlsx", zip::write_zip_archive({{"xl/worksheets/sheet1.xml", sheet}}).value()),
            "第 5 列：用戶位置必須是 1 到 65535 的整數");
  // A sheet whose first row is empty: its header stands in row 2, as a table's and as the format's.
  const std::string lower = "<worksheet><sheetData><row r=\"2\">" + cell("A2", "user_no") + cell("B2", "name") +
                            "</row><row r=\"3\">" + cell("A3", "0") + cell("B3", "王一") + "</row></sheetData></worksheet>";
  EXPECT_EQ(preview_message("low.xlsx", zip::write_zip_archive({{"xl/worksheets/sheet1.xml", lower}}).value()),
            "第 3 列：用戶位置必須是 1 到 65535 的整數");
  const std::string formatted = "<worksheet><sheetData><row r=\"2\">" + cell("A2", "Addres") + cell("B2", "Card #") +
                                cell("C2", "Name") + "</row><row r=\"3\">" + cell("A3", "12a") + cell("B3", "1:00001") +
                                cell("C3", "王一") + "</row></sheetData></worksheet>";
  // The default format has 17 columns, and the width is checked before the address: the message is
  // about three columns, not about "12a". The shorter header itself is not what gets refused.
  EXPECT_EQ(refusal("low.xlsx", zip::write_zip_archive({{"xl/worksheets/sheet1.xml", formatted}}).value()),
            "第 3 列有 3 欄，格式設定是 17 欄；請確認「人員設定 → 匯出入格式」和檔案的排列順序、間隔符號相同");

  use_format([](Format& f) {
    f.order.assign(18, "");
    f.order[0] = "A", f.order[1] = "C", f.order[2] = "D";
  });
  // Rows 2 and 3 are dropped, one for its address and one as an empty place, yet the faulty PIN is
  // reported in row 4. The conversion lets the PIN through unchecked; the preview is what rejects
  // it.
  EXPECT_EQ(preview_message("people.csv", "Addres,Name,PIN\n70000,外人,1\n0,,\n3,王三,12a4\n"),
            "第 4 列：開門密碼須為 0 到 65535 的數字");
}

// A file that is not what the import reads is refused with what was found, not with its columns.
TEST_F(PeopleFile, RefusalsSayWhatStandsWhereTheHeaderWasExpected) {
  const auto book = [](std::vector<xlsx::XlsxSheet> sheets) { return xlsx::write_xlsx_workbook(sheets).value(); };
  const std::vector<std::vector<std::string>> people = {{"user_no", "name"}, {"1", "王小明"}};
  // Compound documents: the directory of a password-protected workbook names its encrypted package.
  const std::string magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Eight signature bytes and 504 zeros fill the 512-byte header of a compound document, so the
  // entry name starts right after it. Names are stored in UTF-16LE, two bytes per letter: 8
  // letters make 16 bytes. The explicit length is needed because a zero byte would otherwise end
  // the string early.
  const std::string old_workbook = magic + std::string(504, '\0') + std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
  const std::string protected_workbook =
      magic + std::string(504, '\0') + std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
  const std::string protected_text =
      "這個 Excel 檔案設有開啟密碼，無法讀取；請在 Excel 開啟後到「檔案 → 資訊 → 保護活頁簿 → 以密碼加密」清除密碼並存檔，再匯入";
  const std::string not_text = "這個檔案不是文字檔，無法讀取；請選 Excel（.xlsx）、CSV 或 701 文字檔（.txt）的人員檔案";
  // The compound documents and binary files are recognised by content: the same bytes must give
  // the same refusal under different file names. For titles and cover sheets the message quotes
  // what was found, at most three cells followed by an ellipsis, and counts blank rows when it
  // says where the header stands.
  struct Case {
    const char* what;
    std::string name, bytes, refusal;
  } cases[] = {
      {"the older Excel's workbook", "people.xls", old_workbook,
       "這是舊版 Excel（.xls）格式的檔案，無法讀取；請在 Excel 用「另存新檔」存成「Excel 活頁簿（.xlsx）」後再匯入"},
      {"the older Excel's workbook renamed", "people.xlsx", old_workbook,
       "這是舊版 Excel（.xls）格式的檔案，無法讀取；請在 Excel 用「另存新檔」存成「Excel 活頁簿（.xlsx）」後再匯入"},
      {"a workbook under a password", "people.xlsx", protected_workbook, protected_text},
      {"a workbook under a password named as CSV", "people.csv", protected_workbook, protected_text},
      {"a workbook under a password named as text", "people.txt", protected_workbook, protected_text},
      {"NUL bytes named as CSV", "people.csv", std::string(100000, '\0'), not_text},
      {"NUL bytes named as text", "people.txt", std::string(100000, '\0'), not_text},
      {"a picture named as CSV", "people.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), not_text},
      {"a title and a blank row above the table's header", "people.csv", "員工名冊 2026 年,,\n\nuser_no,name\n1,王\n",
       "第 1 列應是標題列，找到的卻是「員工名冊 2026 年」；標題列在第 3 列，請刪除它上面的列後再匯入"},
      {"a title above the format's header", "people.xlsx",
       book({{.name = "人員", .rows = {{"人員名單"}, {"Addres", "Card #", "Name"}, {"1", "1:00001", "王小明"}}}}),
       "第 1 列應是標題列，找到的卻是「人員名單」；標題列在第 2 列，請刪除它上面的列後再匯入"},
      {"a cover sheet before the people", "people.xlsx",
       book({{.name = "說明", .rows = {{"匯入說明", "請看下一頁", "第二頁是人員", "以上"}}}, {.name = "人員", .rows = people}}),
       "第一個工作表的第 1 列應是標題列，找到的卻是「匯入說明、請看下一頁、第二頁是人員…」；人員資料在另一個工作表，"
       "請把它移到第一個工作表後再匯入"},
      {"an empty first sheet", "people.xlsx", book({{.name = "空白", .rows = {}}, {.name = "人員", .rows = people}}),
       "第一個工作表的第 1 列應是標題列，找到的卻是空白；人員資料在另一個工作表，請把它移到第一個工作表後再匯入"},
      {"no header anywhere goes on to the table's own refusal", "people.csv", "甲,乙\n1,王\n", "<converted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.name, c.bytes), c.refusal) << c.what;
}

// Uses plain TEST because these functions work on their arguments alone. The same name must come
// out of UTF-8 with a byte order mark and of Big5 without any mark, so the bytes themselves have
// to decide the encoding.
TEST(PeopleFileText, TextsDecodeByTheirBytes) {
  // The mark FF FE means the low byte comes first: 8B 73 is U+738B (王) and 0F 5C is U+5C0F (小).
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("\x8B\x73\x0F\x5C", 4);  // 王小 in UTF-16LE
  const auto big5 = text::big5_encode("王小明");
  struct Case {
    std::string bytes, text;
  } cases[] = {{"\xEF\xBB\xBF王小明", "王小明"},
               {utf16, "王小"},
               {std::string(big5.begin(), big5.end()), "王小明"},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(people_format::decode_people_text(c.bytes), c.text);
  // A trailing Y is accepted and left out of the date; the row conversion turns it into the
  // separate enable column.
  EXPECT_EQ(people_format::parse_701_date("20240131Y"), "2024-01-31");
  // A real calendar day, but the older client writes it for "no date", so it gives no value, just
  // like the impossible 29 February 2023 on the next line.
  EXPECT_EQ(people_format::parse_701_date("20000101"), std::nullopt);
  EXPECT_EQ(people_format::parse_701_date("20230229"), std::nullopt);
  // Spaces, underscores and angle brackets are stripped from both ends one by one, so they need
  // not pair up: here two opening brackets meet one closing bracket. Full-width letters become
  // lower case but stay full-width.
  EXPECT_EQ(people_format::normalize_header_cell(" _<_<ＮＡＭＥ>_ "), "ｎａｍｅ");
}

}  // namespace
