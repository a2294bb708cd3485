// Access-log pages over 1,000,000 access events: the first page of the whole log, the newest page,
// today's last page as the console opens it, and one card machine on one day; and over 10,000,000
// events of a year (kept between runs, see bench_db::cached): the newest page, and the first page
// of long date ranges as the console asks for them, and of a year with a filter, a keyword or a
// column sort. And the filter bar's options at 65,535 people:
// with every person (the whole list), with their count only, answered "not modified" for the tag
// the browser holds, and the people picker's search. Each iteration opens its own connection, as
// the route does.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "bench_db.h"
#include "bench_server.h"
#include "schema/open.h"

namespace {

constexpr int kEvents = 1000000;
constexpr int kDays = 100;  // 10,000 events a day
constexpr int kDevices = 10;
constexpr int kPeople = 2000;

using bench_db::must;

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("access_log", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= kDevices; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                  "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                  fmt::format("10.0.0.{}:1621@1", d), fmt::format("10.0.0.{}:1621", d), 1, fmt::format("卡機{}", d),
                  fmt::format("門{}", d), d <= 5 ? "一樓" : "二樓", d % 2 ? "in" : "out"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,card_display) SELECT i,'人員'||i,100000+i,'1:'||printf('%05d',34464+i) FROM n",
        kPeople)));
    // Ten events a minute-ish, spread over the days and card machines; 85 % admissions, the rest
    // refusals (unknown and known cards), exit buttons and alarms.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1), "
        "t(i,day,sec,dev,code,usr) AS (SELECT i, i/({0}/{1}), (i%({0}/{1}))*8, 1+i%{2}, "
        "CASE WHEN i%20<17 THEN 11 WHEN i%20=17 THEN 3 WHEN i%20=18 THEN 16 ELSE 20 END, 1+i%{3} FROM n) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
        "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,area_snapshot,device_direction_snapshot,"
        "dept_id_snapshot,dept_name_snapshot,port) "
        "SELECT datetime('2025-01-01', '+'||day||' days', '+'||(sec+2)||' seconds'), "
        "datetime('2025-01-01', '+'||day||' days', '+'||sec||' seconds'), 1, code, "
        "CASE code WHEN 11 THEN '允許｜刷卡' WHEN 3 THEN '拒絕｜卡片無效' WHEN 16 THEN '出門｜按鈕已按下' ELSE '警報｜門被強開' END, "
        "CASE WHEN code=3 THEN 0 ELSE usr END, CASE WHEN code IN (11,3) THEN 100000+usr+(CASE WHEN code=3 AND i%40=17 THEN 5000 ELSE 0 END) ELSE 0 END, "
        "'1:'||printf('%05d',usr), '10.0.0.'||dev||':1621@1', '人員'||usr, '卡機'||dev, '門'||dev, "
        "CASE WHEN dev<=5 THEN '一樓' ELSE '二樓' END, CASE WHEN dev%2=1 THEN 'in' ELSE 'out' END, 1+usr%20, '部門'||(1+usr%20), i FROM t",
        kEvents, kDays, kDevices, kPeople)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

constexpr long kYearEvents = 10000000;
constexpr int kYearDays = 361;  // 2026-01-01 to 2026-12-27, about 27,700 events a day
constexpr int kYearPeople = 65535;
constexpr int kYearDevices = 16;

bench_db::Folder& year_fixture() {
  // v2: the day table keeps its order bounds, so no run counts the year's events again on open.
  static bench_db::Folder f = bench_db::cached("access_log_year", "v2", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= kYearDevices; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                  fmt::format("10.0.0.{}:1621@1", d), fmt::format("10.0.0.{}:1621", d), fmt::format("卡機{}", d),
                  fmt::format("門{}", d)));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,card_display) SELECT i,'人員'||i,100000+i,'1:'||printf('%05d',i%65536) FROM n",
        kYearPeople)));
    // Stored two seconds after the card machine's time; every 20th event a refusal.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1), "
        "t(i,at) AS (SELECT i, datetime('2026-01-01','+'||(i/({0}/{1}))||' days','+'||((i%({0}/{1}))*86400/({0}/{1}))||' seconds') FROM n) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
        "source_device,name_snapshot,device_name_snapshot,port) "
        "SELECT datetime(at,'+2 seconds'),at,1,CASE WHEN i%20=0 THEN 3 ELSE 11 END,"
        "CASE WHEN i%20=0 THEN '拒絕｜卡片無效' ELSE '允許｜刷卡' END,1+i%{2},100000+1+i%{2},'1:'||printf('%05d',1+i%{2}),"
        "'10.0.0.'||(1+i%{3})||':1621@1','人員'||(1+i%{2}),'卡機'||(1+i%{3}),i FROM t",
        kYearEvents, kYearDays, kYearPeople, kYearDevices)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

void page_of(benchmark::State& state, bench_db::Folder& f, const access_log::AccessLogFilter& filter,
             std::uint64_t page_no) {
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto text = access_log::access_log_page(*db, filter, page_no);
    if (!text) state.SkipWithError(text.error().display().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void page(benchmark::State& state, const access_log::AccessLogFilter& filter, std::uint64_t page_no) {
  page_of(state, fixture(), filter, page_no);
}

void BM_FirstPage(benchmark::State& state) { page(state, {}, 1); }

void BM_NewestFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.sort = "desc";
  page(state, f, 1);
}

// The console's default: today, ascending, the last page.
void BM_TodayLastPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = f.to = "2025-04-10";
  page(state, f, 1000000);
}

// One card machine, one day, as the door picker sends it.
void BM_OneDeviceOneDay(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = f.to = "2025-02-15";
  f.devices = "10.0.0.3:1621@1";
  page(state, f, 1);
}

void BM_YearNewestFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.sort = "desc";
  page_of(state, year_fixture(), f, 1);
}

// A range mode's first page: ascending, page 1.
void BM_YearLongRangeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-01-01";
  f.to = "2026-12-27";
  page_of(state, year_fixture(), f, 1);
}

// A range that starts a quarter into the log: the older events lie before it.
void BM_YearLaterRangeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-04-01";
  f.to = "2026-12-27";
  page_of(state, year_fixture(), f, 1);
}

// The console's default on the year's events: one day (the last whole one), ascending, the last page.
void BM_YearTodayLastPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = f.to = "2026-12-27";
  page_of(state, year_fixture(), f, 1000000);
}

// A range that ends before today, in both directions: the newer events lie after it.
void BM_YearEarlierRangeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-04-01";
  f.to = "2026-06-30";
  page_of(state, year_fixture(), f, 1);
}

void BM_YearEarlierRangeNewestPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-04-01";
  f.to = "2026-06-30";
  f.sort = "desc";
  page_of(state, year_fixture(), f, 1);
}

// The first page over the whole year with anything but dates: the refusals, a keyword (a name
// that ten people's names hold), and one month in time order, each with its total.
void BM_YearDenyFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-01-01";
  f.to = "2026-12-27";
  f.result = "deny";
  page_of(state, year_fixture(), f, 1);
}

void BM_YearKeywordFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-01-01";
  f.to = "2026-12-27";
  f.q = "人員4321";
  page_of(state, year_fixture(), f, 1);
}

void BM_YearMonthByTimeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = "2026-03-01";
  f.to = "2026-03-31";
  f.order = "time";
  page_of(state, year_fixture(), f, 1);
}

// The console's own requests over HTTP on the year's events, each on a connection of its own, as
// a signed-in clerk of the access module sends them; the answer carries the total.
void year_over_http(benchmark::State& state, std::string_view target) {
  static const std::string cookie = [] {
    db::Db db = bench_db::open(year_fixture().path);
    return bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "access").cookie);
  }();
  static const std::uint16_t port = bench_server::serve(year_fixture().path);
  bench_server::check(port != 0, "no listener");
  bench_server::each_ok(state, port, bench_server::get(port, target, cookie));
}

// 2026-01-01 to today, ascending, the first page.
void BM_YearLongRangeFirstPageOverHttp(benchmark::State& state) {
  year_over_http(state, "/api/access/log?from=2026-01-01&to=2026-12-28&sort=asc&order=seq&page=1");
}

void BM_YearLaterRangeFirstPageOverHttp(benchmark::State& state) {
  year_over_http(state, "/api/access/log?from=2026-04-01&to=2026-12-28&sort=asc&order=seq&page=1");
}

void BM_YearNewestFirstPageOverHttp(benchmark::State& state) {
  year_over_http(state, "/api/access/log?from=2026-01-01&to=2026-12-28&sort=desc&order=seq&page=1");
}

constexpr int kLargeSitePeople = 65535;

const std::string& options_database() {
  static const std::string path = bench_db::cached("log_options_65535", "v1", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= 20; ++d) must(db.run("INSERT INTO hr_departments(id,name) VALUES(?1,?2)", d, fmt::format("部門{}", d)));
    for (int d = 1; d <= 16; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                  fmt::format("10.0.0.{}:1621@1", d), fmt::format("10.0.0.{}:1621", d), fmt::format("卡機{}", d),
                  fmt::format("門{}", d)));
    bench_db::add_people(db, kLargeSitePeople);
    must(db.exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                 "SELECT id,1+user_no%20,'2024-01-01' FROM person_identity"));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  }).path;
  return path;
}

template <class Read>
void options_read(benchmark::State& state, Read read) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    db::Db db = bench_db::open(options_database());
    bytes = read(db);
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_OptionsEveryPerson(benchmark::State& state) {
  options_read(state, [](db::Db& db) { return access_log::access_log_options(db, false, std::nullopt)->size(); });
}

void BM_OptionsCountedPeople(benchmark::State& state) {
  options_read(state, [](db::Db& db) {
    return access_log::access_log_options_answer(db, false, std::nullopt, access_log::OptionsPeople::counted,
                                                 [](std::string_view) { return false; })
        ->body->size();
  });
}

void BM_OptionsNotModified(benchmark::State& state) {
  const std::string tag = [] {
    db::Db db = bench_db::open(options_database());
    return access_log::access_log_options_answer(db, false, std::nullopt, access_log::OptionsPeople::listed,
                                                 [](std::string_view) { return false; })
        ->tag;
  }();
  options_read(state, [&](db::Db& db) {
    auto answer = access_log::access_log_options_answer(db, false, std::nullopt, access_log::OptionsPeople::listed,
                                                        [&](std::string_view held) { return held == tag; });
    if (!answer || answer->body) std::abort();
    return std::size_t{0};
  });
}

void BM_PeoplePickerSearch(benchmark::State& state) {
  options_read(state, [](db::Db& db) { return access_log::search_access_log_people(db, "人員123", 0, false, std::nullopt)->size(); });
}

BENCHMARK(BM_OptionsEveryPerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptionsCountedPeople)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptionsNotModified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeoplePickerSearch)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FirstPage)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestFirstPage)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TodayLastPage)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDeviceOneDay)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearNewestFirstPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearLongRangeFirstPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearLaterRangeFirstPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearTodayLastPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearEarlierRangeFirstPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearEarlierRangeNewestPage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearDenyFirstPage)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearKeywordFirstPage)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearMonthByTimeFirstPage)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearLongRangeFirstPageOverHttp)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearLaterRangeFirstPageOverHttp)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearNewestFirstPageOverHttp)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
