// The first page of the people list over 10,000 people, as the console asks for it. And the page
// the console opens at 65,535 people and 16 card machines, in its default order (the sync
// reminders first, every person's card-machine sync state ranked): without access settings, as
// the home page's fixture holds them, and with them, every person due on every card machine; and
// with everybody verified on every card machine, after changes and in another order.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_sync_site.h"
#include "http/answers.h"
#include "jobs/sync_state.h"
#include "schema/open.h"
#include "people/people_list.h"

namespace {

constexpr int kPeople = 10000;

struct Fixture {
  std::filesystem::path dir;
  db::Db db;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    const auto folder = bench_db::fresh_folder("people");
    f.dir = folder.dir;
    db::Db db = bench_db::open(folder.path);
    const char* surnames[] = {"陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊", "許", "鄭", "謝", "郭", "洪"};
    const char* given[] = {"志明", "春嬌", "家豪", "淑芬", "冠宇", "怡君", "建宏", "雅婷", "俊傑", "美玲"};
    std::mt19937 rng(7);
    (void)db.exec("BEGIN");
    for (int d = 1; d <= 20; ++d) (void)db.run("INSERT INTO hr_departments(id,name) VALUES(?1,?2)", d, fmt::format("部門{}", d));
    (void)db.run("INSERT INTO access_groups(id,name) VALUES(1,'全體')");
    for (int u = 1; u <= kPeople; ++u) {
      const std::string name = rng() % 10 == 0 ? fmt::format("Person {}", rng() % 1000)
                                               : fmt::format("{}{}", surnames[rng() % 15], given[rng() % 10]);
      (void)db.run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(?1,?2,?3,?4,?5,?6)", u, name,
                   fmt::format("E{}", rng() % 100000), 100000 + u, fmt::format("1:{:05}", u), u % 7 == 0 ? 1234 : 0);
      (void)db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,1,1)", u);
      (void)db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u);
      (void)db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                   "SELECT id,?2,'2024-01-01' FROM person_identity WHERE user_no=?1",
                   u, static_cast<int>(rng() % 20 + 1));
    }
    (void)db.exec("COMMIT");
    f.db = std::move(db);
    return f;
  }();
  return f;
}

const people::SyncStateLoader kNoSyncState;

void first_page(benchmark::State& state, const char* sort) {
  auto& f = fixture();
  people::PeopleListQuery q;
  q.sort = sort;
  q.sync_reminders = true;
  for (auto _ : state) {
    auto page = people::query_people_page(f.db, true, q, people::PageRequest{1, 100}, kNoSyncState);
    if (!page) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(page);
  }
}

void BM_FirstPageByPosition(benchmark::State& state) { first_page(state, ""); }
void BM_FirstPageByName(benchmark::State& state) { first_page(state, "name"); }
void BM_FirstPageByEmpId(benchmark::State& state) { first_page(state, "emp_id"); }

BENCHMARK(BM_FirstPageByPosition)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageByName)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageByEmpId)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void reminder_page(benchmark::State& state, bool access) {
  db::Db db = bench_db::open(bench_sync_site::large_site(access));
  people::PeopleListQuery q;
  q.sort = "reminder";
  q.sync_reminders = true;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = people::query_people_page(db, true, q, people::PageRequest{1, 100}, jobs::load_person_sync_states);
    if (!page) {
      state.SkipWithError("query failed");
      break;
    }
    bytes = http::document_text(std::move(*page)).size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_ReminderPageWithoutAccessSettings(benchmark::State& state) { reminder_page(state, false); }
void BM_ReminderPageEverybodyDue(benchmark::State& state) { reminder_page(state, true); }
BENCHMARK(BM_ReminderPageWithoutAccessSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderPageEverybodyDue)->Unit(benchmark::kMillisecond);

// The people page of the synced site (65,535 people verified on 16 card machines) as the console
// reads it: the page in an order, then the sync state of its 100 people, one after the other. In
// the reminder order after a person's PIN was saved or a card machine verified a write (the kept
// pass read again for that person), and with nothing changed; in another order every call reads
// only the page's people.
enum class Before { nothing, pin_saved, machine_write };

void synced_page(benchmark::State& state, const char* sort, Before before) {
  db::Db db = bench_db::open(bench_sync_site::synced_site());
  people::PeopleListQuery q;
  q.sort = sort;
  q.sync_reminders = true;
  const auto read = [&]() -> std::size_t {
    auto page = people::query_people_page(db, true, q, people::PageRequest{1, 100}, jobs::load_person_sync_states);
    if (!page) return 0;
    const std::string text = http::document_text(std::move(*page));
    std::vector<std::uint32_t> shown;
    for (std::size_t at = text.find("\"user_no\":"); at != std::string::npos; at = text.find("\"user_no\":", at + 1))
      shown.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at + 10))));
    auto sync = jobs::people_sync_overview(db, shown);
    return sync ? text.size() + http::document_text(std::move(*sync)).size() : 0;
  };
  if (read() == 0) state.SkipWithError("page failed");  // the first, with the pass afresh
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    if (before == Before::pin_saved) bench_sync_site::save_pin(db, 1 + n % 500, 1000 + n);
    if (before == Before::machine_write) bench_sync_site::verify_again(db, 1 + n % 500);
    state.ResumeTiming();
    if (read() == 0) {
      state.SkipWithError("page failed");
      break;
    }
  }
}

void BM_SyncedSiteReminderPage(benchmark::State& state) { synced_page(state, "reminder", Before::nothing); }
void BM_SyncedSiteReminderPageAfterAPinSaved(benchmark::State& state) { synced_page(state, "reminder", Before::pin_saved); }
void BM_SyncedSiteReminderPageAfterAMachineWrite(benchmark::State& state) {
  synced_page(state, "reminder", Before::machine_write);
}
void BM_SyncedSitePageByName(benchmark::State& state) { synced_page(state, "name", Before::nothing); }
void BM_SyncedSitePageByNameAfterAPinSaved(benchmark::State& state) { synced_page(state, "name", Before::pin_saved); }
BENCHMARK(BM_SyncedSiteReminderPage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SyncedSiteReminderPageAfterAPinSaved)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SyncedSiteReminderPageAfterAMachineWrite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SyncedSitePageByName)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SyncedSitePageByNameAfterAPinSaved)->Unit(benchmark::kMillisecond)->Iterations(10);

// The pass behind the first reminder page after a start, counted afresh each time: everybody's
// record against the 16 card machines, due everywhere or verified everywhere.
void sync_pass(benchmark::State& state, const std::string& path) {
  db::Db db = bench_db::open(path);
  for (auto _ : state) {
    auto tally = jobs::count_sync_states(db);
    if (!tally) {
      state.SkipWithError("pass failed");
      break;
    }
    state.counters["open_people"] = static_cast<double>(tally->open_people);
  }
}
void BM_SyncPassEverybodyDue(benchmark::State& state) { sync_pass(state, bench_sync_site::large_site(true)); }
void BM_SyncPassEverybodySynced(benchmark::State& state) { sync_pass(state, bench_sync_site::synced_site()); }
BENCHMARK(BM_SyncPassEverybodyDue)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SyncPassEverybodySynced)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
