// The automatic punch export over a month of 124,000 stored card-machine punches (1,000 people,
// four a day): a real-time pass for the last day (4,000 punches) that writes the day's file
// through its temporary file and rename and records the status; and an idle worker cycle (open,
// settings and status read, nothing due).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "punch_export/auto_pass.h"
#include "punch_export/auto_worker.h"
#include "punch_export/export_settings_rules.h"
#include "schema/open.h"

namespace {

// Measures two costs of the automatic export on one shared database. fixture() fills it on first
// use and stores settings that point the export at an "out" folder beside the database. The pass
// benchmark opens, loads those settings and exports a fixed day, then reads the size of the file
// produced; the idle benchmark hands a connector to the worker cycle and expects it to find
// nothing to do.
constexpr int kPeople = 1000;
constexpr int kDays = 31;
constexpr int kPunchesADay = 4;

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("punch_auto", [](db::Db& db, const bench_db::Folder& folder) {
    auto run = [&](const std::string& sql) { bench_db::must(db.exec(sql)); };
    run("BEGIN");
    run(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
                    "INSERT INTO users(user_no,name,emp_id,card_tag) SELECT i,'人員'||i,printf('E%04d',i),100000+i FROM n",
                    kPeople));
    run("INSERT INTO person_identity(user_no,created_at) SELECT user_no,'2025-01-01 00:00:00' FROM users");
    // Row i is split into person, day and slot. The last one, i = 123,999, gives person 1000, day
    // offset 123/4 = 30 and slot 3: 31 January at 8 + 9 = 17 hours plus 1,000 seconds, 17:16:40,
    // direction out.
    run(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}*{1}*{2}-1), "
        "t(i,usr,day,slot) AS (SELECT i, 1+i%{0}, (i/{0})/{2}, (i/{0})%{2} FROM n) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,source_device,"
        "name_snapshot,emp_id_snapshot,device_name_snapshot,door_name_snapshot,device_direction_snapshot,port) "
        "SELECT datetime('2026-01-01','+'||day||' days','+'||(8+slot*3)||' hours','+'||(usr%3600)||' seconds'), "
        "datetime('2026-01-01','+'||day||' days','+'||(8+slot*3)||' hours','+'||(usr%3600)||' seconds'), 1+usr%8, "
        "11, '允許｜刷卡', usr, 100000+usr, '127.0.0.1:'||(1+usr%8)||'@1', '人員'||usr, printf('E%04d',usr), "
        "'卡機'||(1+usr%8), '門'||(1+usr%8), CASE WHEN slot%2=0 THEN 'in' ELSE 'out' END, i FROM t",
        kPeople, kDays, kPunchesADay));
    // Doubled braces are fmt escapes for the JSON's own braces; the single pair takes the folder
    // path.
    run(fmt::format("INSERT INTO app_settings(key,value) VALUES('punch_export_settings_v1',"
                    "'{{\"auto\":{{\"dir\":\"{}\",\"realtime\":true}}}}')",
                    (folder.dir / "out").string()));
    run("COMMIT");
  });
  return f;
}

void BM_RealtimePassForTheLastDay(benchmark::State& state) {
  auto& f = fixture();
  // Date and time are fixed, so the run does not depend on the real clock. At 18:30 the day's last
  // punch, 17:16:40, is already past.
  const base::Date today{std::chrono::year(2026), std::chrono::January, std::chrono::day(31)};
  const punch_export::PunchTime now{today, 18, 30, 0};
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    auto settings = punch_export::load_punch_export_settings(*db);
    const bool ok = punch_export::run_auto_punch_export(*db, **settings, {today},
                                                        {punch_export::kTriggerRealtime, false, false}, now);
    if (!ok) state.SkipWithError("the pass failed");
  }
  // The file is named after the exported day, so this must follow today above. This overload
  // throws if the file does not exist.
  const auto size = std::filesystem::file_size(f.dir / "out" / "20260131.txt");
  state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RealtimePassForTheLastDay)->Unit(benchmark::kMillisecond);

void BM_IdleWorkerCycle(benchmark::State& state) {
  auto& f = fixture();
  const db::Connect connect = schema::connector(f.path);
  // Declared outside the loop, so one state is carried from cycle to cycle.
  punch_export::WorkerState worker;
  for (auto _ : state) {
    if (punch_export::run_worker_cycle(connect, worker) != punch_export::CycleOutcome::nothing_due)
      state.SkipWithError("the cycle was not idle");
  }
}
BENCHMARK(BM_IdleWorkerCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
