// The people import apply on a register at the largest user capacity (16,000): a table of new
// people, each with a department (half of them new), a position, employment dates and a phone,
// placed on the free positions beside the stored people; the repeated check and both safety
// backups are inside the figure. Arguments: stored people, new people.
//
//   build/release/people_import_apply_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "people_import/import_apply.h"

namespace {

constexpr int kDepartments = 40;  // the first half exists, the apply creates the rest
constexpr int kPositions = 20;

void fill(db::Db& db, int stored) {
  bench_db::must(db.exec("BEGIN"));
  bench_db::must(db.run("INSERT INTO app_settings(key,value) VALUES('user_capacity','16000') "
                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  for (int d = 0; d < kDepartments / 2; ++d)
    bench_db::must(db.run("INSERT INTO hr_departments(code,name,active) VALUES('',?1,1)", fmt::format("部門{}", d)));
  for (int p = 0; p < kPositions; ++p)
    bench_db::must(db.run("INSERT INTO hr_positions(name,active) VALUES(?1,1)", fmt::format("職務{}", p)));
  for (int u = 1; u <= stored; ++u) {
    bench_db::must(db.run("INSERT INTO users(user_no,name,alias,emp_id,card_tag,card_display) VALUES(?1,?2,?2,?3,?4,?5)", u,
                          fmt::format("人員{}", u), fmt::format("E{:05}", u), 100000 + u, std::to_string(100000 + u)));
    bench_db::must(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u));
  }
  bench_db::must(db.exec("COMMIT"));
}

std::string table(int rows) {
  std::string csv = "name,emp_id,card,department,position,employment_start,phone\n";
  for (int i = 1; i <= rows; ++i)
    csv += fmt::format("新人{},N{:05},{},部門{},職務{},2025-01-{:02},09{:08}\n", i, i, 500000 + i, i % kDepartments,
                       i % kPositions, 1 + i % 28, i);
  return csv;
}

void apply_new_people(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  const std::string csv = table(rows);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new file each run: a path once opened may not be created again.
    const bench_db::Folder folder = bench_db::filled(fmt::format("import_apply_{}_{}_{}", stored, rows, ++run),
                                                     [&](db::Db& db) { fill(db, stored); });
    base::Outcome<std::string> applied;
    db::Result<std::optional<std::int64_t>> created;
    {
      db::Db db = bench_db::open(folder.path);
      state.ResumeTiming();
      applied = people_import::apply_people_import(db, csv, true, people_import::ImportFill::keep, 1);
      state.PauseTiming();
      created = db.query_int("SELECT COUNT(*) FROM users");
    }
    std::filesystem::remove_all(folder.dir);
    if (!applied || !created || created->value_or(0) != stored + rows) {
      state.SkipWithError(applied ? "the people were not all stored" : applied.error().text.c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.counters["stored"] = stored;
  state.counters["new"] = rows;
}

// 16,000 positions in all: the register of 10,000 leaves room for 6,000 new people.
BENCHMARK(apply_new_people)
    ->Args({6000, 10000})
    ->Args({10000, 6000})
    ->Args({0, 16000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
