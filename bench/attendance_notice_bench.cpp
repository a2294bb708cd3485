// 10,000 attendance notices raised while the webhook receiver is stalled: the sender holds its
// first post, 64 wait, and every later notice is refused and recorded. A request that raises a
// notice must not feel the webhook, so each call stays well under a millisecond; what waits is
// bounded by the queue of 64.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "attendance/notify/notices.h"
#include "attendance/notify/webhook_delivery.h"
#include "attendance/notify/webhook_sender.h"
#include "bench_db.h"
#include "db/settings.h"
#include "schema/open.h"

namespace {

constexpr int kCalls = 10'000;

// A receiver that never answers until the run ends.
struct Stall {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int posts = 0;
};

void BM_EnqueueWithStalledReceiver(benchmark::State& state) {
  const bench_db::Folder folder = bench_db::filled("attendance_notice", [](db::Db& db) {
    if (!db::upsert_app_setting(db, attendance::kNotifyWebhookUrlKey, "https://hooks.example.com/x")) std::abort();
  });
  db::Db db = bench_db::open(folder.path);
  const db::Connect connect = schema::connector(folder.path);
  std::vector<double> micros;
  micros.reserve(kCalls);
  int posts = 0;
  for (auto _ : state) {
    Stall stall;
    attendance::NoticeSender sender(attendance::NoticeSender::Options{
        .send =
            [&stall](std::string_view, std::string_view) -> base::Outcome<std::uint16_t> {
              std::unique_lock l(stall.m);
              ++stall.posts;
              stall.cv.wait(l, [&] { return stall.released; });
              return 204;
            },
        .retry_wait = std::chrono::milliseconds(1),
        .error_line = {},
    });
    auto source = [&]() -> attendance::NoticeSender& { return sender; };
    micros.clear();
    for (int i = 0; i < kCalls; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      attendance::enqueue_notice(source, db, connect, "leave_submit", "新請假申請", "人員 #7 申請 2025-03-04～2025-03-04 特休（申請編號 #1）");
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.PauseTiming();
    {
      std::lock_guard l(stall.m);
      stall.released = true;
      posts = stall.posts;
    }
    stall.cv.notify_all();
    sender.stop();
    state.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["posts_started"] = posts;
  std::filesystem::remove_all(folder.dir);
}

BENCHMARK(BM_EnqueueWithStalledReceiver)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
