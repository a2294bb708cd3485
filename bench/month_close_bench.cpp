// The console's month close of 1,000 staff on three rosters with four punches a day through
// March 2024, while a punch is stored every 5 ms as event collection stores it (a connection of
// the same pool, each punch its own write transaction, in the pool's line of writers): the whole
// close, the time the close holds the write lock, and the longest a punch writer waited. The
// close runs on a pooled connection, as the console's request does. Each run reopens the previous
// close first (not timed), which lets go of every kept day row and keeps the old snapshot, as a
// reopen does; with the argument 1 the month's check page is shown first (not timed), as the
// console does before its close button.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "attendance/close/exception_views.h"
#include "attendance/close/month_close_gate.h"
#include "attendance/close/month_close_history.h"
#include "punches/punch_writer.h"
#include "bench_db.h"
#include "bench_rosters.h"
#include "platform/clock.h"
#include "schema/open_pool.h"

namespace {

constexpr int kStaff = 1000;

using bench_db::must;
using Clock = std::chrono::steady_clock;

// The fixture's folder, removed when the program ends.
const bench_db::Folder& fixture() {
  static const bench_db::Folder* folder = [] {
    auto* f = new bench_db::Folder(bench_db::filled("month_close", [](db::Db& db) {
      must(db.exec("BEGIN"));
      bench_rosters::seed_rostered_staff(db, kStaff);
      must(db.exec(
          "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
          "SELECT user_no,'2024-03-11','2024-03-12','annual','r','approved',1 FROM users WHERE user_no%40=0"));
      must(db.exec("COMMIT"));
    }));
    return f;
  }();
  return *folder;
}

const std::string& database() { return fixture().path; }

// Every punch of the whole program is a new one (a position and minute never stored before):
// a punch already stored writes nothing, and its commit would wait for nothing.
int next_punch = 0;

db::Db pooled() {
  auto db = schema::connection_pool(database())->checkout();
  must(db);
  return std::move(*db);
}

// The month's close withdrawn as a reopen withdraws it, not removed: the old snapshot is kept.
// The reopen writes the row again elsewhere in the file (its status and reopen fields change its
// length), so the next close takes the old copy's pages back from the free list, as a close
// after a reopen does on a site.
void reopen_month(db::Db& db) {
  auto id = db.query_int("SELECT id FROM attendance_period_closes WHERE month='2024-03' AND status='closed'");
  must(id);
  if (!*id) return;
  auto tx = db::Tx::immediate(db);
  must(tx);
  if (!attendance::reopen_attendance_month(db, **id, 1, "bench rerun")) std::abort();
  must(tx->commit());
}

void BM_MonthCloseWithPunchWriter(benchmark::State& state) {
  const auto now = platform::from_local({2024, 4, 10, 10, 0, 0});
  platform::set_wall_clock_for_tests([now] { return now; });
  db::Db db = pooled();
  db::Db writer_db = pooled();
  double lock_ms = 0, wait_ms = 0;
  Clock::time_point lock_start, lock_end;
  attendance::set_close_round_hook_for_tests([&](int) { lock_start = Clock::now(); });
  attendance::set_close_committed_hook_for_tests([&] { lock_end = Clock::now(); });
  for (auto _ : state) {
    state.PauseTiming();
    // Every run starts from a journal whose pages are all copied, as the server's checkpoints
    // leave it, not from the fill's or the reopen's pages still to be copied. The server never
    // truncates its journal file, so the close's commit writes over it rather than growing it.
    reopen_month(db);
    must(db.exec("DELETE FROM attendance_close_exceptions; DELETE FROM attendance_period_changes; "
                 "PRAGMA wal_checkpoint(RESTART)"));
    if (state.range(0) == 1 && !attendance::month_exceptions_view(writer_db, "2024-03")) std::abort();
    std::atomic<bool> stop{false};
    double longest = 0;
    std::thread writer([&] {
      while (!stop.load()) {
        const int n = next_punch++;
        const int minute = n / kStaff;
        const auto t0 = Clock::now();
        auto tx = db::Tx::immediate(writer_db);
        if (!tx) std::abort();
        auto r = punches::insert_punch(writer_db, 1 + n % kStaff, "2024-03-20",
                                          fmt::format("{:02}:{:02}", 6 + minute / 60, minute % 60), "live");
        if (!r || !*r || !tx->commit()) std::abort();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    state.ResumeTiming();
    auto closed = attendance::close_month_with_checks(db, "2024-03", 1, true);
    if (!closed) {
      stop.store(true);
      writer.join();
      state.SkipWithError(closed.error().text.c_str());
      break;
    }
    if (auto c = attendance::commit_close(*closed); !c) std::abort();
    state.PauseTiming();
    stop.store(true);
    writer.join();
    lock_ms = std::max(lock_ms, std::chrono::duration<double, std::milli>(lock_end - lock_start).count());
    wait_ms = std::max(wait_ms, longest);
    state.ResumeTiming();
  }
  attendance::set_close_round_hook_for_tests({});
  attendance::set_close_committed_hook_for_tests({});
  platform::set_wall_clock_for_tests({});
  state.counters["write_lock_ms"] = lock_ms;
  state.counters["longest_punch_wait_ms"] = wait_ms;
}
BENCHMARK(BM_MonthCloseWithPunchWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
