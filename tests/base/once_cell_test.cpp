/*
 * Races eight threads for the first use of one cell, then checks that the initializer ran once,
 * that all callers got the same address, and that a later set is refused.
 */
#include "base/once_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(OnceCell, ConcurrentFirstUsesComputeTheValueOnce) {
  base::OnceCell<std::string> cell;
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      seen[i] = &cell.get_or_init([&] {
        ++computed;
        // Keeps the initializer running so that other threads can arrive before the value exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("page");
      });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(computed.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_FALSE(cell.set("other"));
  EXPECT_EQ(*cell.get(), "page");
}

}  // namespace
