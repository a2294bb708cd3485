// The console's way back from a damaged live file under every write fault in turn: a person signs
// in while the file is marked and restores a point. After a restart the live file is the damaged
// one, still marked, or the restored one, whole, with every event that could be read of the
// damaged file; success was answered only where it holds, with the session and the audit rows held
// meanwhile in the restored file; every refusal is in words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "api/restore_routes.h"
#include "api/signin_routes.h"
#include "auth/held_writes.h"
#include "auth/login.h"
#include "backup_restore/backups.h"
#include "backup_restore/restore.h"
#include "backup_restore/restore_mark.h"
#include "db/damaged_file.h"
#include "event/access_events.h"
#include "event/work_gate.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/route_answers.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;
namespace fs = std::filesystem;

constexpr int kBeforePoint = 40, kAfterPoint = 40;
constexpr const char* kPassword = "correct-horse-battery";

protocol::EventRecord way_back_event(int i) {
  protocol::EventRecord e;
  e.node = 2, e.year = 26, e.month = 3, e.day = 2, e.hour = static_cast<std::uint8_t>(7 + i / 60);
  e.minute = static_cast<std::uint8_t>(i % 60), e.second = 9;
  e.door = 1, e.func_code = 11, e.user_no = static_cast<std::uint16_t>(1 + i % 9), e.card_tag = 8000u + i;
  return e;
}

// A site whose newest page of events broke on the disk, found damaged by the running program, with
// a point taken halfway through collection. Made once, kept aside, and copied back before each run.
class DamagedSite {
 public:
  DamagedSite() {
    {
      auto db = schema::open_db(path()).value();
      EXPECT_TRUE(auth::create_first_admin(db, "admin", kPassword, ""));
      EXPECT_TRUE(db.run("DELETE FROM auth_sessions"));  // the setup's own session: signed out since
      EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(1,'A')"));
      collect(db, 0, kBeforePoint);
      point_ = br::create_backup(db, "收取到一半的點", br::kKindRestoreGuard).value_or(0);
      EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(2,'B')"));
      collect(db, kBeforePoint, kBeforePoint + kAfterPoint);
      auto leaf = db.query_rows("SELECT pageno,ncell FROM dbstat WHERE name='access_events' AND pagetype='leaf' "
                                "ORDER BY pageno DESC LIMIT 1");
      EXPECT_TRUE(leaf && !leaf->empty());
      page_ = leaf.value().at(0)[0].i;
      unreadable_ = leaf.value().at(0)[1].i;
      page_size_ = db.query_int("PRAGMA page_size").value().value();
      EXPECT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    forget_process();
    {
      std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((page_ - 1) * page_size_);
      const std::string garbage(static_cast<std::size_t>(page_size_), '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // As the running program left it when it found the page: the mark beside the file.
    std::ofstream(db::damage_mark_path(path())) << "database disk image is malformed\n";
    fs::copy(live_.dir().path(), kept_.file("live"), fs::copy_options::recursive);
  }
  ~DamagedSite() { forget_process(); }

  const std::string path() const { return live_.path(); }
  std::int64_t point() const { return point_; }
  std::int64_t unreadable() const { return unreadable_; }

  // The site as it was made, with the running program that found the damage.
  void fresh() {
    forget_process();
    for (const auto& e : fs::directory_iterator(live_.dir().path())) fs::remove_all(e.path());
    fs::copy(kept_.file("live"), live_.dir().path(), fs::copy_options::recursive);
    db::watch_for_damage(path());
    db::note_damaged_file(path(), "database disk image is malformed");
  }
  // What a process that ended kept in memory goes with it.
  void forget_process() {
    db::forget_stops_for_tests(path());
    auth::forget_held_writes_for_tests();
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }

 private:
  static void collect(db::Db& db, int from, int to) {
    for (int i = from; i < to; ++i)
      EXPECT_TRUE(event::store_access_event(db, way_back_event(i), std::string_view("127.0.0.1:1621@2"), "live"));
  }
  testing_support::TempDb live_;
  testing_support::TempDir kept_;
  std::int64_t point_ = 0, page_ = 0, unreadable_ = 0, page_size_ = 4096;
};

std::int64_t count_of(db::Db& d, const char* sql) { return d.query_int(sql).value_or(std::nullopt).value_or(-1); }

TEST(DamagedFileWriteFaults, TheConsoleWayBackLeavesTheDamagedFileMarkedOrTheRestoredOneWhole) {
  DamagedSite site;
  testing_support::RouteAnswer signed_in, answer;
  bool heard = false;
  testing_support::SweepSteps s;
  s.name = "console way back from a damaged file";
  s.most_points = 8;
  s.prepare = [&] { site.fresh(); };
  s.operate = [&] {
    testing_support::ApiCaller caller(site.path());
    const auto login = caller.post(api::local_login, "/api/auth/login", fmt::format("username=admin&password={}", kPassword));
    signed_in = testing_support::read_route_answer(login);
    answer = testing_support::read_route_answer(
        caller.post(api::restore_backup, "/api/legacy/backups/restore", fmt::format("id={}", site.point())));
    heard = !testing_support::power_is_lost();
    return answer.done;
  };
  s.close_all = [&] { site.forget_process(); };
  s.check = [&](bool ok, const std::string& where) {
    if (!ok) {
      EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
    }
    // As the service starts.
    auto d = schema::open_db(site.path());
    ASSERT_TRUE(d) << where << ": " << d.error().display();
    db::check_damage_mark_at_start(*d);
    auto held = br::hold_after_unfinished_restore(*d);
    EXPECT_TRUE(held) << where << ": " << (held ? "" : held.error().text);
    const std::string integrity = testing_support::integrity_of(site.path());
    const bool whole = integrity == "ok";
    if (!whole) {
      // The damaged content still stands: it is marked again, and nothing said it was restored.
      EXPECT_FALSE(ok) << where << ": success answered, the damaged content stands";
      EXPECT_TRUE(db::found_damaged(site.path()))
          << where << ": the damaged file is not marked after the start (" << integrity.substr(0, 200) << "), answered "
          << describe(answer);
      return;
    }
    EXPECT_FALSE(db::damage_of(site.path())) << where;
    const std::string now = d->query_text("SELECT group_concat(name, ',') FROM users")->value_or("");
    EXPECT_EQ(now, "A") << where << ": the file is whole but not the point's";
    // Every event that could be read of the damaged file, whether the restore or the start carried it.
    EXPECT_EQ(count_of(*d, "SELECT COUNT(*) FROM access_events"), kBeforePoint + kAfterPoint - site.unreadable())
        << where << ", answered " << describe(answer);
    if (!(heard && answer.message.starts_with("資料已還原，但無法保存收取暫停"))) {
      EXPECT_TRUE(event::collection_hold_active(*d).value_or(false)) << where << ": restored data without the hold";
    }
    if (ok) {
      EXPECT_NE(answer.message.find(fmt::format("另有 {} 筆事件在被取代的檔案中無法讀取", site.unreadable())), std::string::npos)
          << where << ": " << answer.message;
      EXPECT_NE(answer.message.find("原本的資料庫檔案已損壞"), std::string::npos) << where << ": " << answer.message;
    }
    // What the sign-in held went over with the restore that answered done. (A sign-in the fault
    // stopped held nothing; the restore here runs for a person signed in either way.)
    if (ok && signed_in.done) {
      EXPECT_EQ(count_of(*d, "SELECT COUNT(*) FROM auth_audit WHERE action='login' AND outcome='ok'"), 1)
          << where << ": the sign-in held meanwhile is not in the restored file";
      EXPECT_EQ(count_of(*d, "SELECT COUNT(*) FROM auth_audit WHERE action='database_restore'"), 1) << where;
      EXPECT_EQ(count_of(*d, "SELECT COUNT(*) FROM auth_sessions"), 1) << where << ": the held session did not go over";
    }
  };
  testing_support::sweep_write_faults(s);
}

}  // namespace
