// The maintenance mark against event collection's guard: taking it waits for running steps, no
// step starts while it is set, and endpoints that collect in overlapping steps cannot keep it out.
#include "event/work_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>


namespace {

using namespace std::chrono_literals;

// Polls f until it holds or the limit passes. The last call after the deadline still counts a
// condition that came true while this thread was descheduled.
template <class F>
bool eventually(F f, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::yield();
  }
  return f();
}

TEST(MaintenanceMark, TakingItWaitsForARunningStepAndNoneStartsWhileSet) {
  auto step = event::collection_guard();
  ASSERT_TRUE(step);
  // The launch policy forces a second thread; a deferred call would make wait_for return deferred,
  // not timeout.
  auto taking = std::async(std::launch::async, [] { return event::try_begin_maintenance(); });
  EXPECT_EQ(taking.wait_for(50ms), std::future_status::timeout) << "a step is still running";
  step.reset();
  ASSERT_TRUE(taking.get());
  EXPECT_FALSE(event::collection_guard());
  EXPECT_FALSE(event::try_begin_maintenance());
  event::end_maintenance();
  EXPECT_TRUE(event::collection_guard());

  event::collection_hold_flag() = true;
  EXPECT_FALSE(event::collection_guard()) << "the hold alone stops collection";
  EXPECT_TRUE(event::try_begin_maintenance()) << "but is no mark";
  event::end_maintenance();
  event::collection_hold_flag() = false;
}

TEST(MaintenanceMark, EightEndpointsCollectingWithoutPauseCannotKeepItOut) {
  std::atomic<bool> stop{false};
  std::atomic<int> in_step{0}, stepped_while_set{0}, passes{0};
  std::atomic<bool> mark_set{false};
  std::vector<std::thread> endpoints;
  for (int i = 0; i < 8; ++i) {
    endpoints.emplace_back([&] {
      while (!stop) {
        auto guard = event::collection_guard();
        if (!guard) {
          std::this_thread::yield();
          continue;
        }
        // Counted up after the guard is taken and down before it is released at the end of the
        // loop body, so in_step stays zero while no guard is held.
        ++in_step;
        if (mark_set) ++stepped_while_set;
        ++passes;
        // Yielding with the guard held lets the steps of the eight threads overlap.
        std::this_thread::yield();
        --in_step;
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return passes > 100; }));
  auto taking = std::async(std::launch::async, [] { return event::try_begin_maintenance(); });
  // Polling instead of calling get() lets a mark that is kept out end in a failed expectation
  // after the limit.
  const bool taken = eventually([&] { return taking.wait_for(0s) == std::future_status::ready; });
  if (taken) {
    mark_set = true;
    EXPECT_TRUE(taking.get());
    EXPECT_EQ(in_step.load(), 0);
    const int before = passes;
    for (int i = 0; i < 10000; ++i) std::this_thread::yield();
    EXPECT_EQ(passes.load(), before);
  }
  // Cleared before the mark is lifted; the other way round, a step that rightly starts after
  // end_maintenance could be counted in stepped_while_set.
  mark_set = false;
  event::end_maintenance();
  stop = true;
  for (auto& t : endpoints) t.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(stepped_while_set.load(), 0);
}

}  // namespace
