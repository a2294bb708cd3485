// The people export of 10,000 people as a workbook and as the older client's Big5 text file, and
// the reading back of that workbook, as the people pages ask for them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "people_format/people_export.h"
#include "xlsx/reader.h"

namespace {

constexpr int kPeople = 10000;

// Filled on the first call and then shared by all four benchmarks, which only read from it.
db::Db& database() {
  static db::Db db = [] {
    const auto folder = bench_db::fresh_folder("people_export");
    db::Db db = bench_db::open(folder.path);
    const char* surnames[] = {"陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊"};
    const char* given[] = {"志明", "春嬌", "家豪", "淑芬", "冠宇", "怡君", "建宏", "雅婷", "俊傑", "美玲"};
    // The fixed seed gives a build the same names and departments on every run, so its figures
    // stay comparable.
    std::mt19937 rng(11);
    bench_db::must(db.exec("BEGIN"));
    for (int d = 1; d <= 20; ++d) bench_db::must(db.run("INSERT INTO hr_departments(id,name) VALUES(?1,?2)", d, fmt::format("部門{}", d)));
    for (int u = 1; u <= kPeople; ++u) {
      // Cards are unique, 100001 to 110000, but PINs wrap at 9000: person 9000 gets 0 and person
      // 9001 gets 1, the same as person 1.
      bench_db::must(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,pin,alias) VALUES(?1,?2,?3,?4,?5,'')", u,
                            fmt::format("{}{}", surnames[rng() % 10], given[rng() % 10]), fmt::format("E{:05}", u),
                            100000 + u, u % 9000));
      bench_db::must(db.run("INSERT INTO user_access(user_no,mode,zone,group_id,expire_enable,expire_y,expire_m,expire_d) "
                            "VALUES(?1,1,1,1,1,27,12,31)", u));
      bench_db::must(db.run("INSERT INTO legacy_user_profiles(user_no,car_no,valid_from,address,phone) "
                            "VALUES(?1,'ABC-1234','2024-01-01','台北市信義區市府路 1 號','0912345678')", u));
      bench_db::must(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u));
      // The identity id is looked up by user_no, so the identity row must already exist; without
      // it the SELECT yields nothing and no assignment is stored, with no error. Departments are
      // drawn from the ids 1 to 20 inserted above.
      bench_db::must(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                            "SELECT id,?2,'2024-01-01' FROM person_identity WHERE user_no=?1",
                            u, static_cast<int>(rng() % 20 + 1)));
    }
    bench_db::must(db.exec("COMMIT"));
    return db;
  }();
  return db;
}

void export_as(benchmark::State& state, const char* type) {
  db::Db& db = database();
  for (auto _ : state) {
    // The range 1 to 65535 takes in all 10,000 positions, so any other count means people were
    // left out.
    auto file = people_format::export_people_range(db, type, 1, 65535);
    if (!file || file->count != kPeople) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(file);
  }
}

void read_workbook_back(benchmark::State& state) {
  // Exported once before the loop, which leaves only the reading in the figure.
  const auto file = people_format::export_people_range(database(), "xlsx", 1, 65535);
  if (!file) {
    state.SkipWithError("export failed");
    return;
  }
  for (auto _ : state) {
    auto parts = xlsx::read_xlsx_parts(file->body, xlsx::xlsx_part_wanted);
    if (!parts) {
      state.SkipWithError("read failed");
      break;
    }
    // Falls back to the usual part name when no first sheet is reported.
    const auto sheet = xlsx::first_sheet_part(*parts).value_or("xl/worksheets/sheet1.xml");
    auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(*parts, sheet)), {},
                                      {1'048'576, 16'384, false});
    // One row more than the people is expected, 10,001 in all.
    if (!rows || rows->size() != kPeople + 1) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK_CAPTURE(export_as, workbook, "xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(export_as, big5_text, "txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(export_as, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK(read_workbook_back)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
