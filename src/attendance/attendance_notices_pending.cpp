// Stand-in until the webhook sender is built: notices are formed and errors recorded, but the
// delivery itself reports that no sender exists yet.
#include "attendance/attendance_notices.h"

#include <fmt/format.h>

#include "base/json.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace attendance {
namespace {

// The notice text is two lines, the prefixed title and then the message. The payload sends that
// same string as both `content` and `text`, so a receiver that reads either member shows the same
// words.
constexpr std::string_view kNoticeTextFormat = "[Orvi Access] {}\n{}";
constexpr std::string_view kErrorFormat = "{:04}-{:02}-{:02} {:02}:{:02}「{}」{}";
constexpr std::string_view kNoSenderText = "Webhook 發送失敗：尚未提供發送功能";

}  // namespace

std::string attendance_notice_payload(std::string_view event, std::string_view title, std::string_view message) {
  const std::string text = fmt::format(kNoticeTextFormat, title, message);
  // The timestamp is read from the clock here, so forming the same notice twice gives two
  // different bodies.
  return base::json::dump(base::json::Value(base::json::Object{{"content", text},
                                                               {"event", event},
                                                               {"message", message},
                                                               {"text", text},
                                                               {"timestamp", platform::local_rfc3339(platform::wall_now())},
                                                               {"title", title}}));
}

std::expected<long, std::string> send_attendance_webhook(std::string_view, std::string_view) {
  return std::unexpected(std::string(kNoSenderText));
}

std::expected<void, std::string> record_notify_error(db::Db& db, std::string_view title, std::optional<std::string_view> failure) {
  // Stays empty when there is no failure, and the upsert below then overwrites the earlier error
  // with empty text instead of removing the row. A failure that is present but blank still stores
  // its time and title.
  std::string stored;
  if (failure) {
    const platform::LocalTime t = platform::local_now();
    stored = fmt::format(kErrorFormat, t.year, t.month, t.day, t.hour, t.minute, title, *failure);
  }
  return db::upsert_app_setting(db, kNotifyLastErrorKey, stored);
}

}  // namespace attendance
