// The home page's answer for an administrator over 65,535 people, 16 card machines and
// 10,000,000 access events of which 30,000 are today's, and each of its sections on its own.
// Each iteration opens its own connection, as the route does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "auth/principal.h"
#include "base/json.h"
#include "bench_db.h"
#include "bench_server.h"
#include "db/settings.h"
#include "http/answers.h"
#include "jobs/devices_overview.h"
#include "event/collection_status.h"
#include "home/home_overview.h"
#include "home/overview_me.h"
#include "http/answers.h"
#include "jobs/sync_state.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "todos/todos.h"
#include "todos/home_sections.h"

namespace {

constexpr int kPeople = 65535;
constexpr int kDevices = 16;
constexpr long kEvents = 10000000;
constexpr long kToday = 30000;
constexpr long kEarlierDays = 332;  // about 30,000 events a day before today

using bench_db::must;

std::string today_key() {
  const platform::LocalTime lt = platform::to_local(platform::wall_now());
  return fmt::format("v2-{:04}{:02}{:02}", lt.year, lt.month, lt.day);
}

// The card machines and the people both fixtures hold (no access settings).
void add_machines_and_people(db::Db& db) {
  for (int d = 1; d <= kDevices; ++d)
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d), fmt::format("卡機{}", d),
                fmt::format("門{}", d)));
  bench_db::add_people(db, kPeople);
}

bench_db::Folder& fixture() {
  // The events lean on today's date, so the kept file is one of today.
  static bench_db::Folder f = bench_db::cached("home_overview", today_key(), [](db::Db& db) {
    must(db.exec("BEGIN"));
    add_machines_and_people(db);
    // Earlier days from the oldest on, then today up to a few minutes ago; every 20th event a
    // refusal.
    const long earlier = kEvents - kToday;
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1) "
        "INSERT INTO access_events(event_time,node,func_code,event_name,user_no,card_tag,card_display,source_device,"
        "name_snapshot,device_name_snapshot,port) "
        "SELECT datetime(date('now','localtime','-{1} days'),'+'||(i/({0}/{1}))||' days',"
        "'+'||((i%({0}/{1}))*86400/({0}/{1}))||' seconds'),1,CASE WHEN i%20=0 THEN 3 ELSE 11 END,"
        "CASE WHEN i%20=0 THEN '拒絕｜卡片無效' ELSE '允許｜刷卡' END,1+i%{2},100000+1+i%{2},'1:'||printf('%05d',1+i%{2}),"
        "'127.0.0.1:'||(1+i%{3})||'@1','人員'||(1+i%{2}),'卡機'||(1+i%{3}),i FROM n",
        earlier, kEarlierDays, kPeople, kDevices)));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1) "
        "INSERT INTO access_events(event_time,node,func_code,event_name,user_no,card_tag,card_display,source_device,"
        "name_snapshot,device_name_snapshot,port) "
        "SELECT datetime(date('now','localtime'),'+'||(i*2)||' seconds'),1,11,'允許｜刷卡',1+i%{1},100000+1+i%{1},"
        "'1:'||printf('%05d',1+i%{1}),'127.0.0.1:'||(1+i%{2})||'@1','人員'||(1+i%{1}),'卡機'||(1+i%{2}),{3}+i FROM n",
        kToday, kPeople, kDevices, earlier)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

auth::AccountSession account(std::vector<std::string> permissions) {
  auth::AccountSession s;
  s.id = 1;
  s.username = "admin";
  s.role = "admin";
  s.permissions = std::move(permissions);
  return s;
}

auth::AccountSession administrator() {
  return account({"access", "attendance", "devices", "members", "payroll", "people", "remote", "system"});
}

template <class Section>
void timed(benchmark::State& state, Section section) {
  auto& f = fixture();
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    benchmark::DoNotOptimize(section(db));
  }
}

void BM_Overview(benchmark::State& state) {
  timed(state, [](db::Db& db) {
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    return http::document_text(std::move(*answer)).size();
  });
}
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The answer the first time after the program starts (first_ms: nothing is kept yet, as after a
// restart or on the first page of a day), then the pages after it. Run it alone
// (--benchmark_filter=BM_OverviewFirstAfterStart): another benchmark before it keeps what it reads.
void BM_OverviewFirstAfterStart(benchmark::State& state) {
  auto& f = fixture();
  static const double first_ms = [&] {
    const auto started = std::chrono::steady_clock::now();
    db::Db db = bench_db::open(f.path);
    if (!home::overview_api(db, administrator(), todos::home_overview_parts())) std::abort();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }();
  state.counters["first_ms"] = first_ms;
  timed(state, [](db::Db& db) {
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    return http::document_text(std::move(*answer)).size();
  });
}
BENCHMARK(BM_OverviewFirstAfterStart)->Unit(benchmark::kMillisecond);

// The answer after a setting changed between pages: one that no kept day row reads (the
// install's id, written on the first overview ever) and, for comparison, the day cutoff, which
// every kept row reads and so makes everybody's day be evaluated again.
void overview_after_setting(benchmark::State& state, std::string_view key, std::string_view a, std::string_view b) {
  auto& f = fixture();
  {
    db::Db db = bench_db::open(f.path);
    if (!home::overview_api(db, administrator(), todos::home_overview_parts())) std::abort();
  }
  bool flip = false;
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    state.PauseTiming();
    flip = !flip;
    if (!db::upsert_app_setting(db, key, flip ? a : b)) std::abort();
    state.ResumeTiming();
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    benchmark::DoNotOptimize(http::document_text(std::move(*answer)).size());
  }
}
void BM_OverviewAfterAnUnreadSettingChange(benchmark::State& state) {
  overview_after_setting(state, "update_install_id", "bench-a", "bench-b");
}
BENCHMARK(BM_OverviewAfterAnUnreadSettingChange)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_OverviewAfterADayCutoffChange(benchmark::State& state) {
  overview_after_setting(state, "attendance_day_cutoff", "04:00", "03:59");
}
BENCHMARK(BM_OverviewAfterADayCutoffChange)->Unit(benchmark::kMillisecond)->Iterations(3);

// The door side alone (counts, card machines, collection, sync and the door feed), and the
// system side alone (the day's attendance, the system blocks and the system feed).
void BM_OverviewAccessAccount(benchmark::State& state) {
  timed(state, [](db::Db& db) {
    return http::document_text(*home::overview_api(db, account({"access"}), todos::home_overview_parts())).size();
  });
}
BENCHMARK(BM_OverviewAccessAccount)->Unit(benchmark::kMillisecond);

void BM_OverviewSystemAccount(benchmark::State& state) {
  timed(state, [](db::Db& db) {
    return http::document_text(*home::overview_api(db, account({"system"}), todos::home_overview_parts())).size();
  });
}
BENCHMARK(BM_OverviewSystemAccount)->Unit(benchmark::kMillisecond);

void BM_OwnSection(benchmark::State& state) {
  timed(state, [](db::Db& db) { return home::overview_me_section(db, administrator(), todos::home_system_status).size(); });
}
BENCHMARK(BM_OwnSection)->Unit(benchmark::kMillisecond);

void BM_DevicesOverview(benchmark::State& state) {
  timed(state, [](db::Db& db) { return http::document_text(*jobs::devices_overview(db, 24)).size(); });
}
BENCHMARK(BM_DevicesOverview)->Unit(benchmark::kMillisecond);

void BM_CollectionStatus(benchmark::State& state) {
  timed(state, [](db::Db& db) { return http::document_text(*event::collection_status(db)).size(); });
}
BENCHMARK(BM_CollectionStatus)->Unit(benchmark::kMillisecond);

void BM_PeopleSyncOverview(benchmark::State& state) {
  timed(state, [](db::Db& db) { return http::document_text(*jobs::people_sync_overview(db)).size(); });
}
BENCHMARK(BM_PeopleSyncOverview)->Unit(benchmark::kMillisecond);

void BM_TodoList(benchmark::State& state) {
  timed(state, [](db::Db& db) {
    const todos::TodoScope scope = todos::todo_scope(administrator());
    auto build = todos::build_todos(db, scope);
    auto view = todos::list_todos(db, scope.access, scope.system, std::move(build.items), build.errors.empty(),
                                  platform::wall_now());
    if (!view) std::abort();
    return view->todos.size();
  });
}
BENCHMARK(BM_TodoList)->Unit(benchmark::kMillisecond);

void BM_AttendanceDay(benchmark::State& state) {
  timed(state, [](db::Db& db) {
    auto day = attendance::attendance_today(db);
    return http::document_text(
               *attendance::evaluate_attendance_days(db, day.value_or(attendance::today_text()), "", "all", 1))
        .size();
  });
}
BENCHMARK(BM_AttendanceDay)->Unit(benchmark::kMillisecond);

// As BM_Overview and BM_AttendanceDay once the day's rows are kept: what a page costs after the
// first one of the day, with no change between. Two pages before: the fixture's first page also
// stores the install's id (a setting, which counts as a change for everybody's day rows).
template <class Section>
void timed_kept(benchmark::State& state, Section section) {
  auto& f = fixture();
  for (int page = 0; page < 2; ++page) {
    db::Db db = bench_db::open(f.path);
    benchmark::DoNotOptimize(section(db));
  }
  timed(state, section);
}

void BM_OverviewKept(benchmark::State& state) {
  timed_kept(state, [](db::Db& db) {
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    return http::document_text(std::move(*answer)).size();
  });
}
BENCHMARK(BM_OverviewKept)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AttendanceDayKept(benchmark::State& state) {
  timed_kept(state, [](db::Db& db) {
    auto day = attendance::attendance_today(db);
    return http::document_text(
               *attendance::evaluate_attendance_days(db, day.value_or(attendance::today_text()), "", "all", 1))
        .size();
  });
}
BENCHMARK(BM_AttendanceDayKept)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The counts the home page shows, once the day's rows are kept.
void BM_AttendanceCountsKept(benchmark::State& state) {
  timed_kept(state, [](db::Db& db) {
    auto day = attendance::attendance_today(db);
    return http::document_text(*attendance::attendance_day_counts(db, day.value_or(attendance::today_text()))).size();
  });
}
BENCHMARK(BM_AttendanceCountsKept)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The day's attendance after one person's punch (late in the day, after the fixture's events):
// the kept rows of everybody else still serve.
void BM_AttendanceDayAfterPunch(benchmark::State& state) {
  const auto board = [](db::Db& db) {
    auto day = attendance::attendance_today(db);
    return http::document_text(
               *attendance::evaluate_attendance_days(db, day.value_or(attendance::today_text()), "", "all", 1))
        .size();
  };
  auto& f = fixture();
  {
    db::Db db = bench_db::open(f.path);
    benchmark::DoNotOptimize(board(db));
  }
  static int minute = 0;  // the function runs once per repetition; each punch is new
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    state.PauseTiming();
    must(db.run("INSERT INTO punches(user_no,date,time,source) VALUES(?1,date('now','localtime'),?2,'bench')",
                1 + minute % kPeople, fmt::format("23:{:02}:{:02}", minute / 60 % 60, minute % 60)));
    ++minute;
    state.ResumeTiming();
    benchmark::DoNotOptimize(board(db));
  }
}
BENCHMARK(BM_AttendanceDayAfterPunch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The kept overview after a change between two pages (made outside the timing): a setting,
// which every person's day row counts as a change, and one person's PIN, which the people's
// sync tally counts as a change.
void overview_after(benchmark::State& state, const char* change) {
  auto& f = fixture();
  {
    db::Db db = bench_db::open(f.path);
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    benchmark::DoNotOptimize(http::document_text(std::move(*answer)));
  }
  static int n = 0;
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    state.PauseTiming();
    must(db.run(change, ++n));
    state.ResumeTiming();
    auto answer = home::overview_api(db, administrator(), todos::home_overview_parts());
    if (!answer) std::abort();
    benchmark::DoNotOptimize(http::document_text(std::move(*answer)).size());
  }
}

void BM_OverviewAfterChangeForEverybody(benchmark::State& state) {
  overview_after(state, "INSERT OR REPLACE INTO app_settings(key,value) VALUES('bench_change',?1)");
}
BENCHMARK(BM_OverviewAfterChangeForEverybody)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OverviewAfterPersonChange(benchmark::State& state) {
  overview_after(state, "UPDATE users SET pin=?1 WHERE user_no=1");
}
BENCHMARK(BM_OverviewAfterPersonChange)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same people and card machines without events, none with access settings: the answer's
// size and to-do count for an access account (the to-do of the people to complete).
bench_db::Folder& people_fixture() {
  static bench_db::Folder f = bench_db::cached("home_people_unset", "v2", [](db::Db& db) {
    must(db.exec("BEGIN"));
    add_machines_and_people(db);
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

void BM_OverviewPeopleToComplete(benchmark::State& state) {
  auto& f = people_fixture();
  std::size_t bytes = 0, todos = 0;
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    auto answer = home::overview_api(db, account({"access"}), todos::home_overview_parts());
    if (!answer) std::abort();
    const std::string text = http::document_text(std::move(*answer));
    bytes = text.size();
    auto doc = base::json::parse(text);
    if (!doc) std::abort();
    todos = doc->find("todos")->array.size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
  state.counters["todos"] = static_cast<double>(todos);
}
BENCHMARK(BM_OverviewPeopleToComplete)->Unit(benchmark::kMillisecond)->Iterations(3);

// GET /api/sync as the people page asks it (one page of 100 people) against the whole document.
void people_sync(benchmark::State& state, std::optional<std::vector<std::uint32_t>> page) {
  auto& f = people_fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    db::Db db = bench_db::open(f.path);
    auto text = jobs::people_sync_overview(db, page);
    if (!text) std::abort();
    bytes = http::document_text(std::move(*text)).size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_PeopleSyncWhole(benchmark::State& state) { people_sync(state, std::nullopt); }
BENCHMARK(BM_PeopleSyncWhole)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeopleSyncPage(benchmark::State& state) {
  std::vector<std::uint32_t> page;
  for (std::uint32_t u = 30001; u <= 30100; ++u) page.push_back(u);
  people_sync(state, page);
}
BENCHMARK(BM_PeopleSyncPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
