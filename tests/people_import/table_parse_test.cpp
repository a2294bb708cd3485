// The people import table read and checked, over the preview route: one table of small tables,
// each refused with its message or accepted; then the values that a parsed row carries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "people_import/people_table.h"
#include "people_import/stored_people.h"
#include "people_import_fixture.h"

namespace {

using namespace people_import_test;

// Feeds small CSV tables to the people import and checks the refusal text or the values read. The
// table cases and the bounds on rows go through the preview route and look at its JSON; the tests
// of read values load StoredPeople from the same database and call parse_people_table directly,
// and the last test calls the card and date readers with no database. What SetUp stores is part of
// the expected texts, so a changed person, floor or position there can change which tables pass.
// repeat counts copies, not bytes: 80 copies of 王 are 80 characters in 240 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class TableParse : public PeopleImportDb {
 protected:
  void SetUp() override {
    PeopleImportDb::SetUp();
    // Person 7 alone holds E7 and PIN 4321: a row without a position finds this person by E7, and
    // 4321 is refused on a row that is not theirs. Persons 8 and 9 share DUP, so a lookup finds
    // two.
    person(7, "陳大文", "E7", 0, 4321);
    person(8, "林一", "DUP");
    person(9, "林二", "DUP");
    lift_floors({"3", "5", "7"});
    ASSERT_TRUE(db.run("INSERT INTO hr_positions(name) VALUES('Engineer')"));
  }
};

// One table and what its preview must answer. check may stay empty; it is run for an accepted
// table only, so its lambdas read row cells without testing for null.
struct Case {
  const char* what;
  std::string csv;
  std::string msg;  // empty: accepted
  std::function<void(const json::Value&)> check = {};
};

// Rows are numbered as in a spreadsheet, the header being row 1. In the blank line case Amy is row
// 2, the blank row 3 and Bob row 4, so the clash is told as row 4 against row 2. Rows above the
// header count too, and a source_row cell replaces the number: with source_row 1 a bad PIN is
// reported at row 1.
TEST_F(TableParse, EachTableIsAcceptedOrRefusedWithItsMessage) {
  // A row with n commas has n + 1 cells: 255 commas after Amy give the 256 that pass, 256 commas
  // the 257 that do not. Employment dates are bounded by year after reading: 36161 is a day number
  // that reads as 1999-01-01, too early for a start, so the message shows that date and not the
  // number.
  const Case cases[] = {
      // Header catalogue.
      {"byte-order mark and spaces around Name", "\xEF\xBB\xBF Name ,emp_id\nAmy,E1\n", "",
       [](const json::Value& d) { EXPECT_EQ(row_of(d, 0).find("name")->text, "Amy"); }},
      {"byte-order mark inside a later header cell", "user_no,\xEF\xBB\xBF Name \n21,Amy\n", "",
       [](const json::Value& d) { EXPECT_EQ(row_of(d, 0).find("name")->text, "Amy"); }},
      {"upper-case NAME", "NAME\nBob\n", "", {}},
      {"the first of two 姓名 columns", "姓名,姓名\n第一,第二\n", "",
       [](const json::Value& d) { EXPECT_EQ(row_of(d, 0).find("name")->text, "第一"); }},
      {"備註 is ignored", "姓名,備註\n王,隨便寫\n", "", {}},
      {"no name column", "emp_id,備註\nE1,x\n", "找不到姓名欄，標題請使用 name 或 姓名"},
      {"a header alone", "name\n\n", "請提供標題列與至少一筆人員資料"},
      // Splitting.
      {"quoted comma and line break stay one cell", "name,emp_id\n\"Wang, Da\nMing\",E1\nLee,E2\n", "",
       [](const json::Value& d) {
         EXPECT_EQ(int_of(d, "total"), 2);
         EXPECT_EQ(row_of(d, 0).find("name")->text, "Wang, Da\nMing");
         EXPECT_EQ(int_of(row_of(d, 1), "line"), 3);  // a spreadsheet shows the broken cell in one row
       }},
      {"an unpaired quote", "name\n\"Amy\nBob\n", "CSV 引號未成對，請修正檔案後再匯入"},
      {"a quote inside an unquoted cell", "name\nA\"B\n", "",
       [](const json::Value& d) { EXPECT_EQ(row_of(d, 0).find("name")->text, "A\"B"); }},
      {"carriage returns alone end rows", "name,user_no\rAmy,21\rBob,22\r", "",
       [](const json::Value& d) {
         EXPECT_EQ(int_of(d, "total"), 2);
         EXPECT_EQ(int_of(row_of(d, 1), "user_no"), 22);
       }},
      {"a blank line keeps its row number", "name,pin\nAmy,11\n\nBob,11\n", "第 4 列：密碼和第 2 列相同；開門密碼不能重複"},
      {"empty rows above the header count", "\n , \nname,pin\nAmy,x\n", "第 4 列：開門密碼須為 0 到 65535 的數字"},
      {"a converted row named by its file's row", "name,pin,source_row\nAmy,x,1\n", "第 1 列：開門密碼須為 0 到 65535 的數字"},
      {"257 cells in a row", "name\nAmy" + repeat(",", 256) + "\n", "第 2 列超過 256 欄，請刪除多餘欄位"},
      {"256 cells in a row", "name\nAmy" + repeat(",", 255) + "\n", ""},
      // User positions.
      {"user_no 0", "user_no,name\n0,A\n", "第 2 列：用戶位置必須是 1 到 65535 的整數"},
      {"user_no 65536", "user_no,name\n65536,A\n", "第 2 列：用戶位置必須是 1 到 65535 的整數"},
      {"user_no 1.0", "user_no,name\n1.0,A\n", "第 2 列：用戶位置必須是 1 到 65535 的整數"},
      {"user_no +12 and 0012", "user_no,name\n+12,A\n", "",
       [](const json::Value& d) { EXPECT_EQ(int_of(row_of(d, 0), "user_no"), 12); }},
      {"user_no 0012", "user_no,name\n0012,A\n", "",
       [](const json::Value& d) { EXPECT_EQ(int_of(row_of(d, 0), "user_no"), 12); }},
      {"a slot-only row", "user_no,name,emp_id,備註\n30,,,\n", "",
       [](const json::Value& d) {
         // Only the position is filled and nobody is stored at 30, so the row is skipped and the
         // table still accepted. A filled cell elsewhere, even in the ignored 備註 column, makes the
         // row need a name.
         EXPECT_EQ(row_of(d, 0).find("state")->text, "略過");
         EXPECT_EQ(row_of(d, 0).find("message")->text, "整列只有用戶位置，系統內也沒有這位");
       }},
      {"a position and an employee number without a name", "user_no,name,emp_id\n30,,E30\n", "第 2 列：姓名不可空白"},
      {"an unrecognised cell makes the row no slot-only row", "user_no,name,備註\n30,,x\n", "第 2 列：姓名不可空白"},
      {"a name alone", "user_no,name\n,Amy\n", "",
       [](const json::Value& d) { EXPECT_TRUE(row_of(d, 0).find("user_no")->is_null()); }},
      {"80 characters", "name\n" + repeat("王", 80) + "\n", ""},
      {"81 characters", "name\n" + repeat("王", 81) + "\n", "第 2 列：姓名、工號與別名最多 80 字"},
      {"81 characters of an alias", "name,alias\nA," + repeat("a", 81) + "\n", "第 2 列：姓名、工號與別名最多 80 字"},
      // Cards.
      {"12:345 and 786777 are one card", "name,card\nA,12:345\nB,786777\n", "第 3 列：卡號在匯入檔內重複"},
      {"a card's text", "name,card\nA,786777\n", "",
       [](const json::Value& d) { EXPECT_EQ(row_of(d, 0).find("card")->text, "12:00345"); }},
      {"card 65536:1", "name,card\nA,65536:1\n", "第 2 列：卡號格式須為高:低或 32 位整數"},
      {"card 1:2:3", "name,card\nA,1:2:3\n", "第 2 列：卡號格式須為高:低或 32 位整數"},
      // PINs.
      {"PIN 0123", "name,pin\nA,0123\n", "", [](const json::Value& d) { EXPECT_TRUE(row_of(d, 0).find("has_pin")->boolean); }},
      {"PIN 0", "name,pin\nA,0\nB,0\n", "", [](const json::Value& d) { EXPECT_FALSE(row_of(d, 0).find("has_pin")->boolean); }},
      {"PIN +123", "name,pin\nA,+123\n", "第 2 列：開門密碼須為 0 到 65535 的數字"},
      {"PIN 65536", "name,pin\nA,65536\n", "第 2 列：開門密碼須為 0 到 65535 的數字"},
      {"a PIN twice in the file", "name,pin\nA,5555\nB,5555\n", "第 3 列：密碼和第 2 列相同；開門密碼不能重複"},
      {"a PIN a stored person holds", "name,pin\nA,4321\n", "第 2 列：密碼與 #7 陳大文 相同；開門密碼不能重複"},
      {"the holder's own PIN", "user_no,name,pin\n7,陳大文,4321\n", ""},
      // Dates, words and codes.
      {"start 2024/1/5", "name,employment_start\nA,2024/1/5\n", ""},
      {"start 45292", "name,到職日\nA,45292\n", ""},
      {"start 20240105", "name,employment_start\nA,20240105\n", "第 2 列：到職日格式須為 YYYY-MM-DD"},
      {"end 2024-02-30", "name,離職日\nA,2024-02-30\n", "第 2 列：離職日格式須為 YYYY-MM-DD"},
      // A birthday that is no date stays as written; one that is a date keeps to the birth years.
      {"birthday 20240105", "name,birthday\nA,20240105\n", ""},
      {"birthday 1990-02-30", "name,birthday\nA,1990-02-30\n", ""},
      // Years the way the 民國 calendar counts them read as dates of the first century.
      {"start 115/01/05", "name,到職日\nA,115/01/05\n",
       "第 2 列：到職日「115/01/05」的年份不在 2000～2100 年之間；年份請寫西元，例如 2026-01-05"},
      {"end 2101-01-01", "name,employment_end\nA,2101-01-01\n",
       "第 2 列：離職日「2101-01-01」的年份不在 2000～2100 年之間；年份請寫西元，例如 2026-01-05"},
      {"birthday 79/02/03", "name,生日\nA, 79/02/03\n",
       "第 2 列：生日「79/02/03」的年份不在 1900～2200 年之間；年份請寫西元，例如 2026-01-05"},
      {"start 36161, a day number, shown as the date it is", "name,到職日\nA,36161\n",
       "第 2 列：到職日「1999-01-01」的年份不在 2000～2100 年之間；年份請寫西元，例如 2026-01-05"},
      {"birthday 1800/1/1", "name,生日\nA,1800/1/1\n",
       "第 2 列：生日「1800/1/1」的年份不在 1900～2200 年之間；年份請寫西元，例如 2026-01-05"},
      {"start 2000-01-01 and end 2100-12-31", "name,到職日,離職日\nA,2000-01-01,2100-12-31\n", ""},
      {"birthday 1900-01-01", "name,birthday\nA,1900-01-01\n", ""},
      {"gender 2", "name,性別\nA,2\n", "第 2 列：性別請填 男、女、0 或 1"},
      {"status Active", "name,employment_status\nA,Active\n", "第 2 列：任職狀態請填 在職、待離職 或 已離職"},
      {"kind 訪客", "name,person_kind\nA,訪客\n", "第 2 列：人員身分請填 員工 或 會員"},
      {"policy_mode with a blank zone", "name,policy_mode,policy_zone,policy_group\nA,1,,1\n", "第 2 列：時段無效"},
      {"policy_mode 4", "name,policy_mode,policy_zone,policy_group\nA,4,0,1\n", "第 2 列：管制模式無效"},
      {"policy_group missing", "name,policy_mode,policy_zone\nA,1,0\n", "第 2 列：門組無效"},
      {"policy_expire none", "name,policy_mode,policy_zone,policy_group,policy_expire\nA,1,0,1,none\n", "",
       [](const json::Value& d) { EXPECT_TRUE(row_of(d, 0).find("has_policy")->boolean); }},
      {"policy_expire 1999-12-31", "name,policy_mode,policy_zone,policy_group,policy_expire\nA,1,0,1,1999-12-31\n",
       "第 2 列：到期日須為 2000 到 2255 年的 YYYY-MM-DD"},
      {"policy cells without policy_mode", "name,policy_mode,policy_zone,policy_group\nA,,99,99\n", "",
       [](const json::Value& d) { EXPECT_FALSE(row_of(d, 0).find("has_policy")->boolean); }},
      {"a door group that does not exist", "name,policy_mode,policy_zone,policy_group\nA,1,0,99\n",
       "第 2 列：門組 99 不存在；請先到「門禁 → 通行權限」建立"},
      {"department1 300", "name,department1\nA,300\n", "第 2 列：701 部門代碼必須是 0 到 255"},
      {"department1 abc", "name,department1\nA,abc\n", "",
       [](const json::Value& d) { EXPECT_TRUE(row_of(d, 0).find("department1")->is_null()); }},
      {"lift 3、5；7", "name,樓層\nA,3、5；7\n", ""},
      {"a floor that is not configured", "name,lift\nA,3 9\n", "第 2 列：沒有「9」這個受控樓層；請先到「門禁 → 電梯」設定"},
      {"a position that does not exist", "name,職稱\nA,Boss\n", "第 2 列：職稱「Boss」不存在；請先到「人員 → 部門與職務」建立"},
      {"a position in other letter case", "name,職稱\nA,ENGINEER\n", ""},
      // Positions found in the register.
      {"an employee number held by two people", "name,emp_id\nX,DUP\n",
       "第 2 列：工號 DUP 對應到 2 位人員，無法判斷；請在檔案填用戶位置"},
      {"an employee number held by one person", "name,emp_id\nX,E7\n", "",
       [](const json::Value& d) { EXPECT_EQ(int_of(row_of(d, 0), "user_no"), 7); }},
      {"nothing but blank rows", "name\n , \n\n", "請提供標題列與至少一筆人員資料"},
      {"blank rows between the header and a blank end", "name\n\n , \n\nx,\n", "",
       [](const json::Value& d) { EXPECT_EQ(int_of(row_of(d, 0), "line"), 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value doc = preview(c.csv, "mode=update");
    if (c.msg.empty()) {
      EXPECT_TRUE(ok_of(doc)) << msg_of(doc);
      // A table refused against expectation may have no rows; row_of would then give an empty
      // value, and the lambdas could read through a null find.
      if (c.check && ok_of(doc)) c.check(doc);
    } else {
      EXPECT_FALSE(ok_of(doc));
      EXPECT_EQ(msg_of(doc), c.msg);
    }
  }
}

TEST_F(TableParse, TheFirstFailingCheckWins) {
  // A bad PIN in row 2 comes before a missing name in row 4; row checks before register checks.
  EXPECT_EQ(msg_of(preview("name,pin,emp_id\nA,x,\nB,1,\n,2,E\n")), "第 2 列：開門密碼須為 0 到 65535 的數字");
  // Row 2 clashes with the PIN stored for person 7, yet row 3 is named: every row goes through its
  // own checks before a PIN is compared with the register.
  EXPECT_EQ(msg_of(preview("name,pin\nA,4321\nB,x\n")), "第 3 列：開門密碼須為 0 到 65535 的數字");
}

TEST_F(TableParse, TableSizeAndRowCountBounds) {
  const std::string header = "name\n";
  const std::string people = repeat("某\n", 50000);
  EXPECT_EQ(int_of(preview(header + people), "total"), 50000);
  EXPECT_EQ(msg_of(preview(header + people + "再一位\n")), "單次最多匯入 50,000 位人員");
  // Blank rows at the end do not count, blank rows in the middle do.
  EXPECT_EQ(int_of(preview(header + people + repeat(" ,\n", 1000)), "total"), 50000);
  // 49,999 people, one blank row and one more person are 50,000 people but 50,001 rows, and rows
  // are what the limit counts once a filled row follows.
  EXPECT_EQ(msg_of(preview(header + repeat("某\n", 49999) + "\n" + "某\n")), "單次最多匯入 50,000 位人員");

  auto stored = people_import::StoredPeople::load(db);
  ASSERT_TRUE(stored);
  // The header, its line end and the A take 6 bytes, so the spaces bring the text exactly to
  // kMaxTableBytes. The name still passes the 80 character limit, because the spaces around a cell
  // do not count towards its length.
  const std::string at_limit = "name\nA" + std::string(people_import::kMaxTableBytes - 6, ' ');
  ASSERT_EQ(at_limit.size(), people_import::kMaxTableBytes);
  EXPECT_TRUE(people_import::parse_people_table(db, *stored, at_limit));
  EXPECT_EQ(people_import::parse_people_table(db, *stored, at_limit + " ").error().refusal.text, "匯入資料超過 32 MB，請拆分檔案");
}

TEST_F(TableParse, ARowCarriesItsReadValues) {
  auto stored = people_import::StoredPeople::load(db);
  ASSERT_TRUE(stored);
  // A cell belongs to a column by its place alone, so the rows must stay aligned with the 24
  // header cells: 15 for the person, then 9 for the policy. A fills most of them, B leaves the
  // person's cells mostly blank.
  const std::string csv =
      "name,user_no,card,pin,性別,生日,到職日,離職日,居住狀態,人員身分,lift,department1,expiry_enabled,emp_id,部門,"
      "policy_mode,policy_zone,policy_group,policy_expire,policy_expire_enable,policy_patrol,policy_apb,"
      "policy_fp_only,policy_card_only\n"
      "A,31,0:0,0123,女,2024-01-05 08:30,45292,2024/1/5,待退房,會員,\"3、5；7，3 \",12,x,,戶 1,"
      "2,63,1,2030-06-30,,0,,yes,0\n"
      "B,32,,,,1990/2/3,,,,,\",,\",,,,,"
      "1,0,1,none,1,1,1,,\n"
      "C,33,,,,未填 ,,,,,,,,,,,,,,,,,,\n";
  auto rows = people_import::parse_people_table(db, *stored, csv);
  ASSERT_TRUE(rows) << rows.error().refusal.text;
  ASSERT_EQ(rows->size(), 3u);
  const auto& a = (*rows)[0];
  // 0:0 is a written value that means no card, not a blank: card is absent from the cleared list
  // of A, while the blank card cell of B is listed for B.
  EXPECT_EQ(a.card, people_import::ImportCard{});
  EXPECT_EQ(a.pin, 123);
  EXPECT_EQ(a.gender, 1);
  EXPECT_EQ(a.birthday, "2024-01-05");
  EXPECT_EQ(a.employment_start, "2024-01-01");
  EXPECT_EQ(a.employment_end, "2024-01-05");
  EXPECT_EQ(a.employment_status, "leave_pending");
  EXPECT_EQ(a.person_kind, "member");
  // The cell names floor 3 twice, with three kinds of separator and a trailing space; each floor
  // is kept once and the list is joined with plain commas.
  EXPECT_EQ(a.lift_floors, "3,5,7");
  EXPECT_EQ(a.department1, 12);
  EXPECT_FALSE(a.expiry_enabled);
  EXPECT_EQ(a.department, "戶 1");
  EXPECT_EQ(a.cleared, (std::vector<std::string_view>{"emp_id"}));
  ASSERT_TRUE(a.access_policy);
  people_import::ImportAccessPolicy p;
  p.policy_group = 1;
  // The year is held as its distance from 2000, so 2030-06-30 becomes 30, 6, 30.
  p.policy_expire = {30, 6, 30};
  // The enable cell of A is blank: a date alone does not switch the expiry on.
  p.policy_expire_enable = 0;
  p.policy_mode = 2;
  p.policy_zone = 63;
  p.policy_patrol = 0;
  p.policy_apb = 2;
  p.policy_fp_only = true;
  p.policy_card_only = false;
  EXPECT_EQ(*a.access_policy, p);

  const auto& b = (*rows)[1];
  EXPECT_EQ(b.birthday, "1990-02-03");
  // The cell holds separators but no floor. It gives no value at all, not an empty list, and lift
  // is not named among the cleared cells either.
  EXPECT_FALSE(b.lift_floors);
  // The names do not follow the columns: emp_id comes first although the header has card and pin
  // before it. 居住狀態, 人員身分, department1 and expiry_enabled are blank in B too but are not listed.
  EXPECT_EQ(b.cleared, (std::vector<std::string_view>{"emp_id", "card", "pin", "department", "employment_start",
                                                        "employment_end", "gender"}));
  ASSERT_TRUE(b.access_policy);
  // The enable cell says 1, but the expiry cell says none, and none wins.
  EXPECT_EQ(b.access_policy->policy_expire_enable, 0);
  EXPECT_EQ(b.access_policy->policy_expire, people_import::ImportExpiry{});
  EXPECT_EQ(b.access_policy->policy_patrol, 1);
  EXPECT_EQ(b.access_policy->policy_apb, 1);
  EXPECT_EQ((*rows)[2].birthday, "未填");
}

// A cell the conversion could not read is named in keep_stored: its blank never clears.
TEST_F(TableParse, KeptCellsAreNeverCleared) {
  auto stored = people_import::StoredPeople::load(db);
  ASSERT_TRUE(stored);
  auto rows = people_import::parse_people_table(db, *stored, "name,birthday,phone,keep_stored\nA,,,birthday\nB,,,\n");
  ASSERT_TRUE(rows) << rows.error().refusal.text;
  // Birthday and phone are blank in both rows; only A names birthday in keep_stored, so only B
  // clears it.
  EXPECT_EQ(rows->at(0).cleared, (std::vector<std::string_view>{"phone"}));
  EXPECT_EQ(rows->at(1).cleared, (std::vector<std::string_view>{"birthday", "phone"}));
  // Filled source_row and keep_stored cells do not count as content, so the row still holds only a
  // position. Its line is the 3 of source_row, although it is row 2 of this text.
  rows = people_import::parse_people_table(db, *stored, "user_no,name,source_row,keep_stored\n5,,3,birthday\n");
  ASSERT_TRUE(rows) << rows.error().refusal.text;
  EXPECT_TRUE(rows->at(0).slot_only);
  EXPECT_EQ(rows->at(0).line, 3u);
}

TEST(ImportCells, CardsAndDatesReadByTheirRules) {
  using people_import::ImportCard;
  // The number is high * 65536 + low: 12 * 65536 + 345 = 786777. The text pads the low half to
  // five digits, so both ways of writing a card give an equal ImportCard.
  EXPECT_EQ(people_import::parse_card_text("12:345"), (ImportCard{786777, "12:00345"}));
  EXPECT_EQ(people_import::parse_card_text("786777"), (ImportCard{786777, "12:00345"}));
  EXPECT_EQ(people_import::parse_card_text(" 12 : +345 "), (ImportCard{786777, "12:00345"}));
  EXPECT_EQ(people_import::parse_card_text("0"), ImportCard{});
  EXPECT_EQ(people_import::parse_card_text("0:0"), ImportCard{});
  EXPECT_EQ(people_import::parse_card_text("4294967295"), (ImportCard{4294967295u, "65535:65535"}));
  for (const char* bad : {"65536:1", "1:65536", "1:2:3", "4294967296", "-1", "a", ":", "1:"})
    EXPECT_FALSE(people_import::parse_card_text(bad)) << bad;

  // Day numbers count so that 25569 is 1970-01-01; 45292 is 19723 days later, 2024-01-01, and a
  // fraction is dropped. 9999 and 80000 are already out of range, which also keeps 20240105 from
  // being read as a day count.
  const std::pair<const char*, const char*> dates[] = {
      {"2024/1/5", "2024-01-05"}, {"2024-01-05 08:30", "2024-01-05"}, {"45292", "2024-01-01"},
      {"45292.75", "2024-01-01"}, {"10000", "1927-05-18"},           {"79999", "2119-01-10"},
  };
  for (const auto& [cell, date] : dates) EXPECT_EQ(people_import::parse_import_date(cell), date) << cell;
  for (const char* bad : {"20240105", "9999", "80000", "-45292", "2024-02-30", "2024-1", "2024-01-05-1", "abc", ""})
    EXPECT_FALSE(people_import::parse_import_date(bad)) << bad;
}

}  // namespace
