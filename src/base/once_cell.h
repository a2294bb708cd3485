// A process-wide cell that is set once and then read by any thread without a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

template <class T>
class OnceCell {
 public:
  // Stores the value unless the cell is already set; true when this call stored it.
  bool set(T value) {
    bool stored = false;
    std::call_once(flag_, [&] {
      value_.emplace(std::move(value));
      stored = true;
      ready_.store(true, std::memory_order_release);
    });
    return stored;
  }

  // The stored value, computing it with `make` on the first call; concurrent first callers
  // wait for the one that computes.
  template <class F>
  const T& get_or_init(F&& make) {
    std::call_once(flag_, [&] {
      value_.emplace(make());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }

  // The value when set, else null.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag flag_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace base
