// The shift-day kernel on generated days: a split shift (08:00–12:00 and 13:00–18:00 with a
// 15-minute break in the afternoon) and four to eight punches around its edges, some of them
// plain, some near-duplicates, on a past work date. Items per second is shift-days per second on
// one core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/workbench/workbench_shift_day.h"

namespace {

using attendance::ShiftPunch;

constexpr std::size_t kDays = 4096;
constexpr std::int64_t kPast = 100000;

struct Day {
  std::vector<ShiftPunch> punches;
};

const attendance::Shift& split_shift() {
  static const attendance::Shift s{"分段班", {{480, 720}, {780, 1080}}, {{900, 915}}};
  return s;
}

std::vector<Day> generate() {
  std::mt19937 rng(40);
  std::uniform_int_distribution<int> jitter(-25, 25), count(4, 8), coin(0, 3);
  const std::int64_t edges[] = {480, 720, 780, 1080};
  const char* directions[] = {"in", "out", "in", "out"};
  std::vector<Day> days(kDays);
  for (Day& d : days) {
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      const int edge = i % 4;
      const std::int64_t minute = edges[edge] + jitter(rng);
      const std::string direction = coin(rng) == 0 ? "" : directions[edge];
      d.punches.push_back(ShiftPunch{fmt::format("2024-03-04T{:02}:{:02}", minute / 60, minute % 60), direction,
                                     "live", "127.0.0.1:5@1", minute, false});
    }
  }
  return days;
}

void BM_EvaluateShiftDay(benchmark::State& state) {
  static const std::vector<Day> days = generate();
  const std::vector<attendance::Span> no_leave;
  const std::vector<std::string> no_claims;
  std::size_t i = 0;
  for (auto _ : state) {
    const Day& d = days[i++ % kDays];
    auto r = attendance::evaluate_shift_day(split_shift(), d.punches, no_leave, kPast, no_claims, true, 1140);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateShiftDay);

}  // namespace
