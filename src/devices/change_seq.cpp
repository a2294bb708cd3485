/*
 * Keeps one counter in two copies: an atomic that is read without locking, and a twin guarded by
 * the mutex that waiters sleep with. A bump advances both and notifies; a waiter sleeps only while
 * both equal the number it was given.
 */
#include "devices/change_seq.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace devices {
namespace {

struct ChangeSeq {
  std::atomic<std::uint64_t> value{1};
  std::mutex mutex;
  std::uint64_t guarded = 1;
  std::condition_variable changed;
};

ChangeSeq& change_seq() {
  static ChangeSeq seq;
  return seq;
}

}  // namespace

void bump_change_seq() {
  auto& seq = change_seq();
  std::lock_guard lock(seq.mutex);
  // fetch_add returns the old value, so the first bump makes both copies 2.
  seq.guarded = seq.value.fetch_add(1) + 1;
  // Woken under the mutex, so no waiter can check the copy and then miss this wake.
  seq.changed.notify_all();
}

std::uint64_t current_change_seq() { return change_seq().value.load(); }

bool wait_for_change(std::uint64_t seq, std::chrono::milliseconds wait) {
  auto& s = change_seq();
  if (s.value.load() != seq) return true;
  std::unique_lock lock(s.mutex);
  const auto deadline = platform::steady_now() + wait;
  while (s.value.load() == seq && s.guarded == seq) {
    if (platform::steady_now() >= deadline) return false;
    if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A bump may land just as the deadline passes, so both copies are compared once more.
      return s.value.load() != seq || s.guarded != seq;
    }
  }
  return true;
}

}  // namespace devices
