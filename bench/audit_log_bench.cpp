// The audit page's first page with its total over 1,000,000 audit rows, with and without a search
// text (stored words or the words the page shows), the search index filled; and what indexing
// costs per stored audit row, as searches bring the index up to date.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bench_db.h"
#include "http/answers.h"
#include "people/audit_log.h"

namespace {

// `rows` audit rows of two accounts, 3,000 a day.
void add_rows(db::Db& db, int rows) {
  bench_db::must(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'admin','x','admin'),"
                         "(2,'mary','x','admin')"));
  bench_db::must(db.exec(fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) "
      "INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) "
      "SELECT 1+i%2, CASE i%4 WHEN 0 THEN 'person_save' WHEN 1 THEN 'request' WHEN 2 THEN 'result' ELSE 'device_save' END,"
      " 'user_no=' || (i%65535), 'ok', datetime('2025-01-01', '+' || (i/3000) || ' days') FROM n;"
      "COMMIT",
      rows)));
}

db::Db& database() {
  static db::Db db = [] {
    const auto folder = bench_db::fresh_folder("audit_log");
    db::Db db = bench_db::open(folder.path);
    add_rows(db, 1000000);
    // The search index as a site has it once searches have brought it up to date.
    bench_db::must(people::index_audit_rows(db, 1000000));
    return db;
  }();
  return db;
}

void first_page(benchmark::State& state, const char* search) {
  db::Db& db = database();
  people::AuditLogQuery q;
  q.search = search;
  for (auto _ : state) {
    auto page = people::audit_log_list(db, q);
    if (!page) state.SkipWithError("read failed");
    else benchmark::DoNotOptimize(http::document_text(std::move(*page)));
  }
}

BENCHMARK_CAPTURE(first_page, no_search, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, common_text, "user_no=1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, rare_text, "user_no=65534")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, absent_text, "找不到")->Unit(benchmark::kMillisecond);
// Searches in the words the page shows: an operation many rows are, one no row is, and words of
// two characters, which the trigram index answers through the distinct trigrams that hold them.
BENCHMARK_CAPTURE(first_page, common_words, "儲存人員")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, absent_words, "核准薪資")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, short_words, "人員")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, short_absent_words, "無此")->Unit(benchmark::kMillisecond);
// Short texts of the stored words: two letters, two digits, one character no row holds.
BENCHMARK_CAPTURE(first_page, short_letters, "no")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, short_digits, "99")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_page, one_absent_character, "無")->Unit(benchmark::kMillisecond);

// The file's space per table and index of the search (the index's own tables, the table of its
// distinct grams) at a million rows, in MB: as many bytes per row.
void BM_SearchSpace(benchmark::State& state) {
  db::Db& db = database();
  for (auto _ : state) benchmark::DoNotOptimize(db);
  auto sizes = db.query_rows("SELECT name,SUM(pgsize) FROM dbstat WHERE name LIKE 'auth_audit%' GROUP BY name");
  bench_db::must(sizes);
  for (const db::Row& r : *sizes) state.counters[r[0].s + "_MB"] = static_cast<double>(r[1].i) / 1e6;
}
BENCHMARK(BM_SearchSpace)->Iterations(1);

// Indexing 100,000 rows written since the last search, in a fresh file each time; per_row is the
// cost of each stored row.
void BM_IndexRows(benchmark::State& state) {
  constexpr int kRows = 100000;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = bench_db::fresh_folder("audit_index");
    {
      db::Db db = bench_db::open(folder.path);
      add_rows(db, kRows);
      const auto start = std::chrono::steady_clock::now();
      state.ResumeTiming();
      bench_db::must(people::index_audit_rows(db, kRows));
      state.PauseTiming();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::filesystem::remove_all(folder.dir);
    state.ResumeTiming();
  }
  state.counters["per_row_us"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * kRows);
}
BENCHMARK(BM_IndexRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
