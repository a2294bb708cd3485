#include "attendance/notify/notices.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "attendance/notify/webhook_delivery.h"
#include "attendance/notify/webhook_sender.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace attendance {
namespace {

constexpr std::string_view kLocalStampText = "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}";
constexpr std::string_view kOffsetText = "{}{:02}:{:02}";
constexpr std::string_view kErrorTimeText = "{:04}-{:02}-{:02} {:02}:{:02}";

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  const std::chrono::sys_days days{std::chrono::year{static_cast<int>(y)} / std::chrono::month{m} / std::chrono::day{d}};
  return days.time_since_epoch().count();
}

// The switch that governs an event: review results, or everything else as new requests.
std::string_view switch_key(std::string_view event) {
  return event.ends_with(kReviewEventSuffix) ? kNotifyOnReviewKey : kNotifyOnSubmitKey;
}

}  // namespace

std::string rfc3339_local_now() {
  const platform::WallTime now = platform::wall_now();
  const auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() - secs).count();
  const platform::LocalTime lt = platform::to_local(now);
  const std::int64_t local_secs = days_from_civil(lt.year, static_cast<unsigned>(lt.month), static_cast<unsigned>(lt.day)) * 86400 +
                                  lt.hour * 3600 + lt.minute * 60 + lt.second;
  const std::int64_t offset_min = (local_secs - secs.count()) / 60;
  std::string out = fmt::format(kLocalStampText, lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    std::size_t digits = 9;
    while (digits > 3 && fraction.compare(digits - 3, 3, "000") == 0) digits -= 3;
    out += '.';
    out += fraction.substr(0, digits);
  }
  out += fmt::format(kOffsetText, offset_min < 0 ? '-' : '+', std::abs(offset_min) / 60, std::abs(offset_min) % 60);
  return out;
}

std::string attendance_notice_payload(std::string_view event, std::string_view title, std::string_view message) {
  const std::string text = fmt::format(kNoticeTextTemplate, title, message);
  return base::json::dump(base::json::Object{
      {"content", text},
      {"event", event},
      {"message", message},
      {"text", text},
      {"timestamp", rfc3339_local_now()},
      {"title", title},
  });
}

base::Outcome<void> record_notify_error(db::Db& db, std::string_view title,
                                        const std::optional<std::string>& failure) {
  std::string stored;
  if (failure) {
    const platform::LocalTime lt = platform::local_now();
    stored = fmt::format(kNotifyErrorTemplate, fmt::format(kErrorTimeText, lt.year, lt.month, lt.day, lt.hour, lt.minute),
                         title, *failure);
  }
  if (auto done = db::upsert_app_setting(db, kNotifyLastErrorKey, stored); !done)
    return base::refuse(base::RefusalKind::storage, done.error());
  return {};
}

void enqueue_notice(const SenderSource& sender, db::Db& db, const db::Connect& connect, std::string_view event,
                    std::string_view title, std::string_view message) {
  auto url = db::read_app_setting(db, kNotifyWebhookUrlKey);
  const std::string stored_url = url ? url->value_or("") : std::string();
  if (base::trim_space(stored_url).empty()) return;
  auto on = db::read_app_setting(db, switch_key(event));
  if (on && *on && **on == "0") return;
  QueuedNotice notice{connect, std::string(title), stored_url, attendance_notice_payload(event, title, message)};
  if (!sender().offer(std::move(notice))) (void)record_notify_error(db, title, std::string(kQueueFullText));
}

void enqueue_attendance_notification(db::Db& db, const db::Connect& connect, std::string_view event,
                                     std::string_view title, std::string_view message) {
  enqueue_notice(start_attendance_webhook_sender, db, connect, event, title, message);
}

}  // namespace attendance
