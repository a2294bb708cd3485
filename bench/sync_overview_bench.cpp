// GET /api/sync's document over 16,000 people and 20 card machines: every person's record built
// anew on each call, a quarter of them with a verified upload on every card machine. Then the sync
// page's reads at 65,535 people on 16 card machines, nobody synced (everybody's record refused,
// or everybody still to be written): the whole document as the page read it before, and the
// page of 100 people with the counts per card machine it reads now, the first time after a
// change of the sync state and kept.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "bench_db.h"
#include "bench_sync_site.h"
#include "devices/device_records.h"
#include "http/answers.h"
#include "jobs/item_fingerprint.h"
#include "jobs/sync_state.h"
#include "people/device_user_record.h"

namespace {

constexpr int kPeople = 16000;
constexpr int kDevices = 20;

db::Db& fixture() {
  static db::Db db = [] {
    auto folder = bench_db::filled("sync_overview", [](db::Db& db) {
      bench_db::must(db.exec("BEGIN"));
      bench_db::must(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM "
                            "access_groups WHERE builtin=?2)", access_rights::kAllGroupName,
                            access_rights::kAllGroupBuiltin));
      for (int d = 1; d <= kDevices; ++d) {
        const std::string endpoint = fmt::format("10.0.{}.{}:4001", d / 250, d % 250);
        bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,'E')",
                              devices::format_device_key(endpoint, 1), endpoint, fmt::format("門{}", d)));
      }
      for (int u = 1; u <= kPeople; ++u) {
        bench_db::must(db.run("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
                              "VALUES(?1,?2,?3,?4,0,'active')",
                              u, fmt::format("人員{}", u), 100000 + u, std::to_string(100000 + u)));
        bench_db::must(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u));
        bench_db::must(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT ?1,1,0,id FROM access_groups "
                              "WHERE builtin=?2",
                              u, access_rights::kAllGroupBuiltin));
      }
      auto active = devices::list_active_devices(db);
      bench_db::must(active);
      for (int u = 1; u <= kPeople; u += 4) {
        auto plan = people::build_device_user_record(db, *active, static_cast<std::uint32_t>(u));
        if (!plan) continue;
        for (const auto& e : plan->entries)
          bench_db::must(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,"
                                "state,person_id,fingerprint) SELECT ?1,?2,?3,1,1,'verified',id,?4 FROM person_identity "
                                "WHERE user_no=?2 AND retired_at IS NULL",
                                devices::format_device_key(e.address, e.node), u, plan->fingerprint,
                                jobs::apply_item_fingerprint(*plan, e)));
      }
      bench_db::must(db.exec("COMMIT"));
      bench_db::must(db.exec("ANALYZE"));
    });
    return bench_db::open(folder.path);
  }();
  return db;
}

void BM_PeopleSyncOverview(benchmark::State& state) {
  db::Db& db = fixture();
  for (auto _ : state) {
    auto text = jobs::people_sync_overview(db);
    if (!text) state.SkipWithError("overview failed");
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_PeopleSyncOverview)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The stamp the sync state's triggers move, moved by hand: what a change of anybody's does.
void change_sync_state(db::Db& db) { bench_db::must(db.exec("UPDATE person_sync_watch SET stamp=stamp+1 WHERE id=1")); }

void large_whole_document(benchmark::State& state, bool access) {
  db::Db db = bench_db::open(bench_sync_site::large_site(access));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = jobs::people_sync_overview(db);
    if (!text) {
      state.SkipWithError("overview failed");
      break;
    }
    bytes = http::document_text(std::move(*text)).size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}

// The page's two reads one after the other (the browser asks for them at once).
void large_sync_page(benchmark::State& state, bool access, bool changed) {
  db::Db db = bench_db::open(bench_sync_site::large_site(access));
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      change_sync_state(db);
      state.ResumeTiming();
    }
    auto page = jobs::waiting_people_page(db, 1);
    auto tally = jobs::sync_tally_json(db);
    if (!page || !tally) {
      state.SkipWithError("sync page failed");
      break;
    }
    bytes = http::document_text(std::move(*page)).size() + http::document_text(std::move(*tally)).size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_LargeSiteWholeDocumentUnset(benchmark::State& state) { large_whole_document(state, false); }
void BM_LargeSiteWholeDocumentDue(benchmark::State& state) { large_whole_document(state, true); }
void BM_LargeSiteSyncPageFirstUnset(benchmark::State& state) { large_sync_page(state, false, true); }
void BM_LargeSiteSyncPageFirstDue(benchmark::State& state) { large_sync_page(state, true, true); }
void BM_LargeSiteSyncPageKeptUnset(benchmark::State& state) { large_sync_page(state, false, false); }
void BM_LargeSiteSyncPageKeptDue(benchmark::State& state) { large_sync_page(state, true, false); }
BENCHMARK(BM_LargeSiteWholeDocumentUnset)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSiteWholeDocumentDue)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSiteSyncPageFirstUnset)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSiteSyncPageFirstDue)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSiteSyncPageKeptUnset)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSiteSyncPageKeptDue)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
