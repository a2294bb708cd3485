// Access-log pages over 1,000,000 access events: the first page of the whole log, the newest page,
// today's last page as the console opens it, and one card machine on one day; and over 10,000,000
// events of a year (kept between runs, see bench_db::cached): the newest page, the first page of
// long date ranges as the console asks for them, and the first page and a page deep inside of the
// year under each filter, keyword and column sort of the console. And the filter bar's options at
// 65,535 people: with every person (the whole list), with their count only, answered "not
// modified" for the tag the browser holds, and the people picker's search. Each iteration opens
// its own connection, as the route does. The card machines sit on closed loopback ports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "bench_db.h"
#include "bench_server.h"
#include "http/answers.h"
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
                  fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d), 1, fmt::format("卡機{}", d),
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
        "'1:'||printf('%05d',usr), '127.0.0.1:'||dev||'@1', '人員'||usr, '卡機'||dev, '門'||dev, "
        "CASE WHEN dev<=5 THEN '一樓' ELSE '二樓' END, CASE WHEN dev%2=1 THEN 'in' ELSE 'out' END, 1+usr%20, '部門'||(1+usr%20), i FROM t",
        kEvents, kDays, kDevices, kPeople)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

// ORVI_BENCH_YEAR_EVENTS sets another count, for a machine without room for ten million (the
// fixture is kept under a name of its own then); the count of events the log reads one by one
// before it walks instead is scaled with it, so each filter takes the way it takes at ten million.
long year_events() {
  static const long n = [] {
    const char* env = std::getenv("ORVI_BENCH_YEAR_EVENTS");
    const long v = env && *env ? std::atol(env) : 0;
    return v > 0 ? v : 10000000L;
  }();
  return n;
}
constexpr int kYearDays = 361;  // 2026-01-01 to 2026-12-27, about 27,700 events a day
constexpr int kYearPeople = 65535;
constexpr int kYearDevices = 16;
constexpr int kYearDepartments = 20;

bench_db::Folder& year_fixture() {
  // v3: card machines on closed loopback ports; departments, doors, areas and directions on the
  // events, exit buttons, alarms, refusals traced to a missing door right and remote door commands.
  // v4: the events' summary, dictionaries and sort indexes beside them.
  // v5: the card dictionary with the positions, the narrow card index, no door index.
  // v6: the groups, holders and keys in their place.
  // v7: the keys in holder order a table of their own.
  static const std::string name =
      year_events() == 10000000L ? std::string("access_log_year") : fmt::format("access_log_year_{}", year_events());
  static bench_db::Folder f = bench_db::cached(name, "v7", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= kYearDevices; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                  "VALUES(?1,?2,1,?3,?4,?5,?6)",
                  fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d), fmt::format("卡機{}", d),
                  fmt::format("門{}", d), d <= kYearDevices / 2 ? "一樓" : "二樓", d % 2 ? "in" : "out"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,card_display) SELECT i,'人員'||i,100000+i,'1:'||printf('%05d',i%65536) FROM n",
        kYearPeople)));
    // Stored two seconds after the card machine's time. Every 20th event a refusal of a valid card
    // (one in a thousand of them traced to a missing door right), every 50th the exit button, every
    // 1000th an alarm; the rest admissions.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1), "
        "t(i,at,usr,dev,code) AS (SELECT i, datetime('2026-01-01','+'||(i/({0}/{1}))||' days',"
        "'+'||((i%({0}/{1}))*86400/({0}/{1}))||' seconds'), 1+i%{2}, 1+i%{3}, "
        "CASE WHEN i%20=0 THEN 3 WHEN i%50=7 THEN 16 WHEN i%1000=13 THEN 20 ELSE 11 END FROM n) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
        "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,area_snapshot,device_direction_snapshot,"
        "dept_id_snapshot,dept_name_snapshot,deny_reason_snapshot,port) "
        "SELECT datetime(at,'+2 seconds'),at,1,code,"
        "CASE code WHEN 3 THEN '拒絕｜卡片無效' WHEN 16 THEN '出門｜按鈕已按下' WHEN 20 THEN '警報｜門被強開' ELSE '允許｜刷卡' END,"
        "CASE WHEN code=16 THEN 0 ELSE usr END,CASE WHEN code=16 THEN 0 ELSE 100000+usr END,'1:'||printf('%05d',usr),"
        "'127.0.0.1:'||dev||'@1','人員'||usr,'卡機'||dev,'門'||dev,CASE WHEN dev<={3}/2 THEN '一樓' ELSE '二樓' END,"
        "CASE WHEN dev%2=1 THEN 'in' ELSE 'out' END,1+usr%{4},'部門'||(1+usr%{4}),"
        "CASE WHEN code=3 AND i%20000=0 THEN 'no_door' END,i FROM t",
        year_events(), kYearDays, kYearPeople, kYearDevices, kYearDepartments)));
    // Two remote door commands a day.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2*{0}-1) "
        "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,device_node_snapshot,"
        "state,created_at,door_name_snapshot,area_snapshot,direction_snapshot) "
        "SELECT '127.0.0.1:'||(1+i%{1})||'@1',1,'1',1,'admin','卡機'||(1+i%{1}),1,'confirmed',"
        "datetime('2026-01-01','+'||(i/2)||' days','+'||(9+8*(i%2))||' hours'),'門'||(1+i%{1}),"
        "CASE WHEN 1+i%{1}<={1}/2 THEN '一樓' ELSE '二樓' END,CASE WHEN i%2=0 THEN 'in' ELSE 'out' END FROM n",
        kYearDays, kYearDevices)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  // Opened once before any benchmark, so that what the schema makes at open for a file kept by an
  // older build is timed here and not in the first benchmark's first page; and its write-ahead log
  // emptied, or every later open reads what that made back from the log.
  static const bool opened = [] {
    const auto start = std::chrono::steady_clock::now();
    {
      db::Db db = bench_db::open(f.path);
      must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print(stderr, "access_log_year: first open {:.1f} s\n", took.count());
    return true;
  }();
  (void)opened;
  return f;
}

// With ORVI_ACCESS_LOG_ANSWERS set to a file, each benchmark's answer is appended to it once, as
// "<benchmark name>\t<answer>", so two builds' answers can be compared line by line.
void keep_answer(std::string_view name, const std::string& answer) {
  static std::set<std::string, std::less<>> kept;
  const char* path = std::getenv("ORVI_ACCESS_LOG_ANSWERS");
  if (!path || !*path || !kept.emplace(name).second) return;
  std::ofstream out(path, std::ios::app);
  out << name << '\t' << answer << '\n';
}

// `name` is the benchmark's, the calling function's by default.
void page_of(benchmark::State& state, bench_db::Folder& f, const access_log::AccessLogFilter& filter,
             std::uint64_t page_no, std::string_view name = __builtin_FUNCTION()) {
  std::string answer;
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto text = access_log::access_log_page(*db, filter, page_no);
    if (!text) {
      state.SkipWithError(text.error().display().c_str());
      break;
    }
    answer = http::document_text(std::move(*text));
    benchmark::DoNotOptimize(answer);
  }
  keep_answer(name, answer);
}

void page(benchmark::State& state, const access_log::AccessLogFilter& filter, std::uint64_t page_no,
          std::string_view name = __builtin_FUNCTION()) {
  page_of(state, fixture(), filter, page_no, name);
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
  f.from = f.to = base::parse_iso_date("2025-04-10");
  page(state, f, 1000000);
}

// One card machine, one day, as the door picker sends it.
void BM_OneDeviceOneDay(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = f.to = base::parse_iso_date("2025-02-15");
  f.devices = "127.0.0.1:3@1";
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
  f.from = base::parse_iso_date("2026-01-01");
  f.to = base::parse_iso_date("2026-12-27");
  page_of(state, year_fixture(), f, 1);
}

// A range that starts a quarter into the log: the older events lie before it.
void BM_YearLaterRangeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-04-01");
  f.to = base::parse_iso_date("2026-12-27");
  page_of(state, year_fixture(), f, 1);
}

// The console's default on the year's events: one day (the last whole one), ascending, the last page.
void BM_YearTodayLastPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = f.to = base::parse_iso_date("2026-12-27");
  page_of(state, year_fixture(), f, 1000000);
}

// A range that ends before today, in both directions: the newer events lie after it.
void BM_YearEarlierRangeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-04-01");
  f.to = base::parse_iso_date("2026-06-30");
  page_of(state, year_fixture(), f, 1);
}

void BM_YearEarlierRangeNewestPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-04-01");
  f.to = base::parse_iso_date("2026-06-30");
  f.sort = "desc";
  page_of(state, year_fixture(), f, 1);
}

// The first page over the whole year with anything but dates: the refusals, a keyword (a name
// that ten people's names hold), and one month in time order, each with its total.
void BM_YearDenyFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-01-01");
  f.to = base::parse_iso_date("2026-12-27");
  f.result = "deny";
  page_of(state, year_fixture(), f, 1);
}

void BM_YearKeywordFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-01-01");
  f.to = base::parse_iso_date("2026-12-27");
  f.q = "人員4321";
  page_of(state, year_fixture(), f, 1);
}

void BM_YearMonthByTimeFirstPage(benchmark::State& state) {
  access_log::AccessLogFilter f;
  f.from = base::parse_iso_date("2026-03-01");
  f.to = base::parse_iso_date("2026-03-31");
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

// The first page and a page deep inside (two fifths into the pages) of the whole year under one
// filter, keyword or column sort each, as the console asks for them; each with its total.
struct YearCase {
  const char* name;
  access_log::AccessLogFilter filter;
};

access_log::AccessLogFilter year(access_log::AccessLogFilter f) {
  f.from = base::parse_iso_date("2026-01-01");
  f.to = base::parse_iso_date("2026-12-27");
  return f;
}

// A comma list as the query string sends it.
access_log::NumberList listed(std::string_view text) { return access_log::read_number_list(text); }

const YearCase kYearCases[] = {
    {"Plain", year({})},
    {"PlainNewest", year({.sort = "desc"})},
    {"Refused", year({.result = "deny"})},
    {"Admitted", year({.result = "allow"})},
    {"OneDoor", year({.devices = "127.0.0.1:3@1"})},
    {"EntriesOnly", year({.direction = "in"})},
    {"WithoutSwipes", year({.exclude = "pass"})},
    {"KeywordName", year({.q = "人員4321"})},
    {"KeywordCard", year({.q = "1:04321"})},
    {"KeywordDoor", year({.q = "門12"})},
    {"KeywordEvent", year({.q = "警報"})},
    {"KeywordDepartment", year({.q = "部門7"})},
    {"KeywordNothing", year({.q = "查無此人"})},
    {"OnePerson", year({.users = listed("4321")})},
    {"OneDepartment", year({.depts = listed("7")})},
    {"PositionRange", year({.user_from = 30001, .user_to = 40000})},
    {"ByName", year({.order = "name"})},
    {"ByNameNewest", year({.sort = "desc", .order = "name"})},
    {"ByDoor", year({.order = "door"})},
    {"ByDoorNewest", year({.sort = "desc", .order = "door"})},
    {"ByPosition", year({.order = "user_no"})},
    {"ByPositionNewest", year({.sort = "desc", .order = "user_no"})},
    {"ByTimeNewest", year({.sort = "desc", .order = "time"})},
    {"RefusedByName", year({.result = "deny", .order = "name"})},
    // Filters together, as the filter bar combines them.
    {"RefusedOneDepartment", year({.result = "deny", .depts = listed("7")})},
    {"RefusedKeywordDoor", year({.q = "門3", .result = "deny"})},
    {"RefusedOneDoor", year({.devices = "127.0.0.1:3@1", .result = "deny"})},
    {"OneDoorOneDepartment", year({.devices = "127.0.0.1:3@1", .depts = listed("7")})},
    {"AdmittedOnePerson", year({.result = "allow", .users = listed("4321")})},
    {"EntriesKeywordName", year({.q = "人員12", .direction = "in"})},
    {"KeywordDoorOneDepartment", year({.q = "門12", .depts = listed("7")})},
    {"WithoutSwipesTwoDepartments", year({.exclude = "pass", .depts = listed("3,7")})},
    {"RefusedPositionRange", year({.result = "deny", .user_from = 100, .user_to = 5000})},
    {"KeywordDepartmentNewest", year({.q = "部門7", .sort = "desc"})},
    {"OneDoorByName", year({.devices = "127.0.0.1:3@1", .order = "name"})},
    {"OneDepartmentByTimeNewest", year({.sort = "desc", .order = "time", .depts = listed("7")})},
    {"KeywordNameByDoor", year({.q = "人員12", .order = "door"})},
    {"OneDepartmentByPosition", year({.order = "user_no", .depts = listed("7")})},
    {"EntriesByPositionNewest", year({.direction = "in", .sort = "desc", .order = "user_no"})},
};

// The page two fifths into the answer's pages.
std::uint64_t deep_page(const access_log::AccessLogFilter& filter) {
  db::Db db = bench_db::open(year_fixture().path);
  auto total = access_log::count_access_log(db, filter);
  bench_db::must(total);
  const std::int64_t pages = std::max<std::int64_t>(1, (*total + access_log::kPageSize - 1) / access_log::kPageSize);
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, pages * 2 / 5));
}

const bool kYearCasesRegistered = [] {
  for (const YearCase& c : kYearCases) {
    const std::string first = fmt::format("BM_Year{}FirstPage", c.name);
    const std::string deep = fmt::format("BM_Year{}DeepPage", c.name);
    benchmark::RegisterBenchmark(first.c_str(), [&c, first](benchmark::State& state) {
      page_of(state, year_fixture(), c.filter, 1, first);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(deep.c_str(), [&c, deep](benchmark::State& state) {
      static std::map<const YearCase*, std::uint64_t> pages;
      if (!pages.contains(&c)) pages[&c] = deep_page(c.filter);
      page_of(state, year_fixture(), c.filter, pages[&c], deep);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

constexpr int kLargeSitePeople = 65535;

const std::string& options_database() {
  static const std::string path = bench_db::cached("log_options_65535", "v2", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= 20; ++d) must(db.run("INSERT INTO hr_departments(id,name) VALUES(?1,?2)", d, fmt::format("部門{}", d)));
    for (int d = 1; d <= 16; ++d)
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                  fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d), fmt::format("卡機{}", d),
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
  options_read(state, [](db::Db& db) {
    return http::document_text(*access_log::access_log_options(db, false, std::nullopt)).size();
  });
}

void BM_OptionsCountedPeople(benchmark::State& state) {
  options_read(state, [](db::Db& db) {
    return http::document_text(*access_log::access_log_options_answer(db, false, std::nullopt,
                                                                      access_log::OptionsPeople::counted,
                                                                      [](std::string_view) { return false; })
                                    ->body)
        .size();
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
  options_read(state, [](db::Db& db) {
    return http::document_text(*access_log::search_access_log_people(db, "人員123", 0, false, std::nullopt)).size();
  });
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
