// Files written by earlier versions: a file from before version stamps, and each older table
// definition that the open rebuilds, come out in the current shape with every row and id kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "schema/upgrade_support.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

// table -> sorted column names, plus the names of every index, trigger and view.
std::set<std::string> shape_of(db::Db& db) {
  // Each table becomes one line with all its columns, each other object a line of its own, so a
  // single missing column makes the whole table line differ between two files.
  std::set<std::string> out;
  // Names starting with sqlite_ belong to SQLite itself, such as sqlite_sequence and the automatic
  // indexes behind UNIQUE constraints. They are left out so that only declared objects are
  // compared.
  auto objects = db.query_rows("SELECT type,name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  for (const auto& o : *objects) {
    if (o[0].s != "table") {
      out.insert(o[0].s + " " + o[1].s);
      continue;
    }
    // Sorting by name makes column order irrelevant: a column that ALTER TABLE appended at the end
    // compares equal to one declared in the middle. Types, defaults and constraints are not part
    // of the line, so a difference in those passes unnoticed here.
    auto cols = db.query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY name", o[1].s);
    std::string line = "table " + o[1].s + ":";
    for (const auto& c : *cols) line += " " + c[0].s;
    out.insert(line);
  }
  return out;
}

// The names of every index, trigger and view.
std::string objects_of(db::Db& db) {
  // The fixed order lets two files be compared as plain strings. Tables are left out because the
  // rebuild test checks their stored definition separately.
  return rows(db, "SELECT type||' '||name FROM sqlite_master WHERE type<>'table' AND name NOT LIKE 'sqlite_%' ORDER BY 1");
}

// Upgrades a file with just two old tables and compares it with a newly created one, then checks
// the values the upgrade had to supply for rows that never had them.
TEST(UpgradeOldFiles, UnstampedFileWithUsersAndEventsOpensToTheCurrentShape) {
  TempDb fresh, old;
  auto current = open(fresh.path());
  // The file has no app_settings and no version stamp, so the open has nothing but the tables to
  // go by. The event keeps id 7 and names node 3, for which no device exists; the placeholder name
  // expected below is built from that node number.
  exec(old.path(),
       "CREATE TABLE users(user_no INTEGER PRIMARY KEY, card_tag INTEGER, card_display TEXT, emp_id TEXT, name TEXT,"
       " dept1 INTEGER, dept2 INTEGER, updated_at TEXT);"
       "INSERT INTO users(user_no,card_tag,name) VALUES(1,1001,'王小明'),(2,1002,'李小華');"
       "CREATE TABLE access_events(id INTEGER PRIMARY KEY AUTOINCREMENT, node INTEGER, event_time TEXT, func_code INTEGER,"
       " event_name TEXT, user_no INTEGER, card_tag INTEGER, card_display TEXT, name_snapshot TEXT, port INTEGER,"
       " created_at TEXT);"
       "INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no) VALUES(7,3,'2023-05-01 08:00:00',11,'正常通行',1);");

  auto db = open(old.path());
  // std::set iterates in sorted order, which std::set_difference requires of both its ranges.
  const auto got = shape_of(db), want = shape_of(current);
  std::vector<std::string> missing, extra;
  // Taking the difference in both directions names the culprits instead of just reporting
  // inequality. A table that lacks one column shows up in both lists: its full line under missing,
  // its shorter line under extra.
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty()) << "missing: " << testing::PrintToString(missing)
                                                << "\nextra: " << testing::PrintToString(extra);
  // A SQLite file that was never stamped reports 0, so 7 proves that the open wrote its stamp. The
  // number has to move together with the version the open writes.
  EXPECT_EQ(num(db, "PRAGMA user_version"), 7);
  // Rows from before employment tracking are active with no dates.
  EXPECT_EQ(rows(db, "SELECT user_no,employment_status,employment_start,employment_end,person_kind FROM users ORDER BY 1"),
            "1|active|NULL|NULL|staff;2|active|NULL|NULL|staff");
  // Every existing person receives a live identity, one that is not retired, under the same user
  // number.
  EXPECT_EQ(rows(db, "SELECT user_no FROM person_identity WHERE retired_at IS NULL ORDER BY 1"), "1;2");
  // An event of a card machine the file never configured.
  EXPECT_EQ(rows(db, "SELECT id,device_name_snapshot,device_node_snapshot,device_direction_snapshot FROM access_events"),
            "7|已刪除的卡機 #3|3|single");
  // It held data, so it counts as set up already.
  EXPECT_EQ(text(db, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"), R"({"completed":true,"step":3,"data":{}})");
  // The old file had no accounts or groups at all, and still ends with the same built-in groups,
  // in the same order, as a new file.
  EXPECT_EQ(rows(db, "SELECT name FROM auth_groups ORDER BY id"), "超級管理員;門禁管理員;人事主管");
}

// One older table definition and what the open must make of it. The pointers are borrowed, so any
// std::string behind them has to outlive the case array.
struct RebuildCase {
  const char* label;
  const char* table;
  // May hold several statements separated by semicolons, as the payroll_items case does to bring
  // its index along.
  const char* old_create;     // the older definition (with its indexes)
  const char* fill;           // rows of the older file
  // Runs on the upgraded table, so it may also name columns that the older definition lacked,
  // which checks their default or backfilled values. With more than one row it needs an ORDER BY
  // to give a stable answer.
  const char* kept;           // a query over the kept rows
  const char* expected;       // its answer after the open
  // A piece of text searched for in the stored CREATE statement. It must not occur in the older
  // definition, or a table left as it was would pass for a rebuilt one.
  const char* current_mark;   // present in the stored definition only when it is current
  // False pins a spelling of the older definition that the open leaves in place. Such a case still
  // has to return its expected rows, including any column that is added without a rebuild.
  bool rebuilt;
};

// Column list without the closing parenthesis, so each user can append its own UNIQUE clause or
// none. It has no disaster_wage, which makes the open add and fill that column.
constexpr const char* kPayrollProfileColumns =
    "id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL REFERENCES users(user_no), effective_from TEXT NOT NULL,"
    " base_salary INTEGER NOT NULL, labor_wage INTEGER NOT NULL, health_wage INTEGER NOT NULL, pension_wage INTEGER NOT NULL,"
    " created_by INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))";

// Builds an older definition with its index. The first word of extra decides where it goes: a
// CHECK is a column constraint and follows source_key directly, while a UNIQUE over two columns is
// a table constraint, which SQL accepts only after the last column. An empty extra adds neither.
std::string source_versions(const char* extra, const char* status_check) {
  return std::string("CREATE TABLE payroll_source_versions(id INTEGER PRIMARY KEY AUTOINCREMENT, source_key TEXT NOT NULL") +
         (std::string(extra).starts_with("CHECK") ? " " + std::string(extra) : "") +
         ", source_title TEXT NOT NULL, source_url TEXT NOT NULL, payload BLOB NOT NULL, sha256 TEXT NOT NULL,"
         " record_count INTEGER NOT NULL, effective_from TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'pending' " +
         status_check + ", retrieved_at TEXT NOT NULL DEFAULT ''" +
         (std::string(extra).starts_with("UNIQUE") ? ", " + std::string(extra) : "") +
         ");CREATE INDEX payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC);";
}

TEST(UpgradeOldFiles, OlderDefinitionsAreRebuiltKeepingEveryRowAndId) {
  // The first four variants share this full status list, so what sets them apart is the constraint
  // on source_key alone. The fifth has no such constraint and lacks 'revoked' instead.
  const std::string with_revoked = "CHECK(status IN ('pending','active','superseded','revoked'))";
  // Owns the text that the cases point into through c_str(), so it must stay alive and unchanged
  // until the loop ends. The variants with and without spaces are separate because SQLite stores a
  // CREATE statement as it was written, spacing included.
  const std::string sv[] = {
      source_versions("CHECK(source_key IN ('labor','health'))", with_revoked.c_str()),
      source_versions("CHECK (source_key IN ('labor','health'))", with_revoked.c_str()),
      source_versions("UNIQUE(source_key,sha256)", with_revoked.c_str()),
      source_versions("UNIQUE (source_key, sha256)", with_revoked.c_str()),
      source_versions("", "CHECK(status IN ('pending','active','superseded'))"),
  };
  // The ids 3 and 9 leave gaps on purpose of the check: a copy that let the table number its rows
  // afresh would not return them.
  const char* sv_fill =
      "INSERT INTO payroll_source_versions(id,source_key,source_title,source_url,payload,sha256,record_count,status)"
      " VALUES(3,'labor','勞保級距','https://example.tw/a',x'01',"
      "'aa',12,'active'),(9,'health','健保級距','https://example.tw/b',x'02','bb',8,'pending');";
  // applicable_from is absent from the older definition, so this query also fails if the open does
  // not add it.
  const char* sv_kept = "SELECT id,source_key,sha256,record_count,status,applicable_from FROM payroll_source_versions ORDER BY id";
  // Each row ends in a bar because applicable_from is an empty string; a null would be printed as
  // NULL.
  const char* sv_after = "3|labor|aa|12|active|;9|health|bb|8|pending|";
  // SQLite ignores case in column names, so this is the same constraint as
  // UNIQUE(user_no,effective_from), but the stored text keeps the capitals and spaces. The open
  // must still recognise and rebuild it.
  const std::string profiles_spaced = std::string("CREATE TABLE payroll_profiles(") + kPayrollProfileColumns +
                                      ", UNIQUE (User_No, Effective_From))";
  // The same constraint again with a line break inside. Its case expects the definition to stay,
  // while disaster_wage is still added and filled.
  const std::string profiles_broken = std::string("CREATE TABLE payroll_profiles(") + kPayrollProfileColumns +
                                      ", UNIQUE(user_no,\n  effective_from))";
  // The two rows lie on either side of the cap: 30300 is below 72800 and is taken over as it is,
  // 80000 is above and becomes 72800. Copying the labor wage by mistake would give 45800 for row
  // 32.
  const char* profiles_fill =
      "INSERT INTO payroll_profiles(id,user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,created_by)"
      " VALUES(31,5,'2024-01-01',30000,30300,30300,30300,1),(32,5,'2024-07-01',90000,45800,92100,80000,1);";
  const char* profiles_kept =
      "SELECT id,user_no,effective_from,base_salary,pension_wage,disaster_wage FROM payroll_profiles ORDER BY id";
  // The disaster-insurance wage arrives with its backfill: the pension wage, at most 72800.
  const char* profiles_after = "31|5|2024-01-01|30000|30300|30300;32|5|2024-07-01|90000|80000|72800";

  // Where an older table lacks columns, the expected rows show what fills them. Leave requests
  // from before stages get stage 1 and full_day, while a stored stage 2 survives. Payroll items
  // get origin manual and a withholding method that depends on their kind: monthly_table for the
  // earning, nonmonthly_5 for the bonus. The month overrides start with health_moved_out at 0.
  const RebuildCase cases[] = {
      {"group permissions without 'members'", "auth_group_permissions",
       "CREATE TABLE auth_group_permissions(group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,"
       " permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll')),"
       " PRIMARY KEY(group_id,permission))",
       "INSERT INTO auth_groups(id,name) VALUES(50,'夜班組長');"
       "INSERT INTO auth_group_permissions VALUES(50,'people'),(50,'attendance');",
       "SELECT group_id,permission FROM auth_group_permissions ORDER BY 1,2", "50|attendance;50|people", "'members'", true},
      {"source versions CHECK(source_key IN", "payroll_source_versions", sv[0].c_str(), sv_fill, sv_kept, sv_after, "CHECK(record_count>0)", true},
      {"source versions CHECK (source_key IN", "payroll_source_versions", sv[1].c_str(), sv_fill, sv_kept, sv_after, "CHECK(record_count>0)", true},
      {"source versions UNIQUE(source_key,sha256)", "payroll_source_versions", sv[2].c_str(), sv_fill, sv_kept, sv_after, "CHECK(record_count>0)", true},
      {"source versions UNIQUE (source_key, sha256)", "payroll_source_versions", sv[3].c_str(), sv_fill, sv_kept, sv_after, "CHECK(record_count>0)", true},
      {"source versions without 'revoked'", "payroll_source_versions", sv[4].c_str(), sv_fill, sv_kept, sv_after, "CHECK(record_count>0)", true},
      {"leave requests without 'menstrual', with stage and person", "attendance_leave_requests",
       "CREATE TABLE attendance_leave_requests(id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL,"
       " start_date TEXT NOT NULL, end_date TEXT NOT NULL,"
       " leave_type TEXT NOT NULL CHECK(leave_type IN ('annual','sick','personal','official','other')),"
       " reason TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', requested_by INTEGER NOT NULL,"
       " created_at TEXT NOT NULL DEFAULT '', reviewed_by INTEGER, reviewed_at TEXT, review_note TEXT NOT NULL DEFAULT '',"
       " duration_kind TEXT NOT NULL DEFAULT 'full_day', part TEXT NOT NULL DEFAULT '', start_time TEXT NOT NULL DEFAULT '',"
       " end_time TEXT NOT NULL DEFAULT '', stage INTEGER NOT NULL DEFAULT 1, person_id INTEGER)",
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by,created_at,"
       "stage,person_id) VALUES(11,5,'2024-03-01','2024-03-02','sick','感冒','pending',1,'2024-02-28 09:00:00',2,1),"
       "(12,5,'2024-04-01','2024-04-01','annual','','approved',1,'2024-03-28 09:00:00',1,1);",
       "SELECT id,user_no,start_date,end_date,leave_type,reason,status,stage,person_id FROM attendance_leave_requests ORDER BY id",
       "11|5|2024-03-01|2024-03-02|sick|感冒|pending|2|1;12|5|2024-04-01|2024-04-01|annual||approved|1|1", "'menstrual'", true},
      {"leave requests from before stages", "attendance_leave_requests",
       "CREATE TABLE attendance_leave_requests(id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL,"
       " start_date TEXT NOT NULL, end_date TEXT NOT NULL,"
       " leave_type TEXT NOT NULL CHECK(leave_type IN ('annual','sick','personal','official','other')),"
       " reason TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', requested_by INTEGER NOT NULL,"
       " created_at TEXT NOT NULL DEFAULT '', reviewed_by INTEGER, reviewed_at TEXT, review_note TEXT NOT NULL DEFAULT '')",
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,requested_by,created_at)"
       " VALUES(11,5,'2024-03-01','2024-03-02','sick','感冒',1,'2024-02-28 09:00:00');",
       "SELECT id,user_no,start_date,end_date,leave_type,stage,duration_kind FROM attendance_leave_requests ORDER BY id",
       "11|5|2024-03-01|2024-03-02|sick|1|full_day", "'menstrual'", true},
      {"lift cars limited to two boards", "lift_cars",
       "CREATE TABLE lift_cars(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, device_key TEXT NOT NULL UNIQUE,"
       " boards INTEGER NOT NULL DEFAULT 1 CHECK(boards IN (1,2)), created_at TEXT NOT NULL DEFAULT '')",
       "INSERT INTO lift_cars VALUES(4,'A棟客梯','tcp:10.0.0.9:1621#2',2,'2024-01-01 08:00:00');",
       "SELECT id,name,device_key,boards,created_at FROM lift_cars", "4|A棟客梯|tcp:10.0.0.9:1621#2|2|2024-01-01 08:00:00",
       "BETWEEN 1 AND 4", true},
      {"lift cars with a space in the old limit", "lift_cars",
       "CREATE TABLE lift_cars(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, device_key TEXT NOT NULL UNIQUE,"
       " boards INTEGER NOT NULL DEFAULT 1 CHECK(boards IN (1, 2)), created_at TEXT NOT NULL DEFAULT '')",
       "INSERT INTO lift_cars VALUES(4,'A棟客梯','tcp:10.0.0.9:1621#2',2,'2024-01-01 08:00:00');",
       "SELECT id,name,device_key,boards,created_at FROM lift_cars", "4|A棟客梯|tcp:10.0.0.9:1621#2|2|2024-01-01 08:00:00",
       "BETWEEN 1 AND 4", false},
      {"payroll items without 'adjustment'", "payroll_items",
       "CREATE TABLE payroll_items(id INTEGER PRIMARY KEY AUTOINCREMENT, month TEXT NOT NULL,"
       " user_no INTEGER NOT NULL REFERENCES users(user_no), kind TEXT NOT NULL CHECK(kind IN ('earning','bonus','deduction')),"
       " label TEXT NOT NULL, amount INTEGER NOT NULL CHECK(amount>=0), note TEXT NOT NULL DEFAULT '',"
       " created_by INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
       "CREATE INDEX payroll_items_month ON payroll_items(month,user_no,id);",
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by) VALUES(21,'2024-05',5,'earning','職務加給',1000,1),"
       "(22,'2024-05',5,'bonus','年終獎金',50000,1);",
       "SELECT id,month,user_no,kind,label,amount,origin,withholding_method FROM payroll_items ORDER BY id",
       "21|2024-05|5|earning|職務加給|1000|manual|monthly_table;22|2024-05|5|bonus|年終獎金|50000|manual|nonmonthly_5",
       "'adjustment'", true},
      {"payroll profiles unique with spaces and capitals", "payroll_profiles", profiles_spaced.c_str(), profiles_fill,
       profiles_kept, profiles_after, "included INTEGER", true},
      {"payroll profiles unique split by a line break", "payroll_profiles", profiles_broken.c_str(), profiles_fill,
       profiles_kept, profiles_after, "included INTEGER", false},
      {"month overrides keyed by person and month", "payroll_month_overrides",
       "CREATE TABLE payroll_month_overrides(user_no INTEGER NOT NULL, month TEXT NOT NULL, insured_start TEXT NOT NULL DEFAULT '',"
       " insured_end TEXT NOT NULL DEFAULT '', updated_by INTEGER NOT NULL, updated_at TEXT NOT NULL DEFAULT '',"
       " PRIMARY KEY (User_No, Month))",
       "INSERT INTO payroll_month_overrides(user_no,month,insured_start,updated_by) VALUES(5,'2024-05','2024-05-10',1);",
       "SELECT user_no,month,insured_start,health_moved_out FROM payroll_month_overrides", "5|2024-05|2024-05-10|0",
       "leave_prepaid", true},
      {"month overrides without an id", "payroll_month_overrides",
       "CREATE TABLE payroll_month_overrides(user_no INTEGER NOT NULL, month TEXT NOT NULL, insured_start TEXT NOT NULL DEFAULT '',"
       " insured_end TEXT NOT NULL DEFAULT '', updated_by INTEGER NOT NULL, updated_at TEXT NOT NULL DEFAULT '',"
       " UNIQUE(user_no,month))",
       "INSERT INTO payroll_month_overrides(user_no,month,insured_start,updated_by) VALUES(5,'2024-05','2024-05-10',1);",
       "SELECT user_no,month,insured_start,health_moved_out FROM payroll_month_overrides", "5|2024-05|2024-05-10|0",
       "leave_prepaid", true},
  };

  TempDb fresh;
  auto current = open(fresh.path());
  // Taken once from a newly created file and compared with every case, since a rebuilt table must
  // end with the same indexes, triggers and views as one that was never old.
  const std::string current_objects = objects_of(current);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDb t;
    { auto first = open(t.path()); }
    {
      // raw() connects without running the upgrade, so the older table stays as it is laid down.
      // The block closes this connection before the file is opened again.
      auto db = raw(t.path());
      // The payroll and leave rows belong to person 5, and the payroll items and profiles declare
      // a reference to users, so the person is inserted first.
      exec(db, "INSERT INTO users(user_no,name) VALUES(5,'陳大文')");
      // Dropping a table also drops its indexes and triggers, so the open has to recreate them.
      // The rest of the file, with any stamp and markers from the first open, is already current;
      // the older definition itself is what must give the table away.
      exec(db, std::string("DROP TABLE ") + c.table + ";" + c.old_create + ";" + c.fill);
    }
    auto db = open(t.path());
    // sqlite_master keeps the text of the CREATE statement, which is why a search for a piece of
    // it can tell the two definitions apart.
    const std::string stored = text(db, std::string("SELECT sql FROM sqlite_master WHERE type='table' AND name='") + c.table + "'");
    // Compares in both directions: a rebuild that did not happen fails, and so does one where the
    // case expects the definition to be left alone.
    EXPECT_EQ(stored.find(c.current_mark) != std::string::npos, c.rebuilt) << stored;
    // No working copy of the table, named with a _v or _new ending, may remain after the rebuild.
    // text() answers NULL when no row matches.
    EXPECT_EQ(text(db, std::string("SELECT name FROM sqlite_master WHERE name LIKE '") + c.table + "_v%' OR name LIKE '" + c.table +
                           "_new'"),
              "NULL");
    EXPECT_EQ(rows(db, c.kept), c.expected);
    // Indexes, bind triggers and live views of the table are back.
    EXPECT_EQ(objects_of(db), current_objects);
    // SQLite raises this counter with every schema change. Read before the second open, it shows
    // whether that open rebuilt or altered anything again, even if the result would look the same.
    const auto cookie = num(db, "PRAGMA schema_version");
    auto again = open(t.path());
    EXPECT_EQ(rows(again, c.kept), c.expected);
    EXPECT_EQ(num(again, "PRAGMA schema_version"), cookie) << "the second open changed the schema";
  }
}

// The address is filled in together with the new column and never again, so the second open must
// leave empty addresses alone.
TEST(UpgradeOldFiles, AccountsGainAnEmailOnlyOnTheOpenThatAddsTheColumn) {
  TempDb t;
  exec(t.path(),
       "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT);"
       "INSERT INTO users VALUES(1,'Amy'),(2,'Bob'),(3,'Carol');"
       "CREATE TABLE legacy_user_profiles(user_no INTEGER PRIMARY KEY, email TEXT);"
       "INSERT INTO legacy_user_profiles VALUES(1,' Amy@Corp.TW '),(2,'bob@localhost'),(3,'n/a');"
       "CREATE TABLE auth_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
       " password_hash TEXT NOT NULL, role TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, created_at TEXT);"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'Boss@Example.COM','x','admin'),"
       "(2,'amy','x','viewer'),(3,'bob','x','viewer'),(4,'carol@x.tw','x','viewer');"
       "CREATE TABLE auth_account_people(account_id INTEGER PRIMARY KEY, user_no INTEGER NOT NULL UNIQUE);"
       "INSERT INTO auth_account_people VALUES(2,1),(3,2),(4,3);");
  {
    auto db = open(t.path());
    // The linked person's address first, then the user name; neither valid leaves it empty.
    EXPECT_EQ(rows(db, "SELECT id,email FROM auth_accounts ORDER BY id"),
              "1|boss@example.com;2|amy@corp.tw;3|;4|carol@x.tw");
    // This user name would qualify as an address, so a backfill that ran on every open would fill
    // it in. The account gets id 5, the next after the four above.
    exec(db, "INSERT INTO auth_accounts(username,password_hash,role) VALUES('dan@x.tw','x','viewer')");
    exec(db, "UPDATE auth_accounts SET email='' WHERE id=2");
  }
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT id,email FROM auth_accounts WHERE id IN (2,5) ORDER BY id"), "2|;5|");
}

// As with the account address, the backfill depends on the column being added, not on the value
// found in it.
TEST(UpgradeOldFiles, DisasterWageIsFilledOnlyOnTheOpenThatAddsIt) {
  TempDb t;
  { auto first = open(t.path()); }
  // Puts back a profile table without disaster_wage and without any UNIQUE clause, in a file that
  // is otherwise current.
  exec(t.path(),
       std::string("INSERT INTO users(user_no,name) VALUES(5,'陳大文');DROP TABLE payroll_profiles;"
                   "CREATE TABLE payroll_profiles(") +
           kPayrollProfileColumns +
           ");INSERT INTO payroll_profiles(id,user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,created_by)"
           " VALUES(1,5,'2024-01-01',30000,30300,30300,30300,1);");
  {
    auto db = open(t.path());
    // The pension wage of 30300 is under the cap of 72800 and is taken over unchanged.
    EXPECT_EQ(num(db, "SELECT disaster_wage FROM payroll_profiles WHERE id=1"), 30300);
    // Zero is a stored value like any other. A backfill that looked for rows with 0 instead of for
    // the missing column would turn it back into 30300 on the next open.
    exec(db, "UPDATE payroll_profiles SET disaster_wage=0 WHERE id=1");
  }
  auto db = open(t.path());
  EXPECT_EQ(num(db, "SELECT disaster_wage FROM payroll_profiles WHERE id=1"), 0);
}

}  // namespace
