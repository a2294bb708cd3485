// Freed memory goes back to the system when asked: what threads of a burst freed in small blocks,
// which their pools of the allocator would otherwise keep resident for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/free_memory.h"
#include "support/resident_memory.h"

namespace {

constexpr std::size_t kThreads = 4;
constexpr std::size_t kPerThread = std::size_t{48} << 20;
constexpr std::size_t kBlock = 700;  // well below the size that is mapped on its own

// Each thread fills blocks (so that their pages are resident), then frees all but every
// thousandth, which holds the pools' tops in place as the live records of a server would.
void burst(std::vector<std::unique_ptr<char[]>>& kept) {
  std::vector<std::unique_ptr<char[]>> blocks(kPerThread / kBlock);
  for (auto& b : blocks) {
    b.reset(new char[kBlock]);
    for (std::size_t i = 0; i < kBlock; i += 64) b[i] = static_cast<char>(i);
  }
  for (std::size_t i = 0; i < blocks.size(); i += 1000) kept.push_back(std::move(blocks[i]));
}

TEST(FreeMemory, WhatABurstOfThreadsFreedGoesBack) {
  testing_support::release_free_memory();
  const std::uint64_t before = testing_support::resident_bytes();
  std::vector<std::vector<std::unique_ptr<char[]>>> kept(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) threads.emplace_back([&kept, t] { burst(kept[t]); });
  for (auto& t : threads) t.join();
  const std::uint64_t held = testing_support::resident_bytes();
  ASSERT_GT(held, before + kThreads * kPerThread / 2) << "the burst was not resident to begin with";

  platform::give_back_free_memory();
  const std::uint64_t after = testing_support::resident_bytes();
  EXPECT_LT(after, before + kThreads * kPerThread / 4)
      << "before " << (before >> 20) << " MiB, held " << (held >> 20) << " MiB, after " << (after >> 20) << " MiB";
}

}  // namespace
