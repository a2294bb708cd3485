// The daily digest of open attendance exceptions: on the first scheduler pass at or after 09:00
// the month of yesterday is classified and, when anything is open, one short text goes straight
// to the attendance webhook. A marker keeps it to once a day, whatever the delivery's outcome.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/close/day_exceptions.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/connect.h"

namespace scheduler {

inline constexpr std::string_view kDigestSwitchKey = "attendance_notify_daily_digest";
inline constexpr std::string_view kDigestLastKey = "attendance_notify_digest_last";

// Delivers one notice body to the URL: the HTTP status, or the refusal whose text is recorded.
using DigestSender = std::function<base::Outcome<long>(std::string_view url, std::string_view body)>;

// `send` defaults to the attendance webhook delivery.
void send_daily_digest(const db::Connect& connect, base::Date today, const DigestSender& send = {});

// "缺卡 2" for each kind present, in the kind table's order.
std::vector<std::string> digest_kind_counts(const std::vector<attendance::DayException>& open);

// The digest's lines joined by line feeds (no final one).
std::string digest_text(const std::vector<attendance::DayException>& open);

}  // namespace scheduler
