// The one consumer of the attendance notice queue: posts each notice in order, retries a failed
// post once after a pause, and records the outcome. The process starts one on its first notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/refusal.h"
#include "db/connect.h"

namespace attendance {

inline constexpr std::size_t kNoticeQueueCapacity = 64;
inline constexpr std::string_view kSenderErrorLine = "attendance webhook notify error: {}\n";

struct QueuedNotice {
  db::Connect connect;  // where the outcome is recorded
  std::string title;
  std::string url;  // as stored, untrimmed
  std::string body;
};

class NoticeSender {
 public:
  using Send = std::function<base::Outcome<std::uint16_t>(std::string_view url, std::string_view body)>;
  struct Options {
    Send send;
    std::chrono::milliseconds retry_wait{5000};
    std::function<void(std::string_view line)> error_line;  // the standard-error line
  };

  explicit NoticeSender(Options options);
  ~NoticeSender();
  NoticeSender(const NoticeSender&) = delete;
  NoticeSender& operator=(const NoticeSender&) = delete;

  // Places the notice without waiting; false when 64 wait already or the sender has stopped.
  bool offer(QueuedNotice notice);
  // Ends the sender: a retry pause is cut short and the notices still waiting are dropped.
  void stop();

 private:
  void run();
  bool pause(std::chrono::milliseconds wait);  // false when stopped meanwhile

  Options options_;
  base::Channel<QueuedNotice> queue_{kNoticeQueueCapacity};
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's sender, created with its thread on the first call.
NoticeSender& start_attendance_webhook_sender();
// At service stop; nothing when no notice was ever queued.
void stop_attendance_webhook_sender();

}  // namespace attendance
