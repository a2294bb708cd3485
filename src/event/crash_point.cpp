/*
 * Keeps one hook behind a mutex, with an atomic flag that lets a disarmed point return without
 * locking.
 */
#include "event/crash_point.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace event {
namespace {

std::mutex hook_mutex;
std::shared_ptr<const CrashHook> armed;
std::atomic<bool> any_armed{false};

}  // namespace

void set_crash_hook_for_tests(CrashHook hook) {
  std::lock_guard lock(hook_mutex);
  armed = hook ? std::make_shared<const CrashHook>(std::move(hook)) : nullptr;
  any_armed.store(armed != nullptr);
}

void crash_point(std::string_view point) {
  if (!any_armed.load(std::memory_order_relaxed)) return;
  // The copy keeps the hook alive while it runs outside the mutex, so the hook may throw or
  // replace itself.
  std::shared_ptr<const CrashHook> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = armed;
  }
  if (hook) (*hook)(point);
}

}  // namespace event
