/*
 * Reads the attendance settings, with a default for each missing one, and saves the four that make
 * up the day rules. `read_day_rules` supplies those four by themselves, and `attendance_policy`
 * builds on it to answer with the complete policy document. Saving checks all values before the
 * first write and stores them as text under the keys that `read_day_rules` reads. No value is
 * cached here, so each call reads the settings again.
 */
#include "attendance/day/attendance_policy.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/leave/leave_balances.h"
#include "attendance/requests/mobile_punch.h"
#include "punches/punch_writer.h"
#include "attendance/notify/webhook_delivery.h"
#include "attendance/workbench/workbench_compliance.h"
#include "auth/person_login.h"
#include "base/json.h"
#include "base/parse.h"
#include "db/settings.h"

namespace attendance {
namespace {

// In minutes, so 660 is 11 hours; used when the setting is missing or is not a number.
constexpr std::int64_t kDefaultMinRest = 660;
constexpr std::int64_t kDefaultMaxConsecutive = 6;
// Begins with the slash that ends the host part; `masked_webhook_url` cuts that slash off when
// there is no host part to show.
constexpr std::string_view kMaskTail = "/…";
constexpr std::string_view kHhmmText = "{:02}:{:02}";

db::Result<std::optional<std::string>> read(db::Db& db, std::string_view key) { return db::read_app_setting(db, key); }

// A missing row and a text that does not parse as an integer are treated alike: both give the
// fallback, without an error.
std::int64_t int_or(const std::optional<std::string>& v, std::int64_t fallback) {
  if (!v) return fallback;
  return base::parse_i64(*v).value_or(fallback);
}

// Null tells the client that no coordinate is set. Infinity and NaN also become null, because JSON
// has no number for them.
base::json::Value coordinate(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  const auto d = base::parse_f64(*v);
  if (!d || !std::isfinite(*d)) return nullptr;
  return *d;
}

}  // namespace

std::string masked_webhook_url(std::string_view stored) {
  const std::size_t scheme_end = stored.find("://");
  // Without "://" the host cannot be told from the rest, so the whole text is replaced by "…". An
  // empty setting stays empty, which lets the client tell it from one that is set.
  if (scheme_end == std::string_view::npos) return stored.empty() ? std::string() : std::string(kMaskTail.substr(1));
  // The search starts 3 characters on, past "://", because the slashes of the scheme would
  // otherwise be taken for the end of the host. A query or fragment directly after the host ends
  // it too.
  const std::size_t authority_end = stored.find_first_of("/?#", scheme_end + 3);
  if (authority_end == std::string_view::npos) return std::string(stored);
  const std::string_view rest = stored.substr(authority_end);
  if (rest == "/") return std::string(stored);
  return fmt::format("{}{}", stored.substr(0, authority_end), kMaskTail);
}

base::Outcome<DayRules> read_day_rules(db::Db& db) {
  // One read per key, in a fixed order; a missing row gives the key's default.
  std::optional<std::string> values[4];
  // The order ties this list to the `DayRules` built below, which takes the values by index: a key
  // moved here must be moved there as well.
  const std::string_view keys[4] = {punches::kDayCutoffKey, kLeaveDayMinutesKey, kMinRestKey, kMaxConsecutiveKey};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = read(db, keys[i]);
    if (!v) return db::refused(v.error());
    values[i] = std::move(*v);
  }
  return DayRules{values[0].value_or(std::string(punches::kDefaultDayCutoff)),
                  int_or(values[1], kDefaultLeaveDayMinutes), int_or(values[2], kDefaultMinRest),
                  int_or(values[3], kDefaultMaxConsecutive)};
}

// The first setting that cannot be read ends the call with its error, so the answer is never a
// partly filled policy.
base::Outcome<base::Document> attendance_policy(db::Db& db) {
  auto rules = read_day_rules(db);
  if (!rules) return std::unexpected(rules.error());
  // The rest in a fixed order too, after the module's own four.
  struct Key {
    std::string_view key;
    std::optional<std::string> value;
  };
  // The names in the structured binding below are matched to these entries by position only. A
  // missing name does not compile, but two swapped entries do, and would put one setting's value
  // under another's name.
  Key keys[] = {{kMobilePunchEnabledKey, {}}, {kGpsLatKey, {}},           {kGpsLngKey, {}},
                {kGpsRadiusKey, {}},          {kNotifyLastErrorKey, {}},  {kNotifyWebhookUrlKey, {}},
                {kNotifyOnSubmitKey, {}},     {kNotifyOnReviewKey, {}},   {kNotifyDailyDigestKey, {}},
                {kVariableStartKey, {}},      {kMinRestReasonKey, {}}};
  for (auto& k : keys) {
    auto v = read(db, k.key);
    if (!v) return db::refused(v.error());
    k.value = std::move(*v);
  }
  const auto& [mobile, lat, lng, radius, last_error, url, on_submit, on_review, digest, variable_start,
               min_rest_reason] = keys;
  const bool self_approve = auth::read_single_admin_self_approve(db);
  auto mode = read_annual_leave_mode(db);
  if (!mode) return std::unexpected(mode.error());
  auto compliance = compliance_settings(db);
  if (!compliance) return db::refused(compliance.error());
  // These switches are on by default: a missing row or any text other than "0" counts as on.
  auto on_unless_zero = [](const std::optional<std::string>& v) { return !(v && *v == "0"); };

  // Mobile punching works the other way round from the notification switches: it is reported as
  // enabled only when the stored text is exactly "1", so a missing row means off. Of the webhook
  // address only the masked form goes into the answer.
  return base::answer_with_ok(true, base::json::Object{
                                        {"annual_leave_mode", *mode},
                                        {"cutoff", rules->cutoff},
                                        {"gps_lat", coordinate(lat.value)},
                                        {"gps_lng", coordinate(lng.value)},
                                        {"gps_radius_m", int_or(radius.value, kDefaultGpsRadius)},
                                        {"leave_day_minutes", rules->leave_day_minutes},
                                        {"min_rest_reason", min_rest_reason.value.value_or("")},
                                        {"mobile_punch_enabled", mobile.value == std::optional<std::string>("1")},
                                        {"notify_daily_digest", on_unless_zero(digest.value)},
                                        {"notify_last_error", last_error.value.value_or("")},
                                        {"notify_on_review", on_unless_zero(on_review.value)},
                                        {"notify_on_submit", on_unless_zero(on_submit.value)},
                                        {"notify_webhook_url", masked_webhook_url(url.value.value_or(""))},
                                        {"record_mode", kRecordMode},
                                        {"single_admin_self_approve", self_approve},
                                        {"variable_hours", compliance->variable_hours},
                                        {"variable_start", variable_start.value.value_or("")},
                                        {"warning_max_consecutive_days", rules->max_consecutive_days},
                                        {"warning_min_rest_minutes", rules->min_rest_minutes},
                                    });
}

// All four values are checked before anything is written, so a refused value leaves the settings
// untouched. No transaction is opened here: if a later write fails, the earlier ones are undone
// only when the caller's transaction is rolled back.
base::Outcome<void> save_attendance_policy(db::Db& db, std::string_view cutoff,
                                           std::int64_t leave_day_minutes,
                                           std::int64_t min_rest_minutes,
                                           std::int64_t max_consecutive_days) {
  const auto minutes = parse_hhmm_minutes(cutoff);
  // 1439 is 23:59, the last minute of a day, so 24:00 as a cutoff is refused.
  if (!minutes || *minutes > 1439) return base::refuse(base::RefusalKind::invalid_input, kPolicyCutoffText);
  if (leave_day_minutes < 60 || leave_day_minutes > 1440) return base::refuse(base::RefusalKind::invalid_input, kPolicyLeaveDayText);
  // Zero is accepted here and for the consecutive days below, unlike for the leave day, which
  // needs at least 60 minutes.
  if (min_rest_minutes < 0 || min_rest_minutes > 1440) return base::refuse(base::RefusalKind::invalid_input, kPolicyMinRestText);
  if (max_consecutive_days < 0 || max_consecutive_days > 31)
    return base::refuse(base::RefusalKind::invalid_input, kPolicyConsecutiveText);
  // Rebuilt from the parsed minutes so that the stored form always has two digits on each side:
  // 270 gives 270 / 60 = 4 and 270 % 60 = 30, stored as "04:30".
  const std::string stored_cutoff = fmt::format(kHhmmText, *minutes / 60, *minutes % 60);
  for (const auto& [key, value] : {std::pair{punches::kDayCutoffKey, stored_cutoff},
                                   std::pair{kLeaveDayMinutesKey, std::to_string(leave_day_minutes)},
                                   std::pair{kMinRestKey, std::to_string(min_rest_minutes)},
                                   std::pair{kMaxConsecutiveKey, std::to_string(max_consecutive_days)}})
    if (auto done = db::upsert_app_setting(db, key, value); !done)
      return base::refuse(base::RefusalKind::storage, done.error());
  return {};
}

}  // namespace attendance
