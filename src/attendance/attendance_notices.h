// Attendance notices posted to the organisation's webhook: the notice document, one delivery,
// and the last delivery error kept for the policy page.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kNotifyWebhookUrlKey = "attendance_notify_webhook_url";
inline constexpr std::string_view kNotifyLastErrorKey = "attendance_notify_last_error";

// The notice's JSON text: content, event, message, text, timestamp, title.
std::string attendance_notice_payload(std::string_view event, std::string_view title, std::string_view message);

// One POST of the notice; the HTTP status of a delivered notice, else the failure text.
std::expected<long, std::string> send_attendance_webhook(std::string_view url, std::string_view body);

// Stores "{time}「title」failure" as the last error, or clears it after a success.
std::expected<void, std::string> record_notify_error(db::Db& db, std::string_view title, std::optional<std::string_view> failure);

}  // namespace attendance
