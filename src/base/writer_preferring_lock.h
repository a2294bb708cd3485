// A reader/writer lock that favours waiting writers: once a writer waits, new readers queue
// behind it, so a steady stream of overlapping readers can never keep a writer out.
#pragma once

#include <condition_variable>
#include <mutex>

namespace base {

class WriterPreferringLock {
 public:
  void lock_shared() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !writer_ && waiting_writers_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard lk(m_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock lk(m_);
    ++waiting_writers_;
    cv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
    --waiting_writers_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard lk(m_);
    writer_ = false;
    cv_.notify_all();
  }
  int waiting_writers() {
    std::lock_guard lk(m_);
    return waiting_writers_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_ = false;
};

}  // namespace base
