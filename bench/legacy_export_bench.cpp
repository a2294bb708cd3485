// The export back to the older software as the console downloads it: 10,000 people and 120,000
// events over the 366 days of a leap year, built, packed as a ZIP archive and put in Base64.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "bench_db.h"
#include "http/answers.h"
#include "legacy_migration/legacy_export.h"

namespace {

// Times one full export download against a database that is filled once and then shared by all
// rounds. The fill happens in a function-local static that is reached before the timed loop, so
// only building the package, packing it and turning it into text are measured. The fill and the
// request have to agree: the loop compares the exported event count with the number inserted and
// gives up on a difference.
constexpr int kPeople = 10000;
constexpr int kEvents = 120000;
// Added to 1 January 2024, day offsets 0 to 365 end exactly on 31 December, the last day the
// request asks for.
constexpr int kDays = 366;
// The card machine sits on a closed loopback port, so that a served copy dials nothing.
constexpr const char* kDeviceKey = "127.0.0.1:1@5";

db::Db& database() {
  static db::Db db = [] {
    const auto folder = bench_db::fresh_folder("legacy_export");
    db::Db db = bench_db::open(folder.path);
    // One transaction holds all of the roughly 140,000 inserts; without it SQLite would commit
    // each row by itself.
    bench_db::must(db.exec("BEGIN"));
    bench_db::must(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM "
                          "access_groups WHERE builtin=?2)",
                          access_rights::kAllGroupName, access_rights::kAllGroupBuiltin));
    bench_db::must(db.run("INSERT INTO access_groups(name) VALUES('正門組')"));
    // Must be read before the next insert, which would replace the value.
    const std::int64_t group = db.last_insert_rowid();
    bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) "
                          "VALUES(?1,'127.0.0.1:1',5,'大門','E')",
                          kDeviceKey));
    bench_db::must(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535)", group,
                          kDeviceKey));
    for (int u = 1; u <= kPeople; ++u) {
      bench_db::must(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,pin,alias) VALUES(?1,?2,?3,?4,?5,'')", u,
                            fmt::format("員工{}", u), fmt::format("E{:05}", u), 100000 + u, u % 9000));
      bench_db::must(db.run("INSERT INTO user_access(user_no,mode,zone,group_id,expire_enable,expire_y,expire_m,expire_d) "
                            "VALUES(?1,1,1,?2,1,27,12,31)",
                            u, group));
    }
    const auto first = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    for (int i = 0; i < kEvents; ++i) {
      // Consecutive events go to consecutive days, so each day gets 327 or 328. Within a day they
      // lie 37 seconds apart from 06:00:00: i = 732 is the third event of 1 January, at 06:01:14.
      // The last step, 327, gives 09:21:39, so no two events of a day share a time.
      const auto day = first + std::chrono::days{i % kDays};
      const int second_of_day = 6 * 3600 + (i / kDays) * 37 % (14 * 3600);
      const std::string when = fmt::format("{} {:02}:{:02}:{:02}", base::format_date(base::Date{day}),
                                           second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
      const int user = i % kPeople + 1;
      bench_db::must(db.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,port,source_device) "
                            "VALUES(5,?1,?2,?3,?4,1,?5)",
                            when, i % 10 == 0 ? 16 : 11, user, 100000 + user, kDeviceKey));
    }
    bench_db::must(db.exec("COMMIT"));
    return db;
  }();
  return db;
}

void export_download(benchmark::State& state) {
  db::Db& db = database();
  const legacy_migration::ExportRequest request{base::Date{std::chrono::year{2024} / 1 / 1},
                                                base::Date{std::chrono::year{2024} / 12 / 31}, 2024};
  for (auto _ : state) {
    auto package = legacy_migration::legacy_events_transfer(db, request.from, request.to, request.year);
    if (!package || package->events != kEvents) {
      // SkipWithError does not leave the loop by itself, and an empty package must not reach the
      // packing below.
      state.SkipWithError(package ? "events missing" : package.error().text.c_str());
      break;
    }
    auto download = legacy_migration::export_download(*package, request);
    if (!download) state.SkipWithError("packing failed");
    else benchmark::DoNotOptimize(http::document_text(std::move(download->body)));
  }
}

BENCHMARK(export_download)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
