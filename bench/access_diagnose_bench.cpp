// The access diagnosis over 1,000,000 access events: a person with a zone, a door group and
// refused events on the chosen card machine, and a person with none. Each iteration opens its
// own connection, as the route does.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "access/diagnosis.h"
#include "bench_db.h"

namespace {

constexpr int kEvents = 1000000;
constexpr int kDays = 100;
constexpr int kDevices = 10;
constexpr int kPeople = 2000;

using bench_db::must;

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("access_diagnose", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= kDevices; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
                  fmt::format("127.0.0.1:{}@{}", d, d), fmt::format("127.0.0.1:{}", d), d, fmt::format("卡機{}", d)));
    must(db.exec("INSERT INTO access_groups(name,builtin) SELECT '全部門（ALL）','all' WHERE NOT EXISTS("
                 "SELECT 1 FROM access_groups WHERE builtin='all')"));
    must(db.exec("INSERT INTO access_groups(name) VALUES('g')"));
    must(db.exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) "
                 "SELECT id,'127.0.0.1:3@3',1 FROM access_groups WHERE name='g'"));
    must(db.exec("INSERT INTO time_zones(idx,name,days) VALUES(1,'day','0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0')"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,pin,employment_status) SELECT i,'人員'||i,100000+i,1234,'active' FROM n",
        kPeople)));
    must(db.exec("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,1,"
                 "(SELECT id FROM access_groups WHERE name='g') FROM users"));
    // Eight seconds apart over the days, round the card machines; one in seven a refusal.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,source_device,"
        "device_name_snapshot,port) "
        "SELECT datetime('2025-01-01','+'||(i/({0}/{1}))||' days','+'||((i%({0}/{1}))*8+2)||' seconds'),"
        "datetime('2025-01-01','+'||(i/({0}/{1}))||' days','+'||((i%({0}/{1}))*8)||' seconds'),"
        "1+i%{2}, CASE WHEN i%7=3 THEN 5 ELSE 11 END, CASE WHEN i%7=3 THEN '拒絕｜門組不符' ELSE '允許｜刷卡' END,"
        "1+i%{3}, 100000+1+i%{3}, '127.0.0.1:'||(1+i%{2})||'@'||(1+i%{2}), '卡機'||(1+i%{2}), i FROM n",
        kEvents, kDays, kDevices, kPeople)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

void diagnose(benchmark::State& state, std::uint32_t user_no) {
  auto& f = fixture();
  access_rights::DiagnosisQuery q{user_no, "127.0.0.1:3@3", 1, *access_rights::parse_local_minute("2025-03-10T12:00")};
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto lines = access_rights::diagnose_access(*db, q);
    if (!lines) state.SkipWithError(lines.error().display().c_str());
    benchmark::DoNotOptimize(lines);
  }
}

// Person 3 swipes at card machine 3 (user positions and card machines turn together).
BENCHMARK_CAPTURE(diagnose, person_with_events, 3u)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(diagnose, unknown_person, 60000u)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
