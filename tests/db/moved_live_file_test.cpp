// The database file of a running server moved away and another written at its path: the server
// writes to neither, pauses collection and says so in words, until a restore puts a file in place
// (or the program starts again).
#include <gtest/gtest.h>

#include <filesystem>

#include "backup_restore/backups.h"
#include "db/damaged_file.h"
#include "event/collection_fixture.h"
#include "event/collection_pause.h"
#include "event/work_gate.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "schema/open_pool.h"

namespace {

namespace fs = std::filesystem;

class MovedLiveFile : public router_test::RouterServer {
 protected:
  void TearDown() override {
    RouterServer::TearDown();
    db::clear_damage(db_path());
    db::forget_stops_for_tests(db_path());
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }
  // The company name the file holds: what the console's save wrote there.
  std::string company(const std::string& path) {
    auto d = db::Db::open_raw(path, db::open_flags_read_only(), 1000);
    if (!d) return "<unreadable>";
    return d->query_text("SELECT value FROM app_settings WHERE key='company_name'")->value_or("<none>");
  }
  testing_support::HttpReply save_company(const std::string& name, const std::string& headers) {
    return post("/api/setup-wizard/company", "company_name=" + name + "&attendance_day_cutoff=03:59", headers);
  }
};

TEST_F(MovedLiveFile, NeitherFileIsWrittenUntilARestorePutsAFileInPlace) {
  ASSERT_TRUE(schema::open_db(db_path()));
  db::serve_database_file(db_path());
  start();
  const Session s = set_up_first_admin();
  ASSERT_FALSE(s.cookie.empty());
  const std::string headers = "Cookie: " + s.cookie + "\r\nX-CSRF-Token: " + s.csrf + "\r\n";
  std::int64_t point = 0;
  {
    auto d = schema::open_db(db_path());
    ASSERT_TRUE(d);
    auto made = backup_restore::create_backup(*d, "移走前", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(made) << made.error().text;
    point = *made;
    ASSERT_TRUE(d->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ASSERT_EQ(save_company("A", headers).status_line, "HTTP/1.1 200 OK");
  ASSERT_EQ(company(db_path()), "A");

  // Moved away while the server keeps connections to it, and a copy written at the path.
  const std::string moved = temp.dir().file("agent-moved.sqlite");
  {
    auto d = db::Db::open_raw(db_path(), db::open_flags_read_write(), 1000);
    ASSERT_TRUE(d && d->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  fs::copy_file(db_path(), temp.dir().file("copy.sqlite"));
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(db_path() + suffix)) fs::rename(db_path() + suffix, moved + suffix);
  fs::rename(temp.dir().file("copy.sqlite"), db_path());

  const auto refused = save_company("B", headers);
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.body.find(db::kMovedFileText), std::string::npos) << refused.body;
  const auto health = get("/api/health");
  EXPECT_NE(health.body.find("\"database_moved\":\"" + std::string(db::kMovedFileText)), std::string::npos) << health.body;
  // A connection the server opened before the move (the file moved away) writes nothing either.
  {
    auto kept = schema::pooled_connector(db_path())();
    if (kept) {
      EXPECT_FALSE(kept->exec("UPDATE app_settings SET value='C' WHERE key='company_name'"));
    }
  }
  EXPECT_EQ(company(moved), "A");
  EXPECT_EQ(company(db_path()), "A");

  // Collection pauses, in words.
  {
    using namespace collection_test;
    std::string paused;
    WorkerThread w(db_path(), "127.0.0.1:1", [&](event::WorkerTiming& t) {
      t.pause = [&](std::chrono::milliseconds) {
        if (auto p = event::database_pause()) paused = p->text;
        return paused.empty();
      };
    });
    ASSERT_TRUE(eventually([&] { return w.done(); }, 20s));
    EXPECT_NE(paused.find("資料庫檔案在執行中被移走或換掉"), std::string::npos) << paused;
    (void)event::resume_after_database("127.0.0.1:1");
  }

  // A restore puts a file in place: writes go on, to the file at the path only.
  const auto restored = post("/api/legacy/backups/restore", "id=" + std::to_string(point), headers);
  ASSERT_EQ(restored.status_line, "HTTP/1.1 200 OK") << restored.body;
  EXPECT_FALSE(db::damage_of(db_path()));
  EXPECT_EQ(get("/api/health").body.find("database_moved"), std::string::npos);
  EXPECT_EQ(save_company("D", headers).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(company(db_path()), "D");
  EXPECT_EQ(company(moved), "A") << "the file moved away was written";
}

// A start serves the file it finds: the stop of a file moved under an earlier run ends with it.
TEST_F(MovedLiveFile, AStartServesTheFileItFinds) {
  ASSERT_TRUE(schema::open_db(db_path()));
  db::serve_database_file(db_path());
  fs::rename(db_path(), temp.dir().file("gone.sqlite"));
  fs::copy_file(temp.dir().file("gone.sqlite"), db_path());
  ASSERT_EQ(db::stop_of(db_path()), db::FileStop::moved);
  db::serve_database_file(db_path());
  EXPECT_FALSE(db::stop_of(db_path()));
  auto d = schema::open_db(db_path());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->exec("INSERT INTO app_settings(key,value) VALUES('after_start','1')"));
}

}  // namespace
