// The month's punch download as the console asks for it: 1,000 people × 31 days × 4 punches
// (124,000 card-machine events), as 31 day files in one ZIP, and as the one spreadsheet file.
// Each iteration opens its own connection and runs the handler, Base64 and JSON answer included.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "api/punch_export_routes.h"
#include "bench_db.h"
#include "schema/open.h"

namespace {

// Calls the download handler directly, with no server or socket between. fixture() builds the
// database once, before the first timed iteration, and both benchmarks read it. download()
// prepares one request from the JSON body it is given, then repeats open, session, handler and
// answer check; the two benchmarks differ only in that body.
constexpr int kPeople = 1000;
constexpr int kDays = 31;
// Event i belongs to person 1 + i%1000, day (i/1000)/4 and slot (i/1000)%4. Event 5,000 is
// therefore person 1, day offset 1, slot 1: 2 January at 12:00:01, direction out, with created_at
// two seconds later.
constexpr int kPunchesADay = 4;

using bench_db::must;

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("punch_export", [](db::Db& db) {
    must(db.exec("BEGIN"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,emp_id,card_tag) SELECT i,'人員'||i,printf('E%04d',i),100000+i FROM n",
        kPeople)));
    must(db.exec("INSERT INTO person_identity(user_no,created_at) SELECT user_no,'2025-01-01 00:00:00' FROM users"));
    // The department uses the same user_no%20 rule as the events' dept_name_snapshot, so profile
    // and snapshot agree: person 45 is in 部門5 in both.
    must(db.exec("INSERT INTO legacy_user_profiles(user_no,national_id,department1_name) "
                 "SELECT user_no,printf('A%09d',user_no),'部門'||(user_no%20) FROM users"));
    // Four punches a day for everyone: 08:00, 12:00, 13:00 and 18:00, a few seconds apart per person.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}*{1}*{2}-1), "
        "t(i,usr,day,slot) AS (SELECT i, 1+i%{0}, (i/{0})/{2}, (i/{0})%{2} FROM n) "
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,source_device,"
        "name_snapshot,emp_id_snapshot,device_name_snapshot,door_name_snapshot,device_direction_snapshot,"
        "dept_name_snapshot,port) "
        "SELECT datetime('2026-01-01','+'||day||' days','+'||(CASE slot WHEN 0 THEN 8 WHEN 1 THEN 12 WHEN 2 THEN 13 "
        "ELSE 18 END)||' hours','+'||(usr%3600)||' seconds','+2 seconds'), "
        "datetime('2026-01-01','+'||day||' days','+'||(CASE slot WHEN 0 THEN 8 WHEN 1 THEN 12 WHEN 2 THEN 13 "
        "ELSE 18 END)||' hours','+'||(usr%3600)||' seconds'), 1+usr%8, 11, '允許｜刷卡', usr, 100000+usr, "
        "'127.0.0.1:'||(1+usr%8)||'@1', '人員'||usr, printf('E%04d',usr), '卡機'||(1+usr%8), '門'||(1+usr%8), "
        "CASE WHEN slot%2=0 THEN 'in' ELSE 'out' END, '部門'||(usr%20), i FROM t",
        kPeople, kDays, kPunchesADay)));
    must(db.exec("COMMIT"));
  });
  return f;
}

void download(benchmark::State& state, const std::string& body) {
  auto& f = fixture();
  api::HttpRequest req;
  req.method = "POST";
  req.target = req.path = "/api/punch-export/download";
  req.body_bytes = req.body_text = body;
  for (auto _ : state) {
    // A new context per iteration, because the connection and the session are moved into it; both
    // live until the iteration ends.
    api::RequestContext ctx;
    auto db = schema::open_db(f.path);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    ctx.db = std::move(*db);
    auth::FoundSession session;
    // The session is filled in by hand in place of a sign-in, so no login cost is measured.
    session.principal.id = 1;
    session.principal.username = "admin";
    session.principal.permissions = {"attendance"};
    ctx.session = std::move(session);
    api::RouteResult r = api::download_punch_files(req, ctx);
    // The result can hold something other than a response; get_if then gives null, which the check
    // below treats as a refusal.
    const auto* answer = std::get_if<http::HttpResponse>(&r);
    // Matches the exact text with no space after the colon, so it depends on how the JSON is
    // written out.
    if (!answer || answer->body.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("download refused");
      break;
    }
    benchmark::DoNotOptimize(answer->body.data());
  }
}

void BM_MonthOfDayFilesAsZip(benchmark::State& state) {
  download(state, R"({"from":"2026-01-01","to":"2026-01-31"})");
}

void BM_MonthAsSpreadsheetFile(benchmark::State& state) {
  download(state, R"({"from":"2026-01-01","to":"2026-01-31","format":"excel"})");
}

// Five repetitions are run, but only their aggregates, such as mean, median and standard
// deviation, are printed.
BENCHMARK(BM_MonthOfDayFilesAsZip)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthAsSpreadsheetFile)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
