// The people import apply under every write fault in turn: after a restart every row of the table
// is in or none is, success was answered only where the import holds, and every catalogued safety
// backup is a whole copy.
#include <gtest/gtest.h>

#include <optional>

#include "api/people_import_routes.h"
#include "backup_restore/backups.h"
#include "base/json.h"
#include "http/answers.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"

namespace {

std::string names(db::Db& db) {
  auto rows = db.query_rows("SELECT user_no,name FROM users ORDER BY user_no");
  std::string out;
  for (const auto& r : rows.value_or(std::vector<db::Row>{})) out += std::to_string(r[0].i) + ":" + r[1].s + " ";
  return out;
}

TEST(PeopleImportWriteFaults, AnImportIsWholeOrAbsentAndItsBackupsAreWhole) {
  // The site is made once, its folder as the connection left it kept aside, and each run starts
  // from a copy of it in a folder of its own.
  testing_support::TempDb made;
  {
    auto db = schema::open_db(made.path()).value();
    ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name,alias) VALUES(1,'甲','甲'),(2,'乙','乙');"
                        "INSERT INTO person_identity(user_no,created_at) VALUES(1,'2024-01-01 00:00:00'),"
                        "(2,'2024-01-01 00:00:00')"));
  }
  std::optional<testing_support::TempDb> t;
  testing_support::SweepSteps s;
  s.name = "people import apply";
  s.most_points = 20;
  s.prepare = [&] {
    t.emplace();
    testing_support::copy_folder(made.dir().path(), t->dir().path());
  };
  std::string said;  // the answer's message
  s.operate = [&] {
    testing_support::ApiCaller c(t->path());
    c.permissions = {"people", "access"};
    const auto reply = c.post(api::apply_people_import, "/api/people/import/apply?mode=update&fill=keep",
                              "user_no,name\n1,改名\n,丙\n,丁\n");
    auto doc = base::json::parse(reply.body);
    const base::json::Value* ok = doc ? doc->find("ok") : nullptr;
    const base::json::Value* msg = doc ? doc->find("msg") : nullptr;
    said = msg && msg->is_string() ? msg->text : reply.body;
    // No connection opened, so the route never ran: the router answers that one in its own words.
    if (reply.status == "connection did not open") said = http::kDatabaseDownText;
    return reply.status == "200 OK" && ok && ok->boolean;
  };
  s.close_all = [] {};
  s.check = [&](bool ok, const std::string& where) {
    ASSERT_EQ(testing_support::integrity_of(t->path()), "ok") << where;
    auto db = schema::open_db(t->path());
    ASSERT_TRUE(db) << where << ": " << db.error().display();
    const std::string now = names(*db);
    const std::string before = "1:甲 2:乙 ", after = "1:改名 2:乙 3:丙 4:丁 ";
    EXPECT_TRUE(now == before || now == after) << where << ": " << now;
    if (ok) {
      EXPECT_EQ(now, after) << where << ": success answered, the import is not there";
    } else {
      EXPECT_TRUE(testing_support::said_in_words(said)) << where << ": refused with " << said;
    }
    auto backups = db->query_rows("SELECT path FROM migration_backups");
    ASSERT_TRUE(backups) << where;
    for (const auto& row : *backups) {
      const auto verified = backup_restore::verify_backup_file(row[0].s);
      EXPECT_TRUE(verified) << where << ": a catalogued backup is not whole: " << row[0].s;
    }
  };
  testing_support::sweep_write_faults(s);
}

}  // namespace
