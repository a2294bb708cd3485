/*
 * Sends one webhook notice a day about open attendance exceptions and remembers the day in the app
 * settings. The cheap checks come first: the switch, the webhook address and the mark of the last
 * day handled can each end the call before any attendance rows are collected. The rows collected
 * for yesterday's date are then classified, the open exceptions are kept and written out as text,
 * and the result of the delivery is recorded.
 */
#include "scheduler/daily_digest.h"

#include <chrono>

#include <fmt/format.h>

#include "attendance/notify/notices.h"
#include "attendance/notify/webhook_delivery.h"
#include "attendance/close/day_exceptions.h"
#include "base/strings.h"
#include "db/settings.h"

namespace scheduler {
namespace {

using base::json::Value;

constexpr std::string_view kDigestContext = "每日異常摘要";
constexpr std::string_view kDigestEvent = "attendance_daily_digest";
constexpr std::string_view kTitleFormat = "{} 考勤異常摘要";
constexpr std::string_view kHeadFormat = "共 {} 筆：{}";
constexpr std::string_view kLineFormat = "・{}（#{}）{}：{}";
constexpr std::string_view kRestFormat = "……另有 {} 筆，請到「考勤 → 月度核對」查看";
constexpr std::string_view kCountFormat = "{} {}";
constexpr std::size_t kDigestLines = 30;


// A missing key and a failed read both give an empty text; only the flag tells them apart. It is
// set but not cleared here, so one flag can serve several reads in a row.
std::string setting(db::Db& db, std::string_view key, bool& failed) {
  auto v = db::read_app_setting(db, key);
  if (!v) {
    failed = true;
    return {};
  }
  return v->value_or(std::string());
}

}  // namespace

// The entries follow the order of `kExceptionKinds`, not that of the list, and kinds with no open
// exception are left out.
std::vector<std::string> digest_kind_counts(const std::vector<attendance::DayException>& open) {
  std::vector<std::string> out;
  for (const attendance::ExceptionKind& k : attendance::kExceptionKinds) {
    std::size_t n = 0;
    for (const attendance::DayException& e : open) n += e.kind == k.kind ? 1 : 0;
    if (n > 0) out.push_back(fmt::format(kCountFormat, k.label, n));
  }
  return out;
}

std::string digest_text(const std::vector<attendance::DayException>& open) {
  std::string counts;
  for (const std::string& c : digest_kind_counts(open)) {
    if (!counts.empty()) counts += "、";
    counts += c;
  }
  std::string out = fmt::format(kHeadFormat, open.size(), counts);
  // The head counts every exception, but at most 30 are listed: 42 open ones give 30 lines and a
  // last line for the other 12, while exactly 30 give no such last line.
  for (std::size_t i = 0; i < open.size() && i < kDigestLines; ++i) {
    const attendance::DayException& e = open[i];
    out += '\n';
    out += fmt::format(kLineFormat, e.name, base::json::dump(Value(e.user_no)),
                       attendance::exception_kind_label(e.kind), e.reason);
  }
  if (open.size() > kDigestLines) {
    out += '\n';
    out += fmt::format(kRestFormat, open.size() - kDigestLines);
  }
  return out;
}

void send_daily_digest(const db::Connect& connect, base::Date today, const DigestSender& send) {
  auto opened = connect();
  if (!opened) return;
  db::Db& db = *opened;
  bool failed = false;
  // The read must stand left of `failed`, since || evaluates its left side first and the read sets
  // the flag. Only a stored "0" switches the digest off; a missing key leaves it on.
  if (setting(db, kDigestSwitchKey, failed) == "0" || failed) return;
  const std::string url = setting(db, attendance::kNotifyWebhookUrlKey, failed);
  if (failed || base::trim_ascii(url).empty()) return;
  const std::string today_text = base::format_date(today);
  if (setting(db, kDigestLastKey, failed) == today_text || failed) return;
  // Subtracting on sys_days crosses month and year ends: 1 March 2027 gives 28 February 2027.
  const base::Date yesterday{std::chrono::sys_days{today} - std::chrono::days{1}};
  if (!yesterday.ok()) return;
  const std::string yesterday_text = base::format_date(yesterday);

  auto rows = attendance::collect_month_rows(db, yesterday_text);
  // Both failure exits come before today's mark is stored, so a later call on the same day can try
  // again.
  if (!rows) {
    (void)attendance::record_notify_error(db, kDigestContext, rows.error().text);
    return;
  }
  auto records = attendance::classify_month_exceptions(db, *rows);
  if (!records) {
    (void)attendance::record_notify_error(db, kDigestContext, records.error().text);
    return;
  }
  std::vector<attendance::DayException> open;
  for (attendance::DayException& r : *records)
    if (r.open) open.push_back(std::move(r));

  // The mark goes in before the sending, and without it nothing is sent; otherwise each later call
  // today could send the digest again. A failed delivery is therefore not repeated that day, and a
  // day with nothing open is marked too.
  if (!db::upsert_app_setting(db, kDigestLastKey, today_text)) return;
  if (open.empty()) return;
  const std::string title = fmt::format(kTitleFormat, yesterday_text);
  const std::string body = attendance::attendance_notice_payload(kDigestEvent, title, digest_text(open));
  base::Outcome<long> sent = 0;
  // A sender that was passed in replaces the real webhook delivery; an empty one selects it.
  if (send) {
    sent = send(url, body);
  } else if (auto delivered = attendance::send_attendance_webhook(url, body)) {
    sent = *delivered;
  } else {
    sent = std::unexpected(delivered.error());
  }
  if (sent) {
    (void)attendance::record_notify_error(db, title, std::nullopt);
  } else {
    (void)attendance::record_notify_error(db, title, sent.error().text);
  }
}

}  // namespace scheduler
