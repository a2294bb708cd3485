// The people register exported in every file type and imported back: the import leaves every
// person exactly as the export found them, also after another spreadsheet program saved the
// workbook again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/people_import_routes.h"
#include "base/json.h"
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
        "INSERT INTO legacy_user_profiles(user_no,car_no,valid_from,address,phone) VALUES"
        " (1,'ABC-1','2024-02-29','台北市','+886912345678')"));
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // What the import may change, as the console shows it: the people, their access, their profile
  // (a missing one reads as an empty one, level 0 as none: the export writes both as 00) and their
  // departments; and each export file again.
  std::string people() {
    std::string out = dump_of({
        "SELECT user_no,card_tag,card_display,emp_id,name,alias,pin,employment_status,employment_start,employment_end,"
        "person_kind FROM users ORDER BY 1",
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
  // keeps what blank cells do not give.
  // The older client's text file always ends in an empty column, and says so.
  void import_back(const std::string& name, const std::string& bytes) {
    auto table = people_format::parse_people_import_file(db, name, bytes, true);
    ASSERT_TRUE(table) << name << ": " << table.error();
    EXPECT_TRUE(table->formatted) << name;
    EXPECT_EQ(table->notes.size(), name.ends_with(".txt") ? 1u : 0u) << name << ": " << table->notes.front();
    testing_support::ApiCaller c(t.path());
    const auto reply = c.post(api::apply_people_import, "/api/people/import/apply?mode=update&fill=keep", table->csv);
    const auto doc = base::json::parse(reply.body);
    ASSERT_TRUE(doc && doc->find("ok") && doc->find("ok")->boolean) << name << ": " << reply.body;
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
