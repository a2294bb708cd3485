// The people register exported in every file type and imported back: the import leaves every
// person exactly as the export found them, also after another spreadsheet program saved the
// workbook again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "api/people_import_routes.h"
#include "base/json.h"
#include "people_format/format.h"
#include "people_format/people_export.h"
#include "people_format/people_file.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/outside_python.h"
#include "support/temp_dir.h"

namespace {

class PeopleRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2026, .month = 3, .day = 9, .hour = 10}); });
    db = schema::open_db(t.path()).value();
    // The usual person has no second phone and often no phone at all, so most rows end in empty
    // cells; the phone in international form starts like a formula.
    ASSERT_TRUE(db.exec(
        "INSERT INTO hr_departments(id,name) VALUES(3,'業務部');"
        "INSERT INTO access_groups(id,name) VALUES(5,'五號門組');"
        "INSERT INTO users(user_no,card_tag,card_display,name,pin,emp_id) VALUES"
        " (1,65537,'1:00001','王小明',42,'E01'),(2,NULL,NULL,'陳大文',NULL,'E02'),(3,131074,'2:00002','林,\"三\"',NULL,'-7');"
        "INSERT INTO person_identity(id,user_no,created_at) VALUES(10,1,'2024-01-01 00:00:00'),"
        " (11,2,'2024-01-01 00:00:00'),(12,3,'2024-01-01 00:00:00');"
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(10,3,'2025-01-01');"
        "INSERT INTO user_access(user_no,mode,zone,group_id,patrol,expire_enable,expire_y,expire_m,expire_d) VALUES"
        " (1,2,3,5,1,1,30,12,31),(2,1,0,5,0,0,0,0,0),(3,0,1,5,0,0,0,0,0);"
        "INSERT INTO legacy_user_profiles(user_no,car_no,valid_from,address,phone,birthday) VALUES"
        " (1,'ABC-1','2024-02-29','台北市','+886912345678','1980-01-01'),"
        // Values that begin as the CSV export's guard does, and one the guard goes before.
        " (2,'''@home','','-3樓','''+886',NULL)"));
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // What the import may change, as the console shows it: the people (no card and no PIN read the
  // same stored as NULL or as 0), their access, their profile (a missing one reads as an empty one,
  // level 0 as none: the export writes both as 00) and their departments; and each export file again.
  std::string people() {
    std::string out = dump_of({
        "SELECT user_no,IFNULL(card_tag,0),IFNULL(card_display,''),emp_id,name,alias,IFNULL(pin,0),employment_status,"
        "employment_start,employment_end,person_kind FROM users ORDER BY 1",
        "SELECT * FROM user_access ORDER BY 1",
        "SELECT u.user_no,p.birthday,p.national_id,p.phone,p.phone2,p.address,p.car_no,p.valid_from,"
        "IFNULL(p.access_level,0) FROM users u LEFT JOIN legacy_user_profiles p USING(user_no) ORDER BY 1",
        "SELECT person_id,department_id,position_id,effective_from FROM hr_person_assignments ORDER BY 1",
        "SELECT id,user_no,retired_at FROM person_identity ORDER BY 1",
    });
    for (const char* type : {"csv", "txt"}) {
      const auto file = people_format::export_people_range(db, type, 1, 65535);
      out += type + std::string(":") + (file ? file->body : file.error()) + "\n";
    }
    return out;
  }
  std::string dump_of(std::initializer_list<const char*> queries) {
    std::string out;
    for (const char* query : queries) {
      auto rows = db.query_rows(query);
      EXPECT_TRUE(rows) << query;
      out += std::string(query) + ":";
      for (const auto& r : rows.value_or(std::vector<db::Row>{})) {
        for (const auto& v : r) out += (v.is_null() ? "NULL" : v.type == db::Value::Type::Text ? v.s : std::to_string(v.i)) + ",";
        out += "|";
      }
      out += "\n";
    }
    return out;
  }

  // The file converted and applied as the console does: convert, then apply as an update that
  // keeps (or clears) what blank cells do not give; the conversion's notes.
  std::vector<std::string> apply(const std::string& name, const std::string& bytes, const std::string& fill = "keep") {
    auto table = people_format::parse_people_import_file(db, name, bytes, true);
    EXPECT_TRUE(table) << name << ": " << table.error();
    if (!table) return {};
    EXPECT_TRUE(table->formatted) << name;
    testing_support::ApiCaller c(t.path());
    const auto reply = c.post(api::apply_people_import, "/api/people/import/apply?mode=update&fill=" + fill, table->csv);
    const auto doc = base::json::parse(reply.body);
    EXPECT_TRUE(doc && doc->find("ok") && doc->find("ok")->boolean) << name << ": " << reply.body;
    return table->notes;
  }
  // The older client's text file always ends in an empty column, and says so.
  void import_back(const std::string& name, const std::string& bytes) {
    const auto notes = apply(name, bytes);
    EXPECT_EQ(notes.size(), name.ends_with(".txt") ? 1u : 0u) << name << ": " << (notes.empty() ? "" : notes.front());
  }
  std::string export_of(const char* type) {
    const auto file = people_format::export_people_range(db, type, 1, 65535);
    EXPECT_TRUE(file) << file.error();
    return file ? file->body : std::string();
  }
  // The file as a Python script with an outside library wrote it from `body`: the script gets the
  // file's path and the path to write.
  std::string changed_by(const std::string& python, const std::string& body, const std::string& suffix,
                         const std::string& code) {
    testing_support::TempDir dir;
    const std::string in = dir.file("in" + suffix), out = dir.file("out"), script = dir.file("change.py");
    std::ofstream(in, std::ios::binary) << body;
    std::ofstream(script) << code;
    EXPECT_EQ(std::system((python + " '" + script + "' '" + in + "' '" + out + "'").c_str()), 0) << code;
    std::ifstream written(out, std::ios::binary);
    std::stringstream bytes;
    bytes << written.rdbuf();
    return bytes.str();
  }
  std::string refusal_of(const std::string& name, const std::string& bytes) {
    auto table = people_format::parse_people_import_file(db, name, bytes, true);
    return table ? std::string("<converted>") : table.error();
  }

  testing_support::TempDb t;
  db::Db db;
};

TEST_F(PeopleRoundTrip, EveryExportImportsBackUnchanged) {
  const std::string before = people();
  for (const char* type : {"xlsx", "csv", "txt"}) {
    const auto file = people_format::export_people_range(db, type, 1, 65535);
    ASSERT_TRUE(file) << file.error();
    import_back(file->name, file->body);
    EXPECT_EQ(people(), before) << type;
  }
}

TEST_F(PeopleRoundTrip, AWorkbookSavedAgainByOpenpyxlImportsBackUnchanged) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  const auto file = people_format::export_people_range(db, "xlsx", 1, 65535);
  ASSERT_TRUE(file) << file.error();
  testing_support::TempDir dir;
  const std::string ours = dir.file("ours.xlsx"), theirs = dir.file("theirs.xlsx"), script = dir.file("resave.py");
  std::ofstream(ours, std::ios::binary) << file->body;
  // openpyxl reads every cell of ours and writes none for an empty one, as spreadsheet programs do.
  std::ofstream(script) << R"PY(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
assert sheet.cell(row=2, column=3).value == '王小明', sheet.cell(row=2, column=3).value
book.save(sys.argv[2])
)PY";
  ASSERT_EQ(std::system((*python + " '" + script + "' '" + ours + "' '" + theirs + "'").c_str()), 0);
  std::ifstream in(theirs, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string before = people();
  import_back("theirs.xlsx", bytes.str());
  EXPECT_EQ(people(), before);
}

}  // namespace

// A column a person adds at the right or removes in the middle, in a workbook or a CSV file: the
// file is refused naming the column, and nobody changes.
TEST_F(PeopleRoundTrip, AColumnAddedOrRemovedIsRefusedAndChangesNobody) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  const std::string added = "第 1 列 R 欄的標題是「備註」，但「人員設定 → 匯出入格式」只有 17 欄；請刪除格式以外的欄位後再匯入";
  const std::string removed =
      "第 1 列 I 欄的標題是「Level」，依「人員設定 → 匯出入格式」這一欄應是「Car #」；檔案的欄位被移動、插入或刪除過，"
      "請把欄位排回格式的順序後再匯入";
  const std::string workbook = R"PY(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
)PY";
  const std::string table = R"PY(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
)PY";
  struct Case {
    const char* type;
    std::string script, refusal;
  } cases[] = {
      {"xlsx", workbook + R"PY(
column = sheet.max_column + 1
sheet.cell(row=1, column=column, value='備註')
for row in range(2, sheet.max_row + 1):
    sheet.cell(row=row, column=column, value='常客')
book.save(sys.argv[2])
)PY", added},
      {"xlsx", workbook + "sheet.delete_cols(9)\nbook.save(sys.argv[2])\n", removed},
      {"csv", table + R"PY(
rows = [row + (['備註'] if n == 0 else ['常客']) for n, row in enumerate(rows)]
csv.writer(open(sys.argv[2], 'w', encoding='utf-8-sig', newline='')).writerows(rows)
)PY", added},
      {"csv", table + R"PY(
rows = [row[:8] + row[9:] for row in rows]
csv.writer(open(sys.argv[2], 'w', encoding='utf-8-sig', newline='')).writerows(rows)
)PY", removed},
  };
  const std::string before = people();
  for (const Case& c : cases) {
    const std::string file = changed_by(*python, export_of(c.type), std::string(".") + c.type, c.script);
    EXPECT_EQ(refusal_of(std::string("people.") + c.type, file), c.refusal) << c.type;
  }
  EXPECT_EQ(people(), before);
}

// A birthday or start date retyped as a date in the workbook is that date; one typed in another
// form in a CSV file is said and never erased, even when blank cells clear.
TEST_F(PeopleRoundTrip, ARetypedDateIsReadOrLeftAsStored) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  people_format::Format format = people_format::default_people_format();
  format.order[12] = "S";  // the birthday where the factory order skips a slot
  ASSERT_TRUE(people_format::save_people_format(db, format));
  const auto profile = [&] { return dump_of({"SELECT birthday,valid_from FROM legacy_user_profiles WHERE user_no=1"}); };
  const std::string stored = profile();

  const std::string csv = changed_by(*python, export_of("csv"), ".csv", R"PY(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
rows[1][rows[0].index('Birthday')] = '1985/12/31'
rows[1][rows[0].index('Begin')] = '2024/03/01'
csv.writer(open(sys.argv[2], 'w', encoding='utf-8-sig', newline='')).writerows(rows)
)PY");
  EXPECT_EQ(apply("people.csv", csv, "clear"),
            (std::vector<std::string>{"第 2 列（#1）：Begin「2024/03/01」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料",
                                      "第 2 列（#1）：Birthday「1985/12/31」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料"}));
  EXPECT_EQ(profile(), stored);

  const std::string book = changed_by(*python, export_of("xlsx"), ".xlsx", R"PY(
import datetime, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
heads = [cell.value for cell in sheet[1]]
sheet.cell(row=2, column=heads.index('Birthday') + 1, value=datetime.date(1985, 12, 31))
sheet.cell(row=2, column=heads.index('Begin') + 1, value=datetime.datetime(2024, 3, 1))
book.save(sys.argv[2])
)PY");
  EXPECT_TRUE(apply("people.xlsx", book, "clear").empty());
  EXPECT_EQ(profile(), "SELECT birthday,valid_from FROM legacy_user_profiles WHERE user_no=1:1985-12-31,2024-03-01,|\n");
}

// A CSV export opened in a spreadsheet program and saved as a workbook keeps the apostrophes the
// export put in front of values as text of their own; the import drops them there too.
TEST_F(PeopleRoundTrip, ACsvExportSavedAsAWorkbookImportsBackUnchanged) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  const std::string book = changed_by(*python, export_of("csv"), ".csv", R"PY(
import csv, sys, openpyxl
book = openpyxl.Workbook()
sheet = book.active
for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):
    sheet.append(row)
assert sheet['P2'].value == "'+886912345678", sheet['P2'].value
book.save(sys.argv[2])
)PY");
  const std::string before = people();
  import_back("people.xlsx", book);
  EXPECT_EQ(people(), before);
}

// Columns the layout leaves out (the default one has no alias and no birthday) and a column a
// person deleted at the right end are no columns of the file: importing it back with blank cells
// clearing (以表格為主) leaves what is stored in them as it is.
TEST_F(PeopleRoundTrip, ColumnsTheFileDoesNotHoldAreNeverTouched) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_TRUE(db.exec("UPDATE users SET alias='小明' WHERE user_no=1;"
                      "UPDATE legacy_user_profiles SET phone2='02-1234' WHERE user_no=1"));
  const std::string before = people();
  for (const char* type : {"xlsx", "csv", "txt"}) {
    const auto file = people_format::export_people_range(db, type, 1, 65535);
    ASSERT_TRUE(file) << file.error();
    apply(file->name, file->body, "clear");
    EXPECT_EQ(people(), before) << type;
  }
  struct Case {
    const char* type;
    std::string script;
  } cases[] = {
      {"xlsx", R"PY(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
assert sheet.cell(row=1, column=sheet.max_column).value == 'TEL#2'
sheet.delete_cols(sheet.max_column)
book.save(sys.argv[2])
)PY"},
      {"csv", R"PY(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
assert rows[0][-1] == 'TEL#2'
csv.writer(open(sys.argv[2], 'w', encoding='utf-8-sig', newline='')).writerows(row[:-1] for row in rows)
)PY"},
  };
  for (const Case& c : cases) {
    const std::string file = changed_by(*python, export_of(c.type), std::string(".") + c.type, c.script);
    apply(std::string("people.") + c.type, file, "clear");
    EXPECT_EQ(people(), before) << "TEL#2 deleted from " << c.type;
  }
}

// A column deleted or inserted near the left, in a workbook, a CSV file or the older client's text
// file: the headers name the format's columns in the wrong places, so the file is refused saying
// where, and nobody is created or changed.
TEST_F(PeopleRoundTrip, AColumnDeletedOrInsertedAtTheLeftIsRefusedAndCreatesNobody) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  const auto moved = [](const char* column, const char* found, const char* expected) {
    return fmt::format("第 1 列{}的標題是「{}」，依「人員設定 → 匯出入格式」這一欄應是「{}」；檔案的欄位被移動、插入或刪除過，"
                       "請把欄位排回格式的順序後再匯入",
                       column, found, expected);
  };
  const std::string workbook = R"PY(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
)PY";
  const std::string table = R"PY(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
)PY";
  const std::string text = R"PY(
import sys
lines = open(sys.argv[1], encoding='big5', newline='').read().split('\r\n')
)PY";
  const auto csv_edit = [&](const char* edit) {
    return table + edit + "\ncsv.writer(open(sys.argv[2], 'w', encoding='utf-8-sig', newline='')).writerows(rows)\n";
  };
  const auto text_edit = [&](const char* edit) {
    return text + edit + "\nopen(sys.argv[2], 'w', encoding='big5', newline='').write('\\r\\n'.join(lines))\n";
  };
  struct Case {
    const char* what;
    const char* type;
    std::string script, refusal;
  } cases[] = {
      {"PIN deleted", "xlsx", workbook + "sheet.delete_cols(4)\nbook.save(sys.argv[2])\n", moved(" D 欄", "Dep.(1)", "PIN")},
      {"Card # deleted", "xlsx", workbook + "sheet.delete_cols(2)\nbook.save(sys.argv[2])\n", moved(" B 欄", "Name", "Card #")},
      {"Addres deleted", "xlsx", workbook + "sheet.delete_cols(1)\nbook.save(sys.argv[2])\n", moved(" A 欄", "Card #", "Addres")},
      {"a column inserted at A", "xlsx",
       workbook + "sheet.insert_cols(1)\nsheet['A1'] = '備註'\nsheet['A2'] = '常客'\nbook.save(sys.argv[2])\n",
       moved(" B 欄", "Addres", "Card #")},
      {"a column inserted after Name", "xlsx",
       workbook + "sheet.insert_cols(4)\nsheet['D1'] = '備註'\nsheet['D2'] = '常客'\nbook.save(sys.argv[2])\n",
       moved(" E 欄", "PIN", "Dep.(1)")},
      {"PIN deleted", "csv", csv_edit("rows = [row[:3] + row[4:] for row in rows]"), moved(" D 欄", "Dep.(1)", "PIN")},
      {"Addres deleted", "csv", csv_edit("rows = [row[1:] for row in rows]"), moved(" A 欄", "Card #", "Addres")},
      {"a column inserted at A", "csv", csv_edit("rows = [['備註' if n == 0 else ''] + row for n, row in enumerate(rows)]"),
       moved(" B 欄", "Addres", "Card #")},
      {"PIN deleted", "txt", text_edit("lines = ['\\t'.join(l.split('\\t')[:3] + l.split('\\t')[4:]) for l in lines]"),
       moved("第 4 欄", "Dep.(1)", "PIN")},
      {"a column inserted at A", "txt", text_edit("lines = [('備註\\t' if n == 0 else '\\t') + l for n, l in enumerate(lines) if l]"),
       moved("第 2 欄", "Addres", "Card #")},
  };
  const std::string before = people();
  for (const Case& c : cases) {
    const std::string file = changed_by(*python, export_of(c.type), std::string(".") + c.type, c.script);
    EXPECT_EQ(refusal_of(std::string("people.") + c.type, file), c.refusal) << c.what << " in " << c.type;
  }
  EXPECT_EQ(people(), before);
}

// Values come back as they left: the Excel export writes each value as it is stored, a leading
// apostrophe is taken for the CSV export's guard only in a workbook saved from that export, and a
// cell a spreadsheet program changed on the way (a formula's result, a phone number turned into a
// number) is said with its row and column and leaves the stored value, even when blank cells clear.
TEST_F(PeopleRoundTrip, ValuesComeBackAsTheyLeft) {
  const auto python = testing_support::python_with("openpyxl");
  if (!python) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_TRUE(db.exec("UPDATE legacy_user_profiles SET address='''+abc',car_no='''=SUM(A1)' WHERE user_no=1;"
                      "UPDATE legacy_user_profiles SET national_id='=1+2' WHERE user_no=2"));
  // A spreadsheet program's new workbook, named as it names one opened from a file; the formula
  // cells it evaluated get their results.
  const std::string saved_as = R"PY(
import re, sys, zipfile, openpyxl
def save(book, results):
    book.save(sys.argv[2])
    parts = {n: z for z in [zipfile.ZipFile(sys.argv[2])] for n in z.namelist()}
    data = {n: parts[n].read(n) for n in parts}
    for formula, value in results.items():
        data['xl/worksheets/sheet1.xml'] = data['xl/worksheets/sheet1.xml'].replace(
            ('<f>%s</f><v></v>' % formula).encode(), ('<f>%s</f><v>%s</v>' % (formula, value)).encode())
    with zipfile.ZipFile(sys.argv[2], 'w') as out:
        for n, d in data.items():
            out.writestr(n, d)
book = openpyxl.Workbook()
sheet = book.active
)PY";
  struct Case {
    const char* what;
    const char* type;
    std::string script;
    std::vector<std::string> notes;
  } cases[] = {
      {"the Excel export as written", "xlsx", "import shutil, sys\nshutil.copy(sys.argv[1], sys.argv[2])\n", {}},
      {"the Excel export saved again by openpyxl", "xlsx", R"PY(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
assert (sheet['I2'].value, sheet['O2'].value, sheet['N3'].value) == ("'=SUM(A1)", "'+abc", '=1+2'), sheet['O2'].value
book.save(sys.argv[2])
)PY",
       {}},
      {"the text export opened and saved as a workbook", "txt", saved_as + R"PY(
sheet.title = 'UserCard_2026-03-09'
for line in open(sys.argv[1], encoding='big5', newline='').read().split('\r\n'):
    if line:
        # It reads a phone number as a number and evaluates what begins like a formula.
        cells = [c.strip() if c.strip().startswith('=') else c for c in line.split('\t')]
        sheet.append([886912345678 if c.strip() == '+886912345678' else c for c in cells])
save(book, {'1+2': 3})
)PY",
       {"第 2 列（#1）的 P 欄（TEL#1）是試算表轉成數字的「886912345678」，不一定是原來的資料；這一欄不匯入，保留原來的資料",
        "第 3 列（#2）的 N 欄（VISA_ID）是試算表公式算出的「3」，不一定是原來的資料；這一欄不匯入，保留原來的資料"}},
      {"the CSV export opened and saved as a workbook", "csv", saved_as + R"PY(
import csv
sheet.title = 'people_2026-03-09'
for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):
    sheet.append(row)
assert sheet['O2'].value == "''+abc", sheet['O2'].value
save(book, {})
)PY",
       {}},
  };
  const std::string before = people();
  for (const Case& c : cases) {
    const std::string file = changed_by(*python, export_of(c.type), std::string(".") + c.type, c.script);
    EXPECT_EQ(apply("people.xlsx", file, "clear"), c.notes) << c.what;
    EXPECT_EQ(people(), before) << c.what;
  }
}
