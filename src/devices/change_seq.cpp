#include "devices/change_seq.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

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
  {
    std::lock_guard lock(seq.mutex);
    seq.guarded = seq.value.fetch_add(1) + 1;
  }
  seq.changed.notify_all();
}

std::uint64_t current_change_seq() { return change_seq().value.load(); }

}  // namespace devices
