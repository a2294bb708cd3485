/*
 * Runs a background thread that takes notices from a bounded queue and posts them one at a time,
 * so that whoever offers a notice does not wait for the network. After the post, and one retry if
 * it failed, the thread opens a database connection to record the outcome. The stopping flag,
 * guarded by the mutex, and the closed queue together end the loop. One shared sender serves the
 * process.
 */
#include "attendance/notify/webhook_sender.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "attendance/notify/notices.h"
#include "attendance/notify/webhook_delivery.h"

namespace attendance {

NoticeSender::NoticeSender(Options options) : options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

NoticeSender::~NoticeSender() {
  // The stop must come before the join, because run leaves its loop only once the sender is
  // stopped.
  stop();
  if (thread_.joinable()) thread_.join();
}

bool NoticeSender::offer(QueuedNotice notice) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  return queue_.try_send(std::move(notice));
}

void NoticeSender::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  queue_.close();
}

bool NoticeSender::pause(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The predicate also catches a stop made before the wait began and ignores spurious wake-ups.
  return !stop_signal_.wait_for(lock, wait, [this] { return stopping_; });
}

void NoticeSender::run() {
  for (;;) {
    std::optional<QueuedNotice> notice = queue_.receive();
    if (!notice) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // what still waits at a stop is dropped
    }
    auto outcome = options_.send(notice->url, notice->body);
    if (!outcome) {
      // A stop during the pause ends the thread with no second post and no record of the first
      // failure.
      if (!pause(options_.retry_wait)) return;
      outcome = options_.send(notice->url, notice->body);
      if (!outcome && options_.error_line) options_.error_line(fmt::format(kSenderErrorLine, outcome.error().text));
    }
    auto db = notice->connect();
    if (!db) continue;
    (void)record_notify_error(*db, notice->title,
                              outcome ? std::nullopt : std::optional<std::string>(outcome.error().text));
  }
}

namespace {

std::mutex g_mutex;
NoticeSender* g_sender = nullptr;  // lives until the process ends
bool g_stopped = false;

}  // namespace

NoticeSender& start_attendance_webhook_sender() {
  std::lock_guard lock(g_mutex);
  if (!g_sender) {
    g_sender = new NoticeSender(NoticeSender::Options{
        .send = [](std::string_view url, std::string_view body) { return send_attendance_webhook(url, body); },
        .retry_wait = std::chrono::seconds(5),
        .error_line =
            [](std::string_view line) {
              std::fwrite(line.data(), 1, line.size(), stderr);
              std::fflush(stderr);
            },
    });
    // A stop that came before the first notice still holds: the new sender refuses offers.
    if (g_stopped) g_sender->stop();
  }
  return *g_sender;
}

void stop_attendance_webhook_sender() {
  std::lock_guard lock(g_mutex);
  g_stopped = true;
  if (g_sender) g_sender->stop();
}

}  // namespace attendance
