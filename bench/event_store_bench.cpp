// Storing card-machine events one transaction each, as event collection does (WAL, synchronous
// FULL), against a bare prepared INSERT of the same rows with the same durability. The ratio of
// the two rates is what the storage path costs on top of the disk; pages_per_event, what each side
// writes to the log per event, is that cost where the shared disk's speed varies. Storing without
// what the access log keeps beside the events shows what keeping it costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "access_log/log_tables.h"
#include "bench_db.h"
#include "event/access_events.h"
#include "schema/open.h"
#include "base/parse.h"
#include "protocol/events.h"

namespace {

constexpr int kEvents = 100000;
constexpr int kPeople = 1000;
// The card machine sits on a closed loopback port, so that a served copy dials nothing.
constexpr const char* kDeviceKey = "127.0.0.1:1@1";

db::Db open_seeded(const std::string& path) {
  db::Db db = bench_db::open(path);
  (void)db.exec("BEGIN");
  (void)db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,'127.0.0.1:1',1,'大門')",
               kDeviceKey);
  for (int u = 1; u <= kPeople; ++u) {
    (void)db.run("INSERT INTO users(user_no,name,card_tag,emp_id) VALUES(?1,?2,?3,?4)", u, fmt::format("員工{}", u),
                 100000 + u, fmt::format("E{:04}", u));
    (void)db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u);
  }
  (void)db.exec("COMMIT");
  return db;
}

// Pages this connection has written out so far (to the log, and its checkpoints): what the
// commits write and sync, a figure that holds when the disk's own speed varies with the load.
long long pages_written(db::Db& db) {
  int now = 0, high = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
  return now;
}

// The i-th granted swipe: every event a new person-minute, so each one stores a punch and a link.
protocol::EventRecord nth_event(int i) {
  protocol::EventRecord e;
  const int person = i % kPeople + 1;
  const int minute_of_run = i / kPeople;  // each person swipes once per minute
  const int day = minute_of_run / 1440, minute = minute_of_run % 1440;
  e.node = 1;
  e.year = 24, e.month = static_cast<std::uint8_t>(1 + day / 28), e.day = static_cast<std::uint8_t>(1 + day % 28);
  e.hour = static_cast<std::uint8_t>(minute / 60), e.minute = static_cast<std::uint8_t>(minute % 60), e.second = 0;
  e.door = 1, e.func_code = 11;
  e.user_no = static_cast<std::uint16_t>(person);
  e.card_tag = static_cast<std::uint32_t>(100000 + person);
  return e;
}

// Without what the access log keeps beside the events (its groups, holders and keys, and their
// triggers): the difference is what keeping them costs each stored event.
void drop_log_keeping(db::Db& db) {
  for (const char* trigger : {"insert", "update", "delete"})
    bench_db::must(db.exec(fmt::format("DROP TRIGGER IF EXISTS {}_{}", access_log::kKeysTable, trigger)));
  for (std::string_view table : {access_log::kGroupsTable, access_log::kHoldersTable, access_log::kKeysTable,
                                 access_log::kHolderKeysTable})
    bench_db::must(db.exec(fmt::format("DROP TABLE IF EXISTS {}", table)));
}

void store_events(benchmark::State& state, bool log_keeping) {
  // A folder of its own for each: a path opened once in this process may not be made anew.
  const auto folder = bench_db::fresh_folder(log_keeping ? "store" : "store_without_log_keeping");
  db::Db db = open_seeded(folder.path);
  if (!log_keeping) drop_log_keeping(db);
  int i = 0;
  const long long pages_before = pages_written(db);
  for (auto _ : state) {
    auto r = event::store_access_event(db, nth_event(i++), kDeviceKey, "live");
    if (!r || !*r) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pages_per_event"] =
      static_cast<double>(pages_written(db) - pages_before) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(folder.dir);
}

void BM_StoreAccessEvent(benchmark::State& state) { store_events(state, true); }
void BM_StoreAccessEventWithoutLogKeeping(benchmark::State& state) { store_events(state, false); }

void BM_BarePreparedInsert(benchmark::State& state) {
  const auto folder = bench_db::fresh_folder("bare");
  db::Db db = open_seeded(folder.path);
  auto st = db.prepare(
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,port,source_device) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  if (!st) {
    state.SkipWithError("prepare failed");
    return;
  }
  int i = 0;
  const long long pages_before = pages_written(db);
  for (auto _ : state) {
    const auto e = nth_event(i++);
    (void)st->reset();
    (void)st->bind_all(static_cast<unsigned>(e.node), protocol::event_datetime_text(e), static_cast<unsigned>(e.func_code),
                       protocol::event_label(e.func_code, e.detail_code), static_cast<unsigned>(e.user_no), e.card_tag,
                       base::card_code_text(e.card_tag), static_cast<unsigned>(e.door), kDeviceKey);
    // Autocommit: one transaction per row, synchronous FULL as set by open_db.
    if (auto r = st->step(); !r) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pages_per_event"] =
      static_cast<double>(pages_written(db) - pages_before) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(folder.dir);
}

BENCHMARK(BM_BarePreparedInsert)->Iterations(kEvents)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreAccessEvent)->Iterations(kEvents)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreAccessEventWithoutLogKeeping)->Iterations(kEvents)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
