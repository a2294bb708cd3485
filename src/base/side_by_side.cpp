/*
 * Runs indexed work on several threads that draw their next index from one shared atomic counter,
 * so no index is handed out twice.
 */
#include "base/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

void side_by_side(std::size_t n, std::size_t threads, const std::function<void(std::size_t i, std::size_t slot)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&](std::size_t slot) {
    for (std::size_t i = next++; i < n; i = next++) work(i, slot);
  };
  std::vector<std::jthread> helpers;
  // Four threads and ten items give 4 - 1 = 3 helpers. Zero items are handled apart, since 0 - 1
  // would wrap around.
  const std::size_t extra = n == 0 ? 0 : std::min(threads, n) - std::min<std::size_t>(threads, 1);
  for (std::size_t slot = 1; slot <= extra; ++slot) {
    try {
      helpers.emplace_back(take, slot);
    } catch (const std::system_error&) {
      break;
    }
  }
  // On return the jthread destructors join the helpers.
  take(0);
}

}  // namespace base
