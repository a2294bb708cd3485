// A page of the live database that reads back damaged, at each page read of a console read, a
// collection pass and a month close in turn: once the program finds it, it writes nothing more
// to the file, says so in words, and keeps the file marked for every later request until a
// restore replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/attendance_routes.h"
#include "api/month_close_routes.h"
#include "attendance/close/month_close.h"
#include "backup_restore/backups.h"
#include "backup_restore/restore.h"
#include "event/work_gate.h"
#include "attendance/close/month_close_history.h"
#include "attendance/day/day_board_fixture.h"
#include "auth/held_writes.h"
#include "db/damaged_file.h"
#include "event/access_events.h"
#include "event/work_gate.h"
#include <fstream>
#include "event/collection_fixture.h"
#include "event/collection_pause.h"
#include "platform/file_writes.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/route_answers.h"

namespace {

using testing_support::RouteAnswer;

class DamagedLiveFile : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    assign(p, daily_roster("日班", shift("日班", 0, 23 * 60 + 59)), "2024-01-01");
    punch(1, "2024-02-05", "08:00");
  }

  // Each run on a copy of the database as it stands now.
  void sweep(const std::string& name, const std::function<RouteAnswer(const std::string& path)>& call,
             const std::function<void(db::Db&, bool met, const std::string& where)>& check) {
    std::optional<testing_support::TempDb> run_file;
    RouteAnswer answer;
    testing_support::DamagedReadSteps s;
    s.name = name;
    s.prepare = [&] {
      run_file.emplace();
      testing_support::copy_database(db, temp.path(), run_file->path());
      ASSERT_TRUE(schema::open_db(run_file->path()));
    };
    s.live_path = [&] { return run_file->path(); };
    s.operate = [&] {
      answer = call(run_file->path());
      return answer.done;
    };
    s.said = [&] { return answer.message; };
    s.check = [&](bool met, const std::string& where) {
      ASSERT_EQ(testing_support::integrity_of(run_file->path()), "ok") << where;
      auto d = schema::open_db(run_file->path());
      ASSERT_TRUE(d) << where << ": " << d.error().display();
      check(*d, met, where);
    };
    const auto tally = testing_support::sweep_damaged_reads(s);
    EXPECT_GT(tally.met, 0) << name << ": no damaged read was found";
  }
};

TEST_F(DamagedLiveFile, AConsoleReadStopsWritingAndSaysSo) {
  sweep(
      "day board read",
      [](const std::string& path) {
        return testing_support::read_route_answer(
            testing_support::ApiCaller(path).get(api::read_day_board, "/api/attendance/day?date=2024-02-05"));
      },
      [](db::Db&, bool, const std::string&) {});
}

TEST_F(DamagedLiveFile, AMonthCloseIsWholeOrAbsentAndStopsWriting) {
  sweep(
      "month close",
      [](const std::string& path) {
        return testing_support::read_route_answer(testing_support::ApiCaller(path).post(
            api::close_attendance_period, "/api/attendance/period-close", "month=2024-02&acknowledged=1"));
      },
      [](db::Db& d, bool, const std::string& where) {
        auto closes = d.query_rows("SELECT id FROM attendance_period_closes");
        ASSERT_TRUE(closes) << where;
        EXPECT_LE(closes->size(), 1u) << where;
        for (const auto& r : *closes) EXPECT_TRUE(attendance::verify_close_snapshot(d, r[0].i)) << where << ": a close not whole";
      });
}

// A collection pass: a damaged read pauses collection with the words, and no event leaves the
// card machine that is not stored.
TEST(DamagedLiveFileCollection, APassPausesWithTheWordsAndRemovesNothingUnstored) {
  using namespace collection_test;
  std::optional<Site> site;
  std::unique_ptr<sim::Simulator> machine;
  std::string ep, pause_text;
  testing_support::DamagedReadSteps s;
  s.name = "collection pass with removals";
  s.prepare = [&] {
    site.reset();
    machine = std::make_unique<sim::Simulator>(options_on(Line::Tcp, {{2, sim::Series::E}}));
    site.emplace();
    ep = machine->tcp_endpoint();
    site->add_device(ep, 2, "E");
    for (int i = 0; i < 3; ++i) machine->queue_event(2, sim::make_event(nth_event(i)));
    pause_text.clear();
  };
  s.live_path = [&] { return site->path; };
  s.operate = [&] {
    std::atomic<bool> done{false};
    WorkerThread w(site->path, ep, [&](event::WorkerTiming& t) {
      t.pause = [&, inner = t.pause](std::chrono::milliseconds d) {
        // Paused for the damaged file: what it says is the run's answer, and the run ends there.
        // Found by the last step of a pass (the clock's row), the next pass pauses.
        if (db::damage_of(site->path)) {
          if (auto p = event::database_pause()) {
            pause_text = p->text;
            return false;
          }
          return inner(d);
        }
        {
          testing_support::Observing look;
          if (queue_length(*machine, 2) == 0) {
            done = true;
            return false;
          }
        }
        return inner(d);
      };
    });
    (void)eventually([&] { return w.done(); }, 30s);
    w.stop();
    return done.load();
  };
  s.said = [&] { return pause_text; };
  s.check = [&](bool met, const std::string& where) {
    (void)event::resume_after_database(ep);
    if (met) {
      EXPECT_NE(pause_text.find("資料庫檔案已損壞"), std::string::npos) << where << ": paused with " << pause_text;
    }
    site->db = must_open(site->path);
    std::int64_t removed = 0;
    for (const auto& e : machine->ledger()) removed += e.kind == sim::LedgerEntry::Kind::RemovalExecuted ? 1 : 0;
    const auto stored = site->count("SELECT COUNT(*) FROM access_events");
    EXPECT_GE(stored, removed) << where << ": an event left the card machine unstored";
    EXPECT_EQ(site->count("SELECT COUNT(*) FROM (SELECT DISTINCT node,event_time,user_no,card_tag FROM access_events)"),
              stored)
        << where << ": an event stored twice";
    // Each event is on the card machine or stored (or both: stored, and not yet removed).
    EXPECT_GE(stored + static_cast<std::int64_t>(queue_length(*machine, 2)), 3) << where;
  };
  const auto tally = testing_support::sweep_damaged_reads(s);
  EXPECT_GT(tally.met, 0) << "no damaged read was found";
}

// The file marked damaged: the console refuses every write in words before it tries one (the
// restore routes aside, which replace the file), the health probe says so, reads go on, and a
// restore that replaced the file whole ends it.
class DamagedLiveFileConsole : public router_test::RouterServer {};

TEST_F(DamagedLiveFileConsole, WritesAreRefusedInWordsUntilTheFileIsReplaced) {
  ASSERT_TRUE(schema::open_db(db_path()));
  start();
  db::note_damaged_file(db_path(), "database disk image is malformed");
  struct Clears {
    std::string path;
    ~Clears() { db::clear_damage(path); }
  } clears{db_path()};
  const std::string words(db::kDamagedFileText);
  const auto refused = post("/api/setup-wizard/state", "step=1");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.body.find(words), std::string::npos) << refused.body;
  for (int i = 0; i < 2; ++i) {
    const auto health = get("/api/health");
    EXPECT_EQ(health.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(health.body.find(R"("database_damaged":")" + words), std::string::npos) << health.body;
  }
  db::clear_damage(db_path());
  EXPECT_EQ(get("/api/health").body.find("database_damaged"), std::string::npos);
  EXPECT_EQ(post("/api/setup-wizard/state", "step=1").body.find(words), std::string::npos);
}

// The site brought back from the console: a page of the newest events breaks on the disk; the
// file is found damaged as the access log reads it; a person who was not signed in reads the
// words, signs in and restores a point; the damaged file is kept aside in place of a guard that
// cannot be made of it, what can be read of it is carried, the session and the audit rows held
// meanwhile go into the restored database, and writes go on.
TEST_F(DamagedLiveFileConsole, ASiteIsBroughtBackFromTheConsole) {
  ASSERT_TRUE(schema::open_db(db_path()));
  start();
  const Session first = set_up_first_admin();
  ASSERT_FALSE(first.cookie.empty());
  struct Clears {
    std::string path;
    ~Clears() {
      db::clear_damage(path);
      event::collection_hold_flag() = false;
      event::end_maintenance();
      auth::forget_held_writes_for_tests();
    }
  } clears{db_path()};
  std::int64_t point = 0, last_leaf = 0, on_last_leaf = 0;
  {
    auto d = schema::open_db(db_path());
    ASSERT_TRUE(d);
    const auto collect = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        protocol::EventRecord e;
        e.node = 2, e.year = 26, e.month = 3, e.day = static_cast<std::uint8_t>(1 + i / 500);
        e.hour = static_cast<std::uint8_t>(6 + i / 60 % 12), e.minute = static_cast<std::uint8_t>(i % 60);
        e.door = 1, e.func_code = 11, e.user_no = static_cast<std::uint16_t>(1 + i % 30), e.card_tag = 9000u + i;
        ASSERT_TRUE(event::store_access_event(*d, e, std::string_view("127.0.0.1:1621@2"), "live"));
      }
    };
    collect(0, 250);
    auto made = backup_restore::create_backup(*d, "收取到一半的點", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(made) << made.error().text;
    point = *made;
    collect(250, 500);
    auto leaf = d->query_rows("SELECT pageno,ncell FROM dbstat WHERE name='access_events' AND pagetype='leaf' "
                              "ORDER BY pageno DESC LIMIT 1");
    ASSERT_TRUE(leaf && !leaf->empty());
    last_leaf = (*leaf)[0][0].i;
    on_last_leaf = (*leaf)[0][1].i;
    ASSERT_TRUE(d->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // The page breaks on the disk, under every connection of the server.
  schema::connection_pool(db_path())->clear();
  {
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((last_leaf - 1) * 4096);
    const std::string garbage(4096, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const auto me = [&](const std::string& cookie) { return get("/api/auth/me", "Cookie: " + cookie + "\r\n"); };
  // The event list reads the broken page: the file is found damaged.
  EXPECT_NE(get("/api/events", "Cookie: " + first.cookie + "\r\n").status_line, "HTTP/1.1 200 OK");
  ASSERT_TRUE(db::damage_of(db_path()));
  const auto health = get("/api/health");
  EXPECT_EQ(health.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(health.body.find("\"database_damaged\":\"" + std::string(db::kDamagedFileText)), std::string::npos) << health.body;
  EXPECT_NE(health.body.find("\"version\":"), std::string::npos) << health.body;
  EXPECT_NE(std::string(db::kDamagedFileText).find("備份與還原"), std::string::npos) << "the words name the way back";

  // A person who was not signed in reads the words and signs in.
  auto signed_in = post("/api/auth/login", "username=admin&password=correct-horse-battery");
  ASSERT_EQ(signed_in.status_line, "HTTP/1.1 200 OK") << signed_in.body;
  const std::string cookie = signed_in.headers["set-cookie"].substr(0, signed_in.headers["set-cookie"].find(';'));
  const auto who = base::json::parse(me(cookie).body);
  ASSERT_TRUE(who && who->find("csrf")) << me(cookie).body;
  const std::string csrf = who->find("csrf")->text;
  const std::string headers = "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n";
  // Any other write is still refused in words; the backup page reads.
  const auto refused = post("/api/setup-wizard/state", "step=1", headers);
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.body.find(db::kDamagedFileText), std::string::npos) << refused.body;
  EXPECT_EQ(get("/api/legacy/backups", "Cookie: " + cookie + "\r\n").status_line, "HTTP/1.1 200 OK");
  const auto ingestion = get("/api/ingestion", "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(ingestion.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(ingestion.body.find("事件接收狀態無法讀取"), std::string::npos) << ingestion.body;

  const auto restored = post("/api/legacy/backups/restore", "id=" + std::to_string(point), headers);
  ASSERT_EQ(restored.status_line, "HTTP/1.1 200 OK") << restored.body;
  const auto answer = base::json::parse(restored.body);
  ASSERT_TRUE(answer && answer->find("msg"));
  const std::string said = answer->find("msg")->text;
  EXPECT_TRUE(said.starts_with("已還原「收取到一半的點」。原本的資料庫檔案已損壞")) << said;
  EXPECT_NE(said.find("已補回還原點之後從卡機收取的事件 " + std::to_string(250 - on_last_leaf) + " 筆。另有 " +
                      std::to_string(on_last_leaf) + " 筆事件在被取代的檔案中無法讀取"),
            std::string::npos)
      << said;
  // Kept aside under a name that says what it is, not catalogued as a point to restore.
  const auto aside = said.find("另存為「");
  ASSERT_NE(aside, std::string::npos) << said;
  const std::string kept = said.substr(aside + std::string("另存為「").size(),
                                       said.find("」", aside) - aside - std::string("另存為「").size());
  EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  EXPECT_TRUE(std::filesystem::path(kept).filename().string().starts_with("damaged-")) << kept;

  EXPECT_FALSE(db::damage_of(db_path()));
  EXPECT_EQ(get("/api/health").body.find("database_damaged"), std::string::npos);
  EXPECT_EQ(me(cookie).status_line, "HTTP/1.1 200 OK") << "the session held meanwhile went into the restored database";
  EXPECT_NE(post("/api/setup-wizard/state", "step=1", headers).status_line, "HTTP/1.1 503 Service Unavailable");
  auto d = schema::open_db(db_path());
  ASSERT_TRUE(d);
  EXPECT_EQ(testing_support::integrity_of(db_path()), "ok");
  EXPECT_EQ(d->query_int("SELECT COUNT(*) FROM access_events")->value_or(0), 500 - on_last_leaf);
  for (const char* sql : {"SELECT COUNT(*) FROM auth_audit WHERE action='login' AND outcome='ok' AND target='admin'",
                          "SELECT COUNT(*) FROM auth_audit WHERE action='request' AND target='/api/legacy/backups/restore'",
                          "SELECT COUNT(*) FROM auth_audit WHERE action='database_restore'",
                          "SELECT COUNT(*) FROM auth_audit WHERE action='database_restore_events_carried'"})
    EXPECT_GE(d->query_int(sql)->value_or(0), 1) << sql;
  EXPECT_TRUE(event::collection_hold_active(*d).value_or(false));
}

// Each of the three ways back from a file damaged on the disk (a page of events broken): no guard
// of it proves, so it is kept aside as it is and said so; the replacement ends the mark.
TEST(DamagedLiveFileRestore, EachWayBackKeepsTheDamagedFileAsideAndEndsTheMark) {
  enum class Way { restore, upload, reset, restore_copy_fails };
  struct Case {
    const char* name;
    Way way;
    const char* begins;
  };
  const db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  for (const Case& c : {Case{"restore", Way::restore, "已還原「點」。原本的資料庫檔案已損壞"},
                        Case{"switch to an upload", Way::upload, "已還原「外部備份"},
                        Case{"reset", Way::reset, "已清空，系統回到剛安裝的狀態。原本的資料庫檔案已損壞"},
                        Case{"restore whose copy fails", Way::restore_copy_fails, "還原未完成；系統已自動恢復還原前資料"}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempDb temp;
    std::int64_t point = 0;
    std::string upload;
    {
      auto d = schema::open_db(temp.path()).value();
      for (int i = 0; i < 300; ++i) {
        protocol::EventRecord e;
        e.node = 2, e.year = 26, e.month = 4, e.day = 1, e.hour = static_cast<std::uint8_t>(6 + i / 60);
        e.minute = static_cast<std::uint8_t>(i % 60), e.func_code = 11, e.user_no = 1, e.card_tag = 100u + i;
        ASSERT_TRUE(event::store_access_event(d, e, std::string_view("127.0.0.1:1@2"), "live"));
        if (i == 100) point = backup_restore::create_backup(d, "點", backup_restore::kKindRestoreGuard).value_or(0);
      }
      auto file = d.query_text("SELECT path FROM migration_backups WHERE id=?1", point);
      std::ifstream in(file.value().value(), std::ios::binary);
      upload.assign(std::istreambuf_iterator<char>(in), {});
      auto leaf = d.query_int("SELECT MAX(pageno) FROM dbstat WHERE name='access_events' AND pagetype='leaf'");
      ASSERT_TRUE(d.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
      d = db::Db();
      std::fstream f(temp.path(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((leaf.value().value() - 1) * 4096);
      f.write(std::string(4096, '\x5a').data(), 4096);
    }
    struct Ends {
      std::string path;
      ~Ends() {
        db::clear_damage(path);
        event::collection_hold_flag() = false;
        event::end_maintenance();
      }
    } ends{temp.path()};
    auto live = schema::open_db(temp.path()).value();
    ASSERT_FALSE(live.query_int("SELECT COUNT(card_display) FROM access_events"));
    ASSERT_TRUE(db::found_damaged(temp.path()));
    if (c.way == Way::restore_copy_fails) {
      // The way back copies the damaged file's pages as they are: it is marked damaged again,
      // beside the file too, for the next start.
      backup_restore::fail_online_copies_for_tests(1);
      auto failed = backup_restore::full_restore(live, point, 1, open_at);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().text.starts_with(c.begins)) << failed.error().text;
      EXPECT_TRUE(db::found_damaged(temp.path()));
      EXPECT_TRUE(std::filesystem::exists(db::damage_mark_path(temp.path())));
      EXPECT_NE(testing_support::integrity_of(temp.path()), "ok");
      continue;
    }
    auto done = c.way == Way::restore  ? backup_restore::full_restore(live, point, 1, open_at)
                : c.way == Way::upload ? backup_restore::switch_to_uploaded_backup(live, upload, "copy.sqlite", 1, open_at)
                                       : backup_restore::reset_database(live, "清空", open_at);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_TRUE(done->starts_with(c.begins)) << *done;
    EXPECT_NE(done->find("已原樣另存為「"), std::string::npos) << *done;
    EXPECT_FALSE(db::damage_of(temp.path()));
    EXPECT_FALSE(std::filesystem::exists(db::damage_mark_path(temp.path())));
    EXPECT_EQ(testing_support::integrity_of(temp.path()), "ok");
    std::size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(*backup_restore::backup_folder(live)))
      aside += e.path().filename().string().starts_with("damaged-") && e.path().extension() == ".sqlite";
    EXPECT_EQ(aside, 1u);
  }
}

}  // namespace

namespace {

// A start after a run that found the file damaged: the integrity check decides whether the mark
// stays; a file whose check passes (restored while the service stood still) is written again.
TEST(DamagedLiveFileStart, TheMarkStaysUnlessTheIntegrityCheckPasses) {
  testing_support::TempDb temp;
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE filler(x); INSERT INTO filler SELECT zeroblob(3000) FROM "
                       "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) SELECT i FROM n)"));
  const std::string mark = db::damage_mark_path(temp.path());
  struct Clears {
    std::string path;
    ~Clears() { db::clear_damage(path); }
  } clears{temp.path()};
  {
    // The disk still holds the damage: the check finds it, and the file stays marked.
    ASSERT_TRUE(platform::replace_file_contents(mark, "database disk image is malformed\n"));
    testing_support::FaultPlan plan;
    plan.damaged_read_at = 5;
    testing_support::FaultingFiles damaged(plan);
    // The start's own connection, which reads every page from the disk.
    auto started = db::Db::open_raw(temp.path(), db::open_flags_read_write(), 1000);
    ASSERT_TRUE(started);
    db::check_damage_mark_at_start(*started);
    EXPECT_TRUE(db::damage_of(temp.path()));
    EXPECT_TRUE(std::filesystem::exists(mark));
    auto wrote = db->exec("INSERT INTO filler VALUES(1)");
    ASSERT_FALSE(wrote);
    EXPECT_NE(wrote.error().display().find(db::kDamagedFileText), std::string::npos) << wrote.error().display();
  }
  db::clear_damage(temp.path());
  // The file put right: the check passes, the mark goes and writes go through again.
  ASSERT_TRUE(platform::replace_file_contents(mark, "database disk image is malformed\n"));
  db::check_damage_mark_at_start(*db);
  EXPECT_FALSE(db::damage_of(temp.path()));
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_TRUE(db->exec("INSERT INTO filler VALUES(1)"));
}

}  // namespace

namespace {

// The restore is the way back. From a file whose damage the disk still holds where every reader
// meets it (the first page), the restore cannot read what it must keep (the catalogue, its guard
// point of the live content), so it is refused in words and writes nothing to the file; once the
// content reads whole again, a restore replaces it, checks it and ends the mark.
TEST(DamagedLiveFileRestore, ARestoreReplacesTheFileOnlyFromContentItCanProve) {
  testing_support::TempDb temp;
  auto live = schema::open_db(temp.path());
  ASSERT_TRUE(live);
  event::collection_hold_flag() = false;
  ASSERT_TRUE(live->run("INSERT INTO users(user_no,name) VALUES(1,'A')"));
  auto point = backup_restore::create_backup(*live, "A 點", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(point) << point.error().text;
  const db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  struct Ends {
    std::string path;
    ~Ends() {
      db::clear_damage(path);
      event::collection_hold_flag() = false;
      event::end_maintenance();
    }
  } ends{temp.path()};
  {
    testing_support::FaultPlan plan;
    plan.damaged_read_at = 1;
    testing_support::FaultingFiles damaged(plan);
    auto fresh = db::Db::open_raw(temp.path(), db::open_flags_read_write(), 1000);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->query_int("SELECT COUNT(*) FROM users"));
    ASSERT_TRUE(db::damage_of(temp.path()));
    const std::int64_t before = damaged.points();
    auto refused = backup_restore::full_restore(*fresh, *point, 1, open_at);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(testing_support::said_in_words(refused.error().text)) << refused.error().text;
    EXPECT_TRUE(db::damage_of(temp.path()));
    const auto labels = damaged.point_labels();
    for (std::size_t i = static_cast<std::size_t>(before); i < labels.size(); ++i)
      EXPECT_FALSE(labels[i].ends_with(" agent.sqlite") || labels[i].ends_with(" agent.sqlite-wal")) << labels[i];
  }
  // The disk reads whole again (the damage was in what it handed back): the restore proves its
  // guard, replaces the content, checks it and ends the mark.
  ASSERT_TRUE(db::damage_of(temp.path()));
  auto done = backup_restore::full_restore(*live, *point, 1, open_at);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(db::damage_of(temp.path()));
  EXPECT_FALSE(std::filesystem::exists(db::damage_mark_path(temp.path())));
}

}  // namespace
