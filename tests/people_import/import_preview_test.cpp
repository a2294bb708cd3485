// The preview of a people import: the plan of each row, the takeovers of employee numbers and
// cards, the counters, the document's exact form, and that a preview writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "people_import/import_preview.h"
#include "people_import_fixture.h"

namespace {

using namespace people_import_test;

// Stores three people whose numbers and cards the tables below fight over, and reads the plan from
// the preview's JSON answer.
class ImportPreview : public PeopleImportDb {
 protected:
  void SetUp() override {
    PeopleImportDb::SetUp();
    // The stored card is one number, high part times 65536 plus low part: 12 × 65536 + 345 =
    // 786777, written 12:345 in the tables. Likewise 65537 is 1:1.
    person(7, "陳大文", "E7", 786777);
    person(8, "林一", "E8", 65537);
    // Has no name, so that the takeover text for a nameless holder can be checked.
    person(9, "", "E9");
  }
  std::vector<std::string> takeovers(const std::string& csv, const std::string& query) {
    const json::Value doc = preview(csv, query);
    EXPECT_TRUE(ok_of(doc)) << msg_of(doc);
    return texts_of(doc, "takeovers");
  }
};

TEST_F(ImportPreview, RowsRepeatedInTheFileAreRefused) {
  struct Case {
    const char* csv;
    const char* query;
    const char* msg;
  } cases[] = {
      {"user_no,name\n5,A\n5,B\n", "mode=update", "第 3 列：用戶位置 #5 在檔案中重複"},
      {"user_no,name\n7,A\n7,B\n", "mode=skip", "第 3 列：用戶位置 #7 在檔案中重複"},
      {"user_no,name\n7,A\n,\n7,\n", "mode=skip", "第 4 列：用戶位置 #7 在檔案中重複"},
      {"name,emp_id\nA,X1\nB,X1\n", "", "第 3 列：工號 X1 在檔案中重複"},
      {"name,card\nA,3:1\nB,196609\n", "", "第 3 列：卡號在匯入檔內重複"},
      {"user_no,name\n5001,A\n", "", "第 2 列：#5001 超過上限；用戶位置只能 1～5000（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）"},
  };
  for (const auto& c : cases) {
    const json::Value doc = preview(c.csv, c.query);
    EXPECT_FALSE(ok_of(doc)) << c.csv;
    EXPECT_EQ(msg_of(doc), c.msg) << c.csv;
  }
  // Cards of value 0 are no card.
  EXPECT_TRUE(ok_of(preview("name,card\nA,0\nB,0:0\n")));
  // A stored position above the capacity is no new position.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(6000,'遠')"));
  // 6000 is above the limit of 5000, which binds new positions alone; otherwise a person stored
  // there could no longer be updated by a table.
  EXPECT_TRUE(ok_of(preview("user_no,name\n6000,A\n", "mode=update")));
}

TEST_F(ImportPreview, EachRowIsPlannedByModeAndFill) {
  struct Case {
    const char* what;
    const char* csv;
    const char* query;
    const char* state;
    const char* message;
    // Every case has a single row, so exactly one of these four is 1. Checking all of them catches
    // a row counted twice.
    std::int64_t create, update, skip, deleted;
  } cases[] = {
      {"stored, update", "user_no,name\n7,甲\n", "mode=update", "更新", "位置 #7 已存在；更新姓名、工號、別名及有填寫的卡號／密碼",
       0, 1, 0, 0},
      {"stored, skip", "user_no,name\n7,甲\n", "", "略過", "位置 #7 已存在", 0, 0, 1, 0},
      {"new at a position", "user_no,name\n20,甲\n", "", "新增", "用指定位置建立", 1, 0, 0, 0},
      {"new anywhere", "name\n甲\n", "", "新增", "由系統分配位置", 1, 0, 0, 0},
      {"slot-only, keep", "user_no,name\n7,\n", "mode=update", "略過", "整列只有用戶位置；選「以表格為主」才會刪除", 0, 0, 1, 0},
      {"slot-only, clear", "user_no,name\n7,\n", "mode=update&fill=clear", "刪除",
       "整列只有用戶位置；刪除 #7（下次同步從卡機移除）", 0, 0, 0, 1},
      {"slot-only, clear in skip mode", "user_no,name\n7,\n", "fill=clear", "略過",
       "整列只有用戶位置；選「以表格為主」才會刪除", 0, 0, 1, 0},
      {"slot-only, nobody there", "user_no,name\n30,\n", "mode=update&fill=clear", "略過",
       "整列只有用戶位置，系統內也沒有這位", 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    // Adds the case's description to any failure inside the loop, since all cases fail on the same
    // source lines.
    SCOPED_TRACE(c.what);
    const json::Value doc = preview(c.csv, c.query);
    ASSERT_TRUE(ok_of(doc)) << msg_of(doc);
    EXPECT_EQ(row_of(doc, 0).find("state")->text, c.state);
    EXPECT_EQ(row_of(doc, 0).find("message")->text, c.message);
    EXPECT_EQ(int_of(doc, "create"), c.create);
    EXPECT_EQ(int_of(doc, "update"), c.update);
    EXPECT_EQ(int_of(doc, "skip"), c.skip);
    EXPECT_EQ(int_of(doc, "delete"), c.deleted);
  }
}

TEST_F(ImportPreview, QueryPiecesAreComparedAsWritten) {
  // A stored person: the state tells the mode, the name shown tells whether fill empty kept the
  // stored name.
  const std::string csv = "user_no,name\n7,新名\n";
  // Values are matched letter by letter and not decoded, so Update and update%20 fall back to
  // skip. The order of the pieces does not matter. With several fill pieces, an empty after keep
  // counts, but with clear present the new name shows, so empty did not apply.
  struct Case {
    const char* query;
    const char* state;
    const char* name;
  } cases[] = {
      {"mode=update&fill=empty", "更新", "陳大文"},
      {"fill=empty&mode=update", "更新", "陳大文"},
      {"mode=update", "更新", "新名"},
      {"mode=Update", "略過", "新名"},
      {"mode=update%20", "略過", "新名"},
      {"mode=update&fill=Empty", "更新", "新名"},
      {"mode=update&fill=keep&fill=empty", "更新", "陳大文"},
      {"mode=update&fill=clear&fill=empty", "更新", "新名"},
      {"mode=skip&fill=empty", "略過", "陳大文"},
      {"", "略過", "新名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const json::Value doc = preview(csv, c.query);
    ASSERT_TRUE(ok_of(doc)) << msg_of(doc);
    EXPECT_EQ(row_of(doc, 0).find("state")->text, c.state);
    EXPECT_EQ(row_of(doc, 0).find("name")->text, c.name);
  }
}

TEST_F(ImportPreview, TakeoversNameWhatMovesFromWhom) {
  // Another person's employee number and card, to a stored and to a new person.
  EXPECT_EQ(takeovers("user_no,name,emp_id,card\n8,林一,E7,12:345\n", "mode=update"),
            (std::vector<std::string>{"第 2 列：工號 E7 原屬 #7（陳大文），匯入後改給 #8，#7 的工號會清空",
                                      "第 2 列：卡號 12:00345 原屬 #7（陳大文），匯入後改給 #8，#7 的卡號會清空"}));
  EXPECT_EQ(takeovers("user_no,name,emp_id\n,新人,E9\n", ""), (std::vector<std::string>{}));  // E9 finds #9 itself
  // A row without a position takes the position of its card's holder, so it takes nothing over.
  EXPECT_EQ(takeovers("name,card\n新人,1:1\n", "mode=update"), (std::vector<std::string>{}));
  // With position 20 given, the row is no longer matched to #9 by its number E9, so it does take
  // the number away. The holder has no name, and the text leaves out the brackets.
  EXPECT_EQ(takeovers("user_no,name,emp_id\n20,新人,E9\n", ""),
            (std::vector<std::string>{"第 2 列：工號 E9 原屬 #9，匯入後改給 #20，#9 的工號會清空"}));
  // Skip mode writes no stored person, so it takes nothing over.
  EXPECT_EQ(takeovers("user_no,name,emp_id\n8,林一,E7\n", ""), (std::vector<std::string>{}));
  // Two people swapping their numbers take nothing from anyone.
  EXPECT_EQ(takeovers("user_no,name,emp_id\n7,陳大文,E8\n8,林一,E7\n", "mode=update"), (std::vector<std::string>{}));
  // A holder whose card the table clears loses nothing, but only with fill clear.
  const std::string cleared = "user_no,name,card\n8,林一,12:345\n7,陳大文,\n";
  // The row that blanks #7's card comes after the row that claims it, so the whole table must be
  // known before takeovers are listed. Without clear, the blank cell keeps the card and the
  // takeover is reported.
  EXPECT_EQ(takeovers(cleared, "mode=update&fill=clear"), (std::vector<std::string>{}));
  EXPECT_EQ(takeovers(cleared, "mode=update").size(), 1u);
  // With fill empty a stored person's card is kept: it neither takes a card over nor repeats one.
  const std::string filled = "user_no,name,card\n8,林一,12:345\n20,新人,12:345\n";
  // Under keep, both rows would write the same card. Under empty, #8 already has a card, so its
  // cell is dropped before the repeat check and row 3 alone takes the card from #7.
  EXPECT_EQ(msg_of(preview(filled, "mode=update")), "第 3 列：卡號在匯入檔內重複");
  const json::Value doc = preview(filled, "mode=update&fill=empty");
  ASSERT_TRUE(ok_of(doc)) << msg_of(doc);
  EXPECT_EQ(row_of(doc, 0).find("card")->text, "");
  EXPECT_EQ(texts_of(doc, "takeovers"),
            (std::vector<std::string>{"第 3 列：卡號 12:00345 原屬 #7（陳大文），匯入後改給 #20，#7 的卡號會清空"}));
}

TEST_F(ImportPreview, FillEmptyKeepsEveryStoredValue) {
  // The assignment refers to department 1, which relies on the department inserted just before
  // being the first in a fresh table.
  ASSERT_TRUE(db.exec(
      "UPDATE users SET alias='阿文',pin=4321,employment_start='2020-01-01',lift_floors='3' WHERE user_no=7;"
      "INSERT INTO legacy_user_profiles(user_no,gender,phone) VALUES(7,1,'0912');"
      "INSERT INTO hr_departments(name) VALUES('業務');"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
      "SELECT id,1,'2020-01-01' FROM person_identity WHERE user_no=7;"));
  // Only what the stored person lacks is filled: the stored name stays, the PIN, phone, gender
  // and department are dropped (so the department is no new one), the alias too.
  const std::string csv = "user_no,name,alias,pin,部門,phone,性別\n7,新名,新別名,4321,新部門,0987,男\n";
  const json::Value empty = preview(csv, "mode=update&fill=empty");
  ASSERT_TRUE(ok_of(empty)) << msg_of(empty);
  EXPECT_EQ(row_of(empty, 0).find("name")->text, "陳大文");
  EXPECT_FALSE(row_of(empty, 0).find("has_pin")->boolean);
  EXPECT_FALSE(row_of(empty, 0).find("has_legacy_profile")->boolean);
  EXPECT_EQ(texts_of(empty, "new_departments"), (std::vector<std::string>{}));

  // The same table under keep is the counterpart: it shows that the cells were dropped because of
  // the fill and not because they could not be read.
  const json::Value keep = preview(csv, "mode=update");
  ASSERT_TRUE(ok_of(keep)) << msg_of(keep);
  EXPECT_EQ(row_of(keep, 0).find("name")->text, "新名");
  EXPECT_TRUE(row_of(keep, 0).find("has_pin")->boolean);
  EXPECT_TRUE(row_of(keep, 0).find("has_legacy_profile")->boolean);
  EXPECT_EQ(texts_of(keep, "new_departments"), (std::vector<std::string>{"新部門"}));

  // A stored value that is blank is filled.
  ASSERT_TRUE(db.exec("UPDATE legacy_user_profiles SET phone='  ' WHERE user_no=7"));
  // Gender is still stored, so the phone is the one profile cell that can make this true: two
  // blanks count as nothing stored, and 0987 is taken.
  EXPECT_TRUE(row_of(preview(csv, "mode=update&fill=empty"), 0).find("has_legacy_profile")->boolean);
}

TEST_F(ImportPreview, CountersCoverEveryRowAndTheListTheFirstHundred) {
  // 150 rows are more than the answer lists. Departments alternate, the first 30 people have a
  // phone and the first 10 a policy, so each counter has its own expected number.
  std::string csv = "name,department,phone,policy_mode,policy_zone,policy_group\n";
  for (int i = 0; i < 150; ++i)
    csv += "人" + std::to_string(i) + (i % 2 ? ",業務" : ",研發") + (i < 30 ? ",02" : ",") + (i < 10 ? ",1,0,1\n" : ",,,\n");
  const json::Value doc = preview(csv, "mode=update");
  ASSERT_TRUE(ok_of(doc)) << msg_of(doc);
  EXPECT_EQ(int_of(doc, "total"), 150);
  EXPECT_EQ(int_of(doc, "create"), 150);
  EXPECT_EQ(int_of(doc, "policy_count"), 10);
  EXPECT_EQ(int_of(doc, "profile_count"), 30);
  EXPECT_EQ(doc.find("rows")->array.size(), 100u);
  EXPECT_EQ(int_of(row_of(doc, 99), "line"), 101);
  // Each department appears once, in the order in which the rows first name them: person 0 brings
  // 研發, person 1 業務.
  EXPECT_EQ(texts_of(doc, "new_departments"), (std::vector<std::string>{"研發", "業務"}));
}

TEST_F(ImportPreview, ClearCountsUpdatedRowsWithBlankCellsOnlyUnderFillClear) {
  // The first row has a blank emp_id and counts. The second has no blank cell. The third is blank
  // too but makes a new person, who has nothing to clear.
  const std::string csv = "user_no,name,emp_id,alias\n7,陳大文,,文\n8,林一,E8,林\n20,新人,,\n";
  EXPECT_EQ(int_of(preview(csv, "mode=update&fill=clear"), "clear"), 1);
  EXPECT_EQ(int_of(preview(csv, "mode=update"), "clear"), 0);
  EXPECT_EQ(int_of(preview(csv, "fill=clear"), "clear"), 0);  // skip mode updates nobody
}

TEST_F(ImportPreview, TheDocumentIsWrittenMemberByMemberInItsOrder) {
  // Without a mode the stored person is skipped, yet the row still shows the table's values and
  // its new department is listed. A PIN of 0 is no PIN, so has_pin is false for the first row and
  // true for 12 in the second.
  const auto reply = post_preview(
      "user_no,name,emp_id,card,pin,door_group,access_mode,department1,department1_name,expiry_enabled,部門\n"
      "7,陳\"大\"文,E7,12:345,0,3,2,5,總務,1,新\\部\n,新人,,,12,,,,,,\n");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.content_type, "application/json");
  // Compared as one text, so member order, escaping of quotes and backslashes, and the difference
  // between null for absent numbers and "" for absent names are all fixed here.
  EXPECT_EQ(reply.body,
            R"({"ok":true,"total":2,"policy_count":0,"profile_count":1,"create":1,"update":0,"skip":1,"delete":0,)"
            R"("clear":0,"new_departments":["新\\部"],"takeovers":[],"rows":[)"
            R"({"line":2,"user_no":7,"name":"陳\"大\"文","emp_id":"E7","card":"12:00345","has_pin":false,)"
            R"("has_legacy_profile":true,"has_policy":false,"access_mode":2,"door_group":3,"time_zone":null,)"
            R"("department1":5,"department1_name":"總務","department2":null,"department2_name":"",)"
            R"("attendance_group":null,"attendance_group_name":"","expiry_enabled":true,"state":"略過",)"
            R"("message":"位置 #7 已存在"},)"
            R"({"line":3,"user_no":null,"name":"新人","emp_id":"","card":"","has_pin":true,)"
            R"("has_legacy_profile":false,"has_policy":false,"access_mode":null,"door_group":null,"time_zone":null,)"
            R"("department1":null,"department1_name":"","department2":null,"department2_name":"",)"
            R"("attendance_group":null,"attendance_group_name":"","expiry_enabled":false,"state":"新增",)"
            R"("message":"由系統分配位置"}]})");
  // A refusal is the error document, the message escaped the same way.
  EXPECT_EQ(post_preview("user_no,name\n0,\"a\"\"b\"\n").body, R"({"ok":false,"msg":"第 2 列：用戶位置必須是 1 到 65535 的整數"})");
}

// Every row of every table, in a stable order.
std::string dump_database(db::Db& db) {
  // Unlike a check of a few tables, this takes in whatever table the schema has, so a write in an
  // unexpected place is noticed as well.
  std::string out;
  auto tables = db.query_rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  EXPECT_TRUE(tables);
  for (const auto& t : *tables) {
    auto rows = db.query_rows("SELECT * FROM \"" + t[0].s + "\" ORDER BY 1,2");
    // SQLite refuses ORDER BY 2 for a table with one column, so such a table is read again sorted
    // by its first column.
    if (!rows) rows = db.query_rows("SELECT * FROM \"" + t[0].s + "\" ORDER BY 1");
    EXPECT_TRUE(rows) << t[0].s;
    out += t[0].s + "\n";
    for (const auto& r : *rows) {
      // Prints the integer and the text member of each value, so the comparison does not have to
      // know which one the column uses.
      for (const auto& v : r) out += (v.is_null() ? "NULL" : std::to_string(v.i) + "/" + v.s) + "|";
      out += "\n";
    }
  }
  return out;
}

TEST_F(ImportPreview, APreviewChangesNothing) {
  lift_floors({"3"});
  ASSERT_TRUE(db.exec("INSERT INTO hr_departments(name) VALUES('業務');"
                      "INSERT INTO legacy_user_profiles(user_no,phone) VALUES(8,'02');"));
  // Opening the database settles the identities of people added by SQL; the preview's own
  // connection would do it otherwise.
  ASSERT_TRUE(schema::open_db(t.path()));
  const std::string before = dump_database(db);
  // One dump before and one after enclose all four queries and the refused table. The rows would
  // take over a number and a card, add a department, delete a person and create one, so a preview
  // that wrote any of it would show.
  for (const char* query : {"mode=update&fill=clear", "mode=update&fill=empty", "", "mode=update"}) {
    const json::Value doc = preview(
        "user_no,name,emp_id,card,pin,部門,lift,phone,policy_mode,policy_zone,policy_group\n"
        "8,林一,E7,12:345,2468,新部門,3,03,1,0,1\n9,,,,,,,,,,\n,新人,,,,業務,,,,,\n",
        query);
    EXPECT_TRUE(ok_of(doc)) << query << ": " << msg_of(doc);
  }
  // A refusal must leave the database untouched too, so it stands before the last comparison.
  EXPECT_EQ(msg_of(preview("name\n\"x\n")), "CSV 引號未成對，請修正檔案後再匯入");
  EXPECT_EQ(dump_database(db), before);
}

TEST_F(ImportPreview, RefusalNamesItsRowApartFromItsText) {
  struct Case {
    const char* csv;
    std::uint64_t line;  // 0: about the whole table
    const char* reason;
    const char* text;
  } cases[] = {
      {"user_no,name,emp_id\n5,A,\n,,\n6,,E6\n", 4, "姓名不可空白", "第 4 列：姓名不可空白"},
      {"name,pin\nA,2580\nB,2580\n", 3, "密碼和第 2 列相同；開門密碼不能重複",
       "第 3 列：密碼和第 2 列相同；開門密碼不能重複"},
      {"user_no,name\n5,A\n5,B\n", 3, "用戶位置 #5 在檔案中重複", "第 3 列：用戶位置 #5 在檔案中重複"},
      {"emp_id\nX1\n", 0, "", "找不到姓名欄，標題請使用 name 或 姓名"},
  };
  for (const Case& c : cases) {
    // Called directly, because the answer's JSON carries just the finished text, while the row and
    // reason are members of the error.
    const auto p = people_import::preview_people_import(db, c.csv, false, people_import::ImportFill::keep);
    ASSERT_FALSE(p) << c.csv;
    EXPECT_EQ(p.error().refusal.text, c.text) << c.csv;
    EXPECT_EQ(msg_of(preview(c.csv)), c.text) << c.csv;
    const auto& row = p.error().row;
    if (c.line == 0) {
      EXPECT_FALSE(row) << c.csv;
      // There is no row to look into here, and the checks below would read through an empty one.
      continue;
    }
    ASSERT_TRUE(row) << c.csv;
    EXPECT_EQ(row->line, c.line) << c.csv;
    EXPECT_EQ(row->reason, c.reason) << c.csv;
  }
  EXPECT_TRUE(people_import::preview_people_import(db, "name\nA\n", false, people_import::ImportFill::keep));
}

}  // namespace
