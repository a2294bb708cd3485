/*
 * Runs no tool on this host: run_netsh only shows its arguments to the observer, if one is set.
 */
#include "platform/firewall.h"

#include <mutex>

namespace platform {
namespace {

std::mutex observer_mutex;
std::function<void(const std::vector<std::string>&)> observer;

}  // namespace

void run_netsh(const std::vector<std::string>& args) {
  std::lock_guard lock(observer_mutex);
  // Called with the lock held, so an observer must not call either function here.
  if (observer) observer(args);
}

void set_netsh_observer_for_tests(std::function<void(const std::vector<std::string>&)> watch) {
  std::lock_guard lock(observer_mutex);
  observer = std::move(watch);
}

}  // namespace platform
