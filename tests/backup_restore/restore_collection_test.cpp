// Collection from a simulated card machine, a backup, more collection, then the point brought back
// each way (the console's restore, the switch to an uploaded copy, the command line's copy and
// the start of its file): every event collection took off the card machine is stored once, as
// the simulator's ledger has it; the answer, the audit row and the backup page say how many were
// carried; collection waits for a person's confirmation and then goes on without storing any
// event twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/backup_routes.h"
#include "api/restore_routes.h"
#include "backup_restore/backups.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/restore_mark.h"
#include "cli/dispatcher.h"
#include "event/collection_fixture.h"
#include "event/holds.h"
#include "event/work_gate.h"
#include "support/api_call.h"
#include "support/captured_io.h"
#include "support/nlohmann_json.h"

namespace {

namespace br = backup_restore;
namespace fs = std::filesystem;
using namespace collection_test;

enum class CarryWay { console_restore, switch_upload, command_line };

struct CarryRun {
  collection_test::Site site;
  sim::Simulator machine{options_on(Line::Tcp, {{2, sim::Series::E}})};
  std::string ep = machine.tcp_endpoint();
  int queued = 0;

  CarryRun() {
    event::collection_hold_flag() = false;
    site.add_device(ep, 2, "E");
  }
  ~CarryRun() {
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }

  // Queues `n` more events and collects until the card machine's queue is empty and all stored.
  // `person` looks in while the worker runs, as a person on the card-machine page does.
  void collect(int n, const std::function<void()>& person = {}) {
    for (int i = 0; i < n; ++i) machine.queue_event(2, sim::make_event(nth_event(queued++)));
    WorkerThread worker(site.path, ep);
    const bool drained = eventually(
        [&] {
          if (person) person();
          return queue_length(machine, 2) == 0 &&
                 site.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NOT NULL") == queued;
        },
        60s);
    worker.stop();
    ASSERT_TRUE(drained) << "collection did not take every event: " << queue_length(machine, 2) << " left; holds: "
                         << site.text("SELECT group_concat(device||' '||reason, '; ') FROM queue_holds")
                         << "; receipts: " << site.text("SELECT group_concat(state||' '||detail, '; ') FROM (SELECT * FROM event_receipts ORDER BY id DESC LIMIT 3)");
  }
  std::string point_file(std::int64_t id) {
    return site.text("SELECT path FROM migration_backups WHERE id=?1", static_cast<long long>(id));
  }
};

// Every event the card machine queued is stored once, by its own key, as the simulator's ledger
// has it, and every one it gave up is among them. (The removal journal of a restored point is the
// point's: the removals after it are in the content it replaced, not here.)
void every_event_stored_once(collection_test::Site& site, sim::Simulator& machine) {
  std::map<EventKey, int> queued, removed;
  for (const auto& e : machine.ledger()) {
    if (e.kind == sim::LedgerEntry::Kind::EventQueued) ++queued[key_of_record(e.node, e.bytes)];
    if (e.kind == sim::LedgerEntry::Kind::RemovalExecuted) ++removed[key_of_record(e.node, e.bytes)];
  }
  auto rows = site.db.query_rows(
      "SELECT node,event_time,func_code,user_no,card_tag,port FROM access_events WHERE source_device IS NOT NULL");
  ASSERT_TRUE(rows);
  std::map<EventKey, int> stored;
  for (const auto& r : *rows)
    ++stored[EventKey{static_cast<int>(r[0].i), r[1].s, static_cast<int>(r[2].i), static_cast<int>(r[3].i), r[4].i,
                      static_cast<int>(r[5].i)}];
  for (const auto& [key, n] : removed) {
    EXPECT_EQ(n, 1) << "removed twice: " << std::get<1>(key);
    EXPECT_EQ(stored[key], 1) << "a removed event is stored " << stored[key] << " times: " << std::get<1>(key);
  }
  EXPECT_EQ(stored.size(), queued.size());
  EXPECT_EQ(static_cast<std::size_t>(site.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NOT NULL")),
            queued.size())
      << "an event stored twice";
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events e JOIN event_punch_links l ON l.event_id=e.id "
                       "JOIN punches p ON p.user_no=l.user_no AND p.date=l.date AND p.time=l.time "
                       "WHERE e.source_device IS NOT NULL AND e.func_code=11"),
            site.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NOT NULL AND func_code=11"))
      << "every card access has its punch";
}

std::string carry_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

TEST(RestoreCarriesCollectedEvents, EveryRemovedEventIsStoredOnceWhicheverWayThePointComesBack) {
  struct Case {
    const char* name;
    CarryWay way;
  };
  for (const Case& c : {Case{"console restore", CarryWay::console_restore}, Case{"switch to an uploaded copy", CarryWay::switch_upload},
                        Case{"command line copy and its start", CarryWay::command_line}}) {
    SCOPED_TRACE(c.name);
    CarryRun run;
    run.collect(12);
    auto point = br::create_backup(run.site.db, "收取後的點", br::kKindRestoreGuard);
    ASSERT_TRUE(point) << point.error().text;
    run.collect(17);  // taken off the card machine after the point: only the database has them
    // An import's event is the import's to bring back, not the restore's.
    ASSERT_TRUE(run.site.db.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,port) "
                                "VALUES(9,'2026-01-01 00:00:00',11,1,1,1)"));

    std::string said;
    if (c.way == CarryWay::command_line) {
      // The service stopped, its file moved away by hand, the point written in its place.
      const std::string snapshot = run.point_file(*point);
      run.site.db = db::Db();
      const std::string moved = run.site.tmp.dir().file("agent-old.sqlite");
      for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(run.site.path + suffix)) fs::rename(run.site.path + suffix, moved + suffix);
      testing_support::CapturedIo io;
      ASSERT_EQ(cli::run_command_line({"orvi-access", "restore-snapshot", moved, snapshot, run.site.path}, io.io()), 0)
          << io.err();
      said = io.out();
      // As the service starts on it.
      run.site.db = must_open(run.site.path);
      ASSERT_TRUE(br::hold_after_unfinished_restore(run.site.db));
    } else {
      testing_support::ApiCaller caller(run.site.path);
      const auto reply = c.way == CarryWay::console_restore
                             ? caller.post(api::restore_backup, "/api/legacy/backups/restore", "id=" + std::to_string(*point))
                             : caller.post(api::switch_to_backup, "/api/legacy/backups/switch",
                                           carry_file_bytes(run.point_file(*point)));
      ASSERT_EQ(reply.status, "200 OK") << reply.body;
      said = nlohmann::json::parse(reply.body).value("msg", "");
    }
    EXPECT_NE(said.find("已補回還原點之後從卡機收取的事件 17 筆。"), std::string::npos) << said;
    EXPECT_EQ(run.site.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NULL"), 0)
        << "the point's content holds no import";
    every_event_stored_once(run.site, run.machine);
    EXPECT_EQ(run.site.count("SELECT COUNT(*) FROM auth_audit WHERE action='database_restore_events_carried' AND "
                             "target LIKE '%：補回 17 筆'"),
              1);
    // The backup page says it beside the hold.
    const auto list = testing_support::ApiCaller(run.site.path).get(api::list_backups, "/api/legacy/backups");
    const auto shown = nlohmann::json::parse(list.body);
    EXPECT_TRUE(shown.value("collection_paused", false)) << list.body;
    EXPECT_EQ(shown["restore_carried"].value("carried", -1), 17) << list.body;
    EXPECT_EQ(shown["restore_carried"].value("unreadable", -1), 0) << list.body;

    // Confirmed by a person, collection goes on (the card machine, whose queue stands past what the
    // point's journal expects, waits for the person too): nothing is stored twice.
    event::collection_hold_flag() = true;
    auto resumed = br::confirm_collection_resume(run.site.db, 1);
    ASSERT_TRUE(resumed) << resumed.error().text;
    run.collect(5, [&] {
      if (run.site.count("SELECT COUNT(*) FROM queue_holds") > 0)
        ASSERT_TRUE(event::resolve_queue_hold(run.site.db, devices::format_device_key(run.ep, 2)));
    });
    every_event_stored_once(run.site, run.machine);
  }
}

}  // namespace
