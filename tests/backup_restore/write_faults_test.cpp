// Backups and restores under every write fault in turn, through their routes as the console calls
// them: after a restart the live database is the old one or the restored one, whole, with every
// event collection took off the card machines (a restore carries those after its point), every
// catalogued point is a whole copy, success was answered only where it holds, every refusal is in
// words, and what the running program keeps (the collection hold, the maintenance mark, the day
// rows) agrees with the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "api/backup_routes.h"
#include "api/restore_routes.h"
#include "attendance/day/day_board.h"
#include "backup_restore/backups.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/restore.h"
#include "backup_restore/restore_mark.h"
#include "backup_restore/scheduled_backup.h"
#include "db/settings.h"
#include "event/access_events.h"
#include "event/work_gate.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/kept_state.h"
#include "support/route_answers.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;

// Events collection took off a card machine: the first kEventsAtPoint before the point, the rest after.
constexpr int kEventsAtPoint = 3, kEventsCollected = 8;

protocol::EventRecord collected_event(int i) {
  protocol::EventRecord e;
  e.node = 2, e.year = 26, e.month = 3, e.day = 1, e.hour = 8, e.minute = static_cast<std::uint8_t>(i), e.second = 5;
  e.door = 1, e.func_code = 11, e.user_no = 1, e.card_tag = 7000u + i;
  return e;
}

// A live database holding A and B, with a point taken when it held A only; collection stored
// events before and after the point, which a restore carries into the restored content.
struct Site {
  testing_support::TempDb t;
  testing_support::TempDir second;
  std::optional<db::Db> db;
  std::int64_t point = 0;
  db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };

  Site() {
    db = schema::open_db(t.path()).value();
    event::collection_hold_flag() = false;
    EXPECT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(1,'A');"
                        "INSERT INTO person_identity(user_no,created_at) VALUES(1,'2024-01-01 00:00:00')"));
    collect(0, kEventsAtPoint);
    point = br::create_backup(*db, "A 點", br::kKindRestoreGuard).value_or(0);
    EXPECT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(2,'B');"
                        "INSERT INTO person_identity(user_no,created_at) VALUES(2,'2024-01-01 00:00:00')"));
    collect(kEventsAtPoint, kEventsCollected);
    EXPECT_TRUE(db::upsert_app_setting(*db, br::kSecondaryDirKey, second.path().string()));
  }
  void collect(int from, int to) {
    for (int i = from; i < to; ++i) EXPECT_TRUE(event::store_access_event(*db, collected_event(i), kMachineKey, "live"));
  }
  static constexpr std::string_view kMachineKey = "127.0.0.1:1621@2";
  ~Site() { forget_process_state(); }
  // What a dead process's memory held goes with it.
  static void forget_process_state() {
    br::fail_online_copies_for_tests(0);
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }
  std::string point_bytes() {
    auto path = db->query_text("SELECT path FROM migration_backups WHERE id=?1", point);
    std::ifstream in(path.value().value(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }
};

// Empties `folder` and fills it with a copy of what `from` holds: plain copies, outside the test
// file layer, made before it is armed.
void refill(const std::filesystem::path& folder, const std::filesystem::path& from) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
  std::filesystem::copy(from, folder, std::filesystem::copy_options::recursive);
}

// The site each run of a sweep starts from, made once per test: its folders (the database with
// its catalogued point, the second disk) are kept aside as they stand, and copied back into
// place before each run, at the same paths, so that the catalogue's paths hold in every copy and
// a run costs little more than the operation itself.
class SiteCopies {
 public:
  SiteCopies() {
    site_.emplace();
    // The whole database in its file, with no journal beside it, so that a copy is all of it.
    EXPECT_TRUE(site_->db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    upload_ = site_->point_bytes();
    site_->db.reset();
    Site::forget_process_state();
    std::filesystem::copy(site_->t.dir().path(), kept_.file("live"), std::filesystem::copy_options::recursive);
    std::filesystem::copy(site_->second.path(), kept_.file("second"), std::filesystem::copy_options::recursive);
  }
  // The site as it was made, opened again as a new process finds it.
  Site& fresh() {
    site_->db.reset();
    Site::forget_process_state();
    refill(site_->t.dir().path(), kept_.file("live"));
    refill(site_->second.path(), kept_.file("second"));
    site_->db = schema::open_db(site_->t.path()).value();
    return *site_;
  }
  // The point's file as a person uploads it.
  const std::string& upload() const { return upload_; }

 private:
  std::optional<Site> site_;
  testing_support::TempDir kept_;
  std::string upload_;
};

// The collected events the file holds, each once with its punch.
std::int64_t collected(db::Db& d) {
  return d.query_int("SELECT COUNT(*) FROM access_events e JOIN event_punch_links l ON l.event_id=e.id "
                     "WHERE e.source_device IS NOT NULL")
      .value_or(std::nullopt)
      .value_or(-1);
}

std::string names(db::Db& d) {
  auto r = d.query_text("SELECT group_concat(name, ',') FROM (SELECT name FROM users ORDER BY user_no)");
  return r && *r ? **r : "";
}

// Whether the point's file verifies. Most runs catalogue the same files byte for byte (the site's
// own point, a whole guard copy): a file whose bytes verified once, with no journal beside it that
// a reader would take in, verifies again, and is not opened and checked once more.
bool point_verifies(const std::string& path) {
  static std::set<std::pair<std::string, std::int64_t>> verified;
  const auto digest = br::backup_file_digest(path);
  const bool alone = !std::filesystem::exists(path + "-wal") && !std::filesystem::exists(path + "-journal");
  if (digest && alone && verified.count(*digest)) return true;
  if (!br::verify_backup_file(path)) return false;
  if (digest && alone) verified.insert(*digest);
  return true;
}

// The live file is whole and every catalogued point verifies; the live database as reopened.
std::optional<db::Db> reopened_whole(Site& s, const std::string& where) {
  EXPECT_EQ(testing_support::integrity_of(s.t.path()), "ok") << where;
  auto d = schema::open_db(s.t.path());
  EXPECT_TRUE(d) << where << ": " << (d ? "" : d.error().display());
  if (!d) return std::nullopt;
  // As the service starts, before it reads the hold.
  auto held = br::hold_after_unfinished_restore(*d);
  EXPECT_TRUE(held) << where << ": " << (held ? "" : held.error().text);
  auto rows = d->query_rows("SELECT path FROM migration_backups");
  EXPECT_TRUE(rows) << where;
  for (const auto& r : rows.value_or(std::vector<db::Row>{}))
    EXPECT_TRUE(point_verifies(r[0].s)) << where << ": a catalogued point is not whole: " << r[0].s;
  return std::move(*d);
}

// How a restore that could not store the collection hold (or its reason) begins its answer.
constexpr std::string_view kHoldNotStored = "資料已還原，但無法保存收取暫停";

// The day the boards are read for: the daily backup's.
const std::vector<std::string> kBoardDates{"2026-03-01"};

// What the running program keeps, against the file as it stands: the collection hold it checks
// before every card-machine step is the stored one, its kept day rows show what the file holds,
// and no maintenance mark is left behind but after a critical failure (the way back failed too),
// where it stays until the process ends so that nothing touches the file again. A restore that
// said it could not store the hold holds collection in the running program all the same. Empty
// when they agree.
std::string process_disagrees(Site& s, bool critical, bool hold_not_stored) {
  std::string out;
  if (hold_not_stored) {
    if (!event::collection_hold_flag().load()) out += "the hold that could not be stored is not kept either; ";
  } else {
    out += testing_support::collection_hold_disagrees(s.t.path());
  }
  out += testing_support::kept_day_rows_disagree(s.t.path(), kBoardDates);
  if (!event::try_begin_maintenance()) {
    if (!critical) out += "the maintenance mark was left set; ";
  } else {
    event::end_maintenance();
    if (critical) out += "the maintenance mark was lifted after a critical failure; ";
  }
  return out;
}

// The route's answer, through the route as the console calls it, on the live file alone.
testing_support::RouteAnswer call(Site& site, api::Handler handler, const std::string& path, const std::string& body) {
  site.db.reset();
  testing_support::ApiCaller caller(site.t.path());
  return testing_support::read_route_answer(caller.post(handler, path, body));
}

class BackupWriteFaults : public ::testing::Test {
 protected:
  // The daily backup's hour, a millisecond later at each reading, so that each backup has a name
  // of its own.
  void SetUp() override {
    platform::set_wall_clock_for_tests([] {
      static std::atomic<std::int64_t> readings{0};
      return platform::from_local({2026, 3, 1, 2, 0, 0}) + std::chrono::milliseconds(readings++);
    });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Each run on a fresh copy of the site, with the day rows of the board's date kept before the
  // operation.
  testing_support::SweepSteps steps(const std::string& name, SiteCopies& copies, Site*& site) {
    testing_support::SweepSteps s;
    s.name = name;
    s.most_points = 8;
    s.prepare = [&copies, &site] {
      site = &copies.fresh();
      for (const auto& date : kBoardDates) {
        auto board = testing_support::answer_text(attendance::evaluate_attendance_whole_day(*site->db, date, ""));
        ASSERT_TRUE(board && board->find("\"B\"") != std::string::npos) << date << ": " << (board ? *board : "");
      }
    };
    s.close_all = [&site] {
      site->db.reset();
      Site::forget_process_state();
    };
    return s;
  }
};

TEST_F(BackupWriteFaults, ABackupIsAWholePointOrNone) {
  SiteCopies copies;
  Site* site = nullptr;
  std::int64_t before = 0;
  auto s = steps("backup", copies, site);
  testing_support::RouteAnswer answer;
  s.operate = [&] {
    before = site->db->query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1);
    answer = call(*site, api::create_manual_backup, "/api/legacy/backups/create", "");
    return answer.done;
  };
  s.check = [&](bool ok, const std::string& where) {
    if (!ok) {
      EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
    }
    auto d = reopened_whole(*site, where);
    ASSERT_TRUE(d);
    const std::int64_t now = d->query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1);
    EXPECT_TRUE(now == before || now == before + 1) << where;
    if (ok) {
      EXPECT_EQ(now, before + 1) << where << ": success answered, no point catalogued";
    }
    EXPECT_EQ(names(*d), "A,B") << where;
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(BackupWriteFaults, TheDailyBackupIsAWholePointOrNone) {
  SiteCopies copies;
  Site* site = nullptr;
  auto s = steps("daily backup", copies, site);
  s.operate = [&] {
    site->db.reset();
    br::run_daily_backup(schema::connector(site->t.path()));
    return true;  // the pass answers nobody; its run row says how it went
  };
  s.check = [&](bool, const std::string& where) {
    auto d = reopened_whole(*site, where);
    ASSERT_TRUE(d);
    auto run = d->query_rows("SELECT status,backup_id,detail,secondary_path FROM scheduled_backup_runs");
    ASSERT_TRUE(run) << where;
    for (const auto& r : *run) {
      if (r[0].s == "ok") {
        EXPECT_EQ(d->query_int("SELECT COUNT(*) FROM migration_backups WHERE id=?1", r[1].i)->value_or(0), 1)
            << where << ": a run said ok without its point";
        // The copy on the second disk it names is whole too.
        if (!r[3].s.empty()) {
          EXPECT_TRUE(br::verify_backup_file(r[3].s)) << where << ": the second copy of an ok run is not whole: " << r[3].s;
        }
      }
      // The backup page shows why a run failed.
      if (r[0].s == "failed") {
        EXPECT_TRUE(testing_support::shown_in_words({.message = r[2].s})) << where << ": the run failed with " << r[2].s;
      }
    }
    // The backup page reads the schedule and its runs after the restart.
    d.reset();
    const auto shown = testing_support::ApiCaller(site->t.path()).get(api::read_backup_schedule, "/api/backups/schedule");
    EXPECT_EQ(shown.status, "200 OK") << where << ": " << shown.body;
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(BackupWriteFaults, ARestoreLeavesTheOldDatabaseOrTheRestoredOneWhole) {
  struct Case {
    const char* name;
    bool upload;
  };
  for (const Case& c : {Case{"restore from a point", false}, Case{"restore from an upload", true}}) {
    SiteCopies copies;
    Site* site = nullptr;
    auto s = steps(c.name, copies, site);
    std::string memory;  // where the running program's own state disagreed with the files
    testing_support::RouteAnswer answer;
    bool heard = false;  // the answer reached the console: the power did not go before it
    s.operate = [&] {
      memory.clear();
      if (!c.upload) {
        answer = call(*site, api::restore_backup, "/api/legacy/backups/restore", fmt::format("id={}", site->point));
      } else {
        answer = call(*site, api::switch_to_backup, "/api/legacy/backups/switch", copies.upload());
      }
      const bool critical = !answer.done && answer.message.starts_with(br::kCriticalPrefix);
      heard = !testing_support::power_is_lost();
      if (heard) memory = process_disagrees(*site, critical, answer.message.starts_with(kHoldNotStored));
      return answer.done;
    };
    s.check = [&](bool ok, const std::string& where) {
      EXPECT_EQ(memory, "") << where << ": before the restart, answered " << describe(answer);
      if (!ok) {
        EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
      }
      auto d = reopened_whole(*site, where);
      ASSERT_TRUE(d);
      const std::string now = names(*d);
      EXPECT_TRUE(now == "A,B" || now == "A") << where << ": " << now;
      // No event collection took off the card machine is lost, whichever content stands: the
      // restore carried them, or the start that found it unfinished did.
      EXPECT_EQ(collected(*d), kEventsCollected) << where << ": " << now << ", answered " << describe(answer);
      if (ok) {
        EXPECT_EQ(now, "A") << where << ": success answered, the old data stands";
        EXPECT_NE(answer.message.find("已補回還原點之後從卡機收取的事件 " + std::to_string(kEventsCollected - kEventsAtPoint) + " 筆。"),
                  std::string::npos)
            << where << ": " << answer.message;
        EXPECT_EQ(d->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='database_restore'")->value_or(0), 1)
            << where << ": success answered without its audit row";
        EXPECT_EQ(d->query_int("SELECT COUNT(*) FROM migration_backups WHERE kind='restored_point'")->value_or(0), 1)
            << where << ": success answered without the source row";
      }
      // A refusal that says where the data stand is right after the restart.
      if (heard && !ok && answer.message.starts_with("還原未完成")) {
        EXPECT_EQ(now, "A,B") << where << ": said the old data are back, " << answer.message;
      }
      if (heard && !ok && answer.message.starts_with("資料已還原")) {
        EXPECT_EQ(now, "A") << where << ": said the data are restored, " << answer.message;
      }
      // Restored data is held from the card machines until a person confirms it, whatever stopped
      // the restore after the data was in place, but for a hold the restore said it could not store
      // (the running program holds collection until it ends).
      const bool hold_not_stored = heard && answer.message.starts_with(kHoldNotStored);
      if (now == "A" && !hold_not_stored) {
        EXPECT_TRUE(event::collection_hold_active(*d).value_or(false)) << where << ": restored data without the hold, answered " << describe(answer);
      }
    };
    testing_support::sweep_write_faults(s);
  }
}

}  // namespace

namespace {

// An upload to restore from, whose catalogue row's commit fails at the journal's sync: the commit
// frame is written by then, so a restart finds the row, and the point's file must still be there.
TEST_F(BackupWriteFaults, AnUploadWhoseCatalogueCommitFailsAtItsSyncKeepsItsFile) {
  SiteCopies copies;
  Site* site = nullptr;
  const auto upload = [&](testing_support::FaultPlan plan) {
    site = &copies.fresh();
    testing_support::FaultingFiles armed(plan);
    call(*site, api::switch_to_backup, "/api/legacy/backups/switch", copies.upload());
    return armed.point_labels();
  };
  const auto labels = upload({});
  std::int64_t at = 0;
  bool renamed = false;
  for (std::size_t i = 0; i < labels.size() && at == 0; ++i) {
    renamed = renamed || labels[i].find("restored_point") != std::string::npos;
    if (renamed && labels[i] == "sync agent.sqlite-wal") at = static_cast<std::int64_t>(i) + 1;
  }
  ASSERT_GT(at, 0) << "no sync of the journal after the upload's rename";
  for (const auto fault : {testing_support::WriteFault::io_error, testing_support::WriteFault::disk_full}) {
    upload({.at = at, .fault = fault});
    site->db.reset();
    Site::forget_process_state();
    reopened_whole(*site, testing_support::write_fault_name(fault) + " at write point " + std::to_string(at));
  }
}

}  // namespace
