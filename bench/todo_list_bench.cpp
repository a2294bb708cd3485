// The to-do list of an access account over 10,000 people, 50 card machines (their health
// recorded a minute ago) and 100,000 open apply items in 20 jobs: built from its sources, then
// with the stored decisions applied, as the home page does. Each iteration opens its own
// connection, as the route does.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "bench_db.h"
#include "bench_server.h"
#include "platform/clock.h"
#include "todos/todos.h"

namespace {

// Measures the to-do list at three depths over one database: building it, building and then
// listing it, and reading each source alone. The database is filled on the first call of fixture()
// and shared by the benchmarks, which open a connection to it inside the timed loop. They also
// share one viewer scope, so their figures can be set against each other. A failed build or read
// aborts the process rather than leaving a time for partial work.
constexpr int kPeople = 10000;
constexpr int kDevices = 50;
constexpr int kItems = 100000;
constexpr int kJobs = 20;

using bench_db::must;

std::string device_key(int d) { return fmt::format("127.0.0.1:{}@1", d); }

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("todo_list", [](db::Db& db) {
    must(db.exec("BEGIN"));
    // The group has to exist before user_access is filled, since each person's group_id is looked
    // up by this builtin value.
    must(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM access_groups "
                "WHERE builtin=?2)",
                access_rights::kAllGroupName, access_rights::kAllGroupBuiltin));
    for (int d = 1; d <= kDevices; ++d) {
      const std::string endpoint = fmt::format("127.0.0.1:{}", d);
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,'E')",
                  device_key(d), endpoint, fmt::format("門{}", d)));
      // Card machines 10, 20, 30, 40 and 50 get the transport error, the other 45 a response. The
      // times count back from the moment of filling, not from each iteration.
      must(db.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
                  "VALUES(?1,?2,0,datetime('now','-60 seconds'),datetime('now','-60 seconds'))",
                  device_key(d), d % 10 == 0 ? "transport_error" : "response"));
    }
    // 200 people are inactive and 20 share PIN 4242. Person 500 is both, as every multiple of 500
    // is also one of 50.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
        "SELECT i,'人員'||i,100000+i,CAST(100000+i AS TEXT),CASE WHEN i%500=0 THEN 4242 ELSE 0 END,"
        "CASE WHEN i%50=0 THEN 'inactive' ELSE 'active' END FROM n",
        kPeople)));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO person_identity(user_no) SELECT i FROM n",
        kPeople)));
    // Mode 3 goes to the 14 people whose number is a multiple of 700, mode 1 to the rest.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO user_access(user_no,mode,zone,group_id) "
        "SELECT i,CASE WHEN i%700=0 THEN 3 ELSE 1 END,0,(SELECT id FROM access_groups WHERE builtin='{1}') FROM n",
        kPeople, access_rights::kAllGroupBuiltin)));
    // The ids are set to 1 through 20 because the items compute their job_id as 1+i%20.
    for (int j = 1; j <= kJobs; ++j) must(db.run("INSERT INTO apply_jobs(id,label) VALUES(?1,?2)", j, fmt::format("批次{}", j)));
    // Each person on ten card machines; most items wait, some are offline, a few need review.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1) "
        "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind) "
        "SELECT 1+i%{1},1+i%{2},'127.0.0.1:'||(1+(i/{2})*5%{3})||'@1','f',"
        "CASE WHEN i%97=0 THEN 'review' WHEN i%13=0 THEN 'skipped' ELSE 'queued' END,"
        "CASE WHEN i%13=0 THEN '卡機離線，稍後自動重試' ELSE '' END,'person' FROM n",
        kItems, kJobs, kPeople, kDevices)));
    must(db.exec("COMMIT"));
    // ANALYZE runs on the full tables, so SQLite's planner has statistics for these row counts
    // when the benchmarks query them.
    must(db.exec("ANALYZE"));
  });
  return f;
}

const todos::TodoScope kAccessViewer{std::nullopt, 1, true, false, false, false};

void BM_BuildTodos(benchmark::State& state) {
  auto& f = fixture();
  std::size_t items = 0;
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    auto build = todos::build_todos(db, kAccessViewer);
    if (!build.errors.empty()) std::abort();
    items = build.items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_BuildTodos)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuildAndListTodos(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    auto build = todos::build_todos(db, kAccessViewer);
    // Build errors do not abort here; they reach list_todos as a false flag. Moving the items
    // leaves build.errors untouched, so the order in which the arguments are evaluated does not
    // matter.
    auto view = todos::list_todos(db, true, false, std::move(build.items), build.errors.empty(), platform::wall_now());
    if (!view) std::abort();
    benchmark::DoNotOptimize(view->todos.size());
  }
}
BENCHMARK(BM_BuildAndListTodos)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {

// Each source on its own, in the order the builder reads them.
using SourceRead = bool (*)(todos::TodoSourceReader&);
// The position in this table is the benchmark's argument: BM_Source/4 times event_collection. Each
// lambda reduces its result to a bool so that all the reads fit one function pointer type.
constexpr SourceRead kSourceReads[] = {
    [](todos::TodoSourceReader& r) { return r.people_sync().has_value(); },
    [](todos::TodoSourceReader& r) { return r.pin_duplicates().has_value(); },
    [](todos::TodoSourceReader& r) { return r.people_cleanup().has_value(); },
    [](todos::TodoSourceReader& r) { return r.pending_clear().has_value(); },
    [](todos::TodoSourceReader& r) { return r.event_collection().has_value(); },
    [](todos::TodoSourceReader& r) { return r.device_status().has_value(); },
    [](todos::TodoSourceReader& r) { return r.apply_jobs().has_value(); },
    [](todos::TodoSourceReader& r) { return r.fingerprint_jobs().has_value(); },
};

void BM_Source(benchmark::State& state) {
  auto& f = fixture();
  const SourceRead read = kSourceReads[state.range(0)];
  for (auto _ : state) {
    // Connection and reader are both new on each pass, so nothing either one holds carries over to
    // the next.
    db::Db db = bench_db::open(f.path);
    todos::TodoSourceReader reader(db, kAccessViewer);
    const bool done = read(reader);
    if (!done) std::abort();
    benchmark::DoNotOptimize(done);
  }
}
// DenseRange includes both ends, so 0 to 7 covers the eight entries. A source added to the table
// needs a higher end here, and a removed one a lower end, or the index runs past the array.
BENCHMARK(BM_Source)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace
