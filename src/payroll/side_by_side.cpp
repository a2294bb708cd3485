/*
 * Threads draw the next index from one shared atomic counter, so no index is worked twice.
 */
#include "payroll/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace payroll {

void side_by_side(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  // With n = 3 and threads = 8 this gives 2 helpers beside the caller.
  const std::size_t extra = n == 0 ? 0 : std::min(threads, n) - std::min<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < extra; ++i) {
    try {
      helpers.emplace_back(take);
    } catch (const std::system_error&) {
      break;
    }
  }
  take();
}

}  // namespace payroll
