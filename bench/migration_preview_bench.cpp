// The preview of a large takeover: 100,000 history events in 100 daily files (half of them
// already among 1,000,000 stored events), 100,000 punches in 100 daily punch files and a user file
// of 5,000 people. Then the whole import of the same sources once (both backups included), with
// the growth of the write-ahead log it leaves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "legacy/history_records.h"
#include "legacy_migration/legacy_apply.h"
#include "legacy_migration/legacy_plan.h"
#include "legacy_migration/legacy_preview.h"
#include "protocol/events.h"

namespace {

namespace fs = std::filesystem;

// Builds one set of older files and a matching filled database, then times the preview and the
// whole import on them. Both benchmarks share the same folder through a function-local static. The
// preview is registered first and so runs before the import changes the database. The same event
// generator feeds the files and the stored rows, which is what makes half of the file events count
// as already present.
constexpr int kDays = 100;
constexpr std::size_t kPerDay = 1000;
constexpr std::size_t kPeople = 5000;
// The total, including the 50,000 events that are also in the daily files; the fill adds 950,000
// older ones to reach it.
constexpr std::size_t kStored = 1000000;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Low byte first, into a string that must already be long enough.
void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::chrono::year_month_day day_of(int d) {
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::days(d));
}

// Apart from the date, the event depends on j alone, so calling it twice with the same arguments
// gives the same event, and another day's event can be made by replacing only the date.
legacy::HistoryEvent history_event(int d, std::size_t j) {
  const auto day = day_of(d);
  legacy::HistoryEvent e;
  e.node = static_cast<std::uint8_t>(1 + j % 200);
  // Every j divisible by 4 is even, so all events with code 3 are among those stored already; the
  // odd ones, found only in the files, all have code 11.
  e.func_code = j % 4 == 0 ? 3 : 11;
  e.year = static_cast<int>(day.year());
  e.month = static_cast<std::uint8_t>(static_cast<unsigned>(day.month()));
  e.day = static_cast<std::uint8_t>(static_cast<unsigned>(day.day()));
  // With j up to 999 the times run from 06:00:00 to 06:16:39, one per second, so no two events of
  // a day share a time.
  e.hour = static_cast<std::uint8_t>(6 + j / 3600);
  e.minute = static_cast<std::uint8_t>(j / 60 % 60);
  e.second = static_cast<std::uint8_t>(j % 60);
  e.port = 1;
  e.user_no = static_cast<std::uint16_t>(1 + j % kPeople);
  e.card = static_cast<std::uint32_t>(100000 + j);
  return e;
}

// The event as the collection stores it: the same fields the existence check compares.
void store_event(db::Stmt& st, const legacy::HistoryEvent& e, std::string_view source) {
  const std::string time = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", e.year, e.month, e.day, e.hour, e.minute,
                                       e.second);
  // The order must follow the placeholders ?1 to ?7 of the insert prepared in the fixture.
  bench_db::must(st.bind_all(static_cast<unsigned>(e.node), time, static_cast<unsigned>(e.func_code),
                             static_cast<unsigned>(e.user_no), e.card, static_cast<unsigned>(e.port), source));
  bench_db::must(st.step());
  // SQLite takes new bindings for a statement that was stepped only after a reset.
  bench_db::must(st.reset());
}

const bench_db::Folder& installation() {
  static const bench_db::Folder folder = bench_db::filled("migration_preview", [](db::Db& db, const bench_db::Folder& f) {
    const fs::path client = f.dir / "701Client";
    const fs::path server = f.dir / "701Server";
    fs::create_directories(client);
    fs::create_directories(server);

    // One record more than there are people, because position 0 is left zero and people start at
    // 1.
    std::string usr(576 * (kPeople + 1), '\0');
    for (std::size_t n = 1; n <= kPeople; ++n) {
      const std::u16string name = u"員工" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
      for (std::size_t k = 0; k < name.size(); ++k) put_u16(usr, 576 * n + 56 + 2 * k, name[k]);
      put_u16(usr, 576 * n + 2, static_cast<std::uint16_t>(n));
    }
    write(client / "Default.usr", usr);

    // A single transaction and a single prepared statement serve the whole million rows; a commit
    // per row would make the fill far slower.
    auto tx = db::Tx::immediate(db);
    bench_db::must(tx);
    auto st = db.prepare(
        "INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,port,source_device) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7)");
    bench_db::must(st);
    std::size_t stored = 0;
    for (int d = 0; d < kDays; ++d) {
      const auto day = day_of(d);
      std::string msg;
      for (std::size_t j = 0; j < kPerDay; ++j) {
        const legacy::HistoryEvent e = history_event(d, j);
        const auto bytes = legacy::encode_history_record(e);
        msg.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (j % 2 == 0) {  // half of them collected already
          // The same event that went into the file, so its row agrees with the record in all the
          // fields bound here.
          store_event(*st, e, "127.0.0.1:1@1");
          ++stored;
        }
      }
      write(server / fmt::format("{:04}{:02}{:02}.msg", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                                 static_cast<unsigned>(day.day())),
            msg);
      std::string dut(48 * (kPerDay + 1), '\0');
      // Values run from 420 to 539 and repeat every 120 positions; n = 120 gives 420 again.
      // Position 0 stays zero here too.
      for (std::size_t n = 1; n <= kPerDay; ++n) put_u16(dut, 48 * n + 28, static_cast<std::uint16_t>(420 + n % 120));
      write(server / fmt::format("{:04}{:02}{:02}.dut", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                                 static_cast<unsigned>(day.day())),
            dut);
    }
    // The older history of the site, before the files' days.
    for (std::size_t k = 0; stored < kStored; ++k, ++stored) {
      legacy::HistoryEvent e = history_event(0, k % kPerDay);
      // Counts back from 31 December 2023, 1,000 events a day: k = 0 to 999 fall on that day, k =
      // 1000 starts 30 December. The 950,000 events cover 950 days, none of which meets a day of
      // the files.
      const std::chrono::year_month_day day(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) -
                                            std::chrono::days(1 + k / kPerDay));
      e.year = static_cast<int>(day.year());
      e.month = static_cast<std::uint8_t>(static_cast<unsigned>(day.month()));
      e.day = static_cast<std::uint8_t>(static_cast<unsigned>(day.day()));
      store_event(*st, e, "127.0.0.1:1@1");
    }
    // The commit has to come before the checkpoint below, which SQLite refuses inside an open
    // write transaction. ANALYZE gives the query planner statistics on the filled tables.
    bench_db::must(tx->commit());
    bench_db::must(db.exec("ANALYZE"));
    bench_db::must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  });
  return folder;
}

legacy_migration::LegacyScanRequest request_of(const bench_db::Folder& f) {
  legacy_migration::LegacyScanRequest r;
  r.client_dir = (f.dir / "701Client").string();
  r.server_dir = (f.dir / "701Server").string();
  r.users_override = std::nullopt;
  return r;
}

// Answers every number with no connection, so no area data enters the plans.
const legacy::AreaConnectionReader kNoAreas = [](std::uint8_t) { return std::nullopt; };

void BM_InstallPreview(benchmark::State& state) {
  const bench_db::Folder& f = installation();
  db::Db db = bench_db::open(f.path);
  // Replacing lets both benchmarks set the key in the shared database without a conflict.
  bench_db::must(db.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','16000')"));
  const auto request = request_of(f);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = legacy_migration::legacy_install_preview(db, request, false, kNoAreas);
    if (!doc) state.SkipWithError(doc.error().text.c_str());
    // The document is serialised only once, after the first success, so that this cost falls into
    // one round and not into all of them.
    if (bytes == 0 && doc) bytes = base::json::dump(doc->body).size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_InstallPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

// Gives 0 when the size cannot be read, for instance when no log file exists, instead of throwing.
std::uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

void BM_WholeImport(benchmark::State& state) {
  const bench_db::Folder& f = installation();
  const auto request = request_of(f);
  std::uintmax_t wal_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::Db db = bench_db::open(f.path);
    bench_db::must(db.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','16000')"));
    // Built untimed, only for its fingerprint, which the import below is given. If it fails, the
    // fingerprint stays empty.
    auto plan = legacy_migration::build_legacy_import_plan(db, request, false, kNoAreas);
    if (!plan) state.SkipWithError(plan.error().text.c_str());
    const std::string fingerprint = plan ? plan->fingerprint : std::string();
    // Empties the log, so that the growth measured afterwards belongs to the import and not to the
    // setup.
    bench_db::must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    const std::uintmax_t wal_before = file_size(f.path + "-wal");
    state.ResumeTiming();
    auto done = legacy_migration::switchover_whole_import(db, request, fingerprint, false, std::nullopt, kNoAreas);
    if (!done) state.SkipWithError(done.error().text.c_str());
    // The sizes are unsigned, so the smaller value is subtracted to keep a shrunken log from
    // wrapping round: 10 before and 4 after gives 4 - 4 = 0. It must be read while db is still
    // open, since SQLite normally removes the log when the last connection closes.
    wal_growth = file_size(f.path + "-wal") - std::min(wal_before, file_size(f.path + "-wal"));
  }
  state.counters["wal_growth_MiB"] = static_cast<double>(wal_growth) / (1024.0 * 1024.0);
}
// One round only: the import changes the shared database, and a second would meet events it had
// already stored.
BENCHMARK(BM_WholeImport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
