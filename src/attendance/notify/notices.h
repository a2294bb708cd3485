// Attendance notices: the document posted to the webhook, the record of the last delivery
// failure, and the producer side of the notice queue that request handlers call after commit.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace attendance {

class NoticeSender;

inline constexpr std::string_view kNoticeTextTemplate = "[Orvi Access] {}\n{}";
inline constexpr std::string_view kNotifyErrorTemplate = "{}「{}」{}";
inline constexpr std::string_view kQueueFullText = "通知佇列已滿，這則未送出";
inline constexpr std::string_view kReviewEventSuffix = "_review";

inline constexpr std::string_view kTestEvent = "test";
inline constexpr std::string_view kTestTitle = "Orvi Access 推播測試";
inline constexpr std::string_view kTestMessage = "由 {} 發送的測試通知，表示 Webhook 連線正常。";

// The JSON text of one notice, its members sorted by name, stamped with the local time.
std::string attendance_notice_payload(std::string_view event, std::string_view title, std::string_view message);

// The current local time in RFC 3339 with its numeric offset and as many fraction digits as
// the sub-second part needs (none, 3, 6 or 9).
std::string rfc3339_local_now();

// Stores "time「title」failure" as the last error, or clears it when there is no failure.
base::Outcome<void> record_notify_error(db::Db& db, std::string_view title,
                                        const std::optional<std::string>& failure);

// Queues a notice unless no webhook is set or the event's switch is "0"; never blocks and never
// fails towards the caller. The settings are read on the caller's connection (a handler calls
// this after its commit); `connect` is how the sender later records the outcome. A full or
// ended queue drops the notice and records why.
void enqueue_attendance_notification(db::Db& db, const db::Connect& connect, std::string_view event,
                                     std::string_view title, std::string_view message);
// The same into the sender that `sender` gives, asked for only when there is a notice to place
// (tests run their own).
using SenderSource = std::function<NoticeSender&()>;
void enqueue_notice(const SenderSource& sender, db::Db& db, const db::Connect& connect, std::string_view event,
                    std::string_view title, std::string_view message);

}  // namespace attendance
