/*
 * Serves the attendance rules form, the test notification and punching in from a phone. Saving the
 * rules and punching both run in an immediate transaction that also holds the audit row, so the
 * change and its record are committed together or not at all. The rules form is first read into a
 * PolicyForm, whose optional members note which groups the page sent, and save_policy_groups then
 * writes just those groups after the basic figures. The stored webhook address is shown masked, so
 * both the save and the test turn a returned mask back into the real address before using it.
 */
#include "api/attendance_policy_routes.h"

#include <fmt/format.h>

#include "attendance/day/attendance_policy.h"
#include "attendance/roster/cutoff_note.h"
#include "attendance/leave/leave_balances.h"
#include "attendance/requests/mobile_punch.h"
#include "attendance/notify/notices.h"
#include "punches/punch_writer.h"
#include "attendance/notify/webhook_delivery.h"
#include "attendance/workbench/workbench_compliance.h"
#include "auth/audit.h"
#include "auth/person_login.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "http/params.h"
#include "punches/changed_dates.h"

namespace api {
namespace {

constexpr std::string_view kPolicyPermissionText = "需要考勤權限才能修改考勤規則";
constexpr std::string_view kTestPermissionText = "需要考勤權限才能測試推播";
constexpr std::string_view kNotLinkedText = "此帳號尚未綁定人員，無法使用手機打卡";
constexpr std::string_view kPolicySavedText = "考勤規則已儲存；排班合規只做提醒、不擋發布，門檻待專業核定。";
constexpr std::string_view kTestSentText = "測試推播已送出（HTTP {}）";
constexpr std::string_view kPolicyAuditAction = "attendance_policy_save";
// The placeholders are filled by position in save_attendance_policy_form, so a field added or
// moved here needs the same change in the argument list there. The first pair shows the cutoff
// before and after the save.
constexpr std::string_view kPolicyAuditTarget =
    "cutoff={}->{}; leave_day_minutes={}; warning_min_rest_minutes={}; warning_max_consecutive_days={}; "
    "variable_hours={}; mobile={}; radius={}; single_admin_self_approve={}; mode=first_last";
constexpr std::string_view kPunchAuditAction = "self_mobile_punch";
constexpr std::string_view kPunchAuditTarget = "user={};kind={};lat={};lng={};dist={};accuracy={}";
constexpr std::string_view kDegreesText = "{:.6f}";
constexpr std::string_view kWholeText = "{:.0f}";

bool may_edit_attendance(const RequestContext& ctx) { return holds(ctx, "system") || holds(ctx, "attendance"); }

// Exactly "1" and "true" switch on; other text, including "on" and "TRUE", counts as off.
bool on_flag(std::string_view v) { return v == "1" || v == "true"; }

// A switch that is on when it is missing.
bool flag_on_by_default(const http::ParamMap& form, std::string_view name) {
  // Missing gives on, "0" gives off, and an empty value also gives off because the field is
  // present.
  const std::string* v = http::find_param(form, name);
  return !v || on_flag(*v);
}

// Untrimmed integers: `absent` when the field is missing, `unreadable` when it does not parse.
std::int64_t form_int(const http::ParamMap& form, std::string_view name, std::int64_t absent, std::int64_t unreadable) {
  // The two fallbacks let a caller keep a field that was not sent apart from one that holds bad
  // text. With 0 and -1, a missing field gives 0 and "abc" gives -1.
  const std::string* v = http::find_param(form, name);
  if (!v) return absent;
  return base::parse_i64(*v).value_or(unreadable);
}

// Trimmed decimal numbers: none when missing, empty or not a number.
std::optional<double> form_real(const http::ParamMap& form, std::string_view name) {
  const std::string* v = http::find_param(form, name);
  if (!v) return std::nullopt;
  return base::parse_f64(base::trim_space(*v));
}

// The form as read, before any rule is applied. An empty optional means the page did not send that
// setting, and the stored one is then left alone, so reading a missing field as false or blank
// would overwrite it.
struct PolicyForm {
  std::string cutoff;
  std::int64_t leave_day_minutes = 0;
  std::int64_t min_rest_minutes = 0;
  std::int64_t max_consecutive_days = 0;
  std::optional<std::string> annual_leave_mode;  // carried and not blank
  std::optional<bool> mobile;                    // carried
  std::optional<double> gps_lat, gps_lng;
  std::int64_t gps_radius_m = attendance::kDefaultGpsRadius;
  std::optional<std::string> variable_hours;
  std::string variable_start, min_rest_reason;
  std::optional<std::string> webhook_url;
  bool notify_on_submit = true, notify_on_review = true, notify_daily_digest = true;
  std::optional<bool> self_approve;
};

PolicyForm read_policy_form(const http::ParamMap& form) {
  PolicyForm f;
  f.cutoff = http::query_value(form, "cutoff");
  // Both fallbacks are the default here, so unreadable text ends up as the normal length of a
  // leave day and is not reported as an error.
  f.leave_day_minutes = form_int(form, "leave_day_minutes", attendance::kDefaultLeaveDayMinutes,
                                 attendance::kDefaultLeaveDayMinutes);
  // A missing warning figure becomes 0, while unreadable text becomes -1 and so stays
  // distinguishable for the code that saves it.
  f.min_rest_minutes = form_int(form, "warning_min_rest_minutes", 0, -1);
  f.max_consecutive_days = form_int(form, "warning_max_consecutive_days", 0, -1);
  // A blank mode counts as not sent, unlike variable_hours and the webhook address below, where an
  // empty value still counts as sent and is passed on to be saved.
  if (const std::string* v = http::find_param(form, "annual_leave_mode"); v && !base::trim_space(*v).empty())
    f.annual_leave_mode = std::string(base::trim_space(*v));
  // Left empty when the field is missing, so an older or partial page does not switch phone
  // punching off by omission.
  if (const std::string* v = http::find_param(form, "mobile_punch_enabled")) f.mobile = on_flag(*v);
  f.gps_lat = form_real(form, "gps_lat");
  f.gps_lng = form_real(form, "gps_lng");
  // Trimmed before parsing, unlike the figures read through form_int, so " 200 " is read as 200.
  // Unreadable text falls back to the default radius.
  if (const std::string* v = http::find_param(form, "gps_radius_m"))
    f.gps_radius_m = base::parse_i64(base::trim_space(*v)).value_or(attendance::kDefaultGpsRadius);
  if (const std::string* v = http::find_param(form, "variable_hours")) f.variable_hours = *v;
  f.variable_start = http::query_value(form, "variable_start");
  f.min_rest_reason = http::query_value(form, "min_rest_reason");
  if (const std::string* v = http::find_param(form, "notify_webhook_url")) f.webhook_url = *v;
  // The three notice switches take effect only together with a sent webhook address, because
  // save_policy_groups writes them in that group.
  f.notify_on_submit = flag_on_by_default(form, "notify_on_submit");
  f.notify_on_review = flag_on_by_default(form, "notify_on_review");
  f.notify_daily_digest = flag_on_by_default(form, "notify_daily_digest");
  if (const std::string* v = http::find_param(form, "single_admin_self_approve")) f.self_approve = on_flag(*v);
  return f;
}

// The URL meant: the page shows the stored one masked, and sending that mask back means it.
base::Outcome<std::string> unmasked_webhook_url(db::Db& db, const std::string& posted) {
  auto stored = db::read_app_setting(db, attendance::kNotifyWebhookUrlKey);
  if (!stored) return db::refused(stored.error());
  const std::string current = stored->value_or("");
  const std::string mask = attendance::masked_webhook_url(current);
  // The first test covers a stored address that the masking leaves unchanged; there is then no
  // hidden part to restore. Otherwise a post equal to the mask returns the stored address, and any
  // other text counts as a new address. Without this, saving the page untouched would store the
  // mask over the real address.
  if (mask != current && base::trim_space(posted) == mask) return current;
  return posted;
}

// Writes group by group and stops at the first refusal. Earlier groups may already be written by
// then, so the caller must hold a transaction and commit only on success.
base::Outcome<void> save_policy_groups(db::Db& db, const PolicyForm& f) {
  if (auto s = attendance::save_attendance_policy(db, f.cutoff, f.leave_day_minutes, f.min_rest_minutes,
                                                  f.max_consecutive_days);
      !s)
    return std::unexpected(s.error());
  if (f.annual_leave_mode)
    if (auto s = attendance::save_annual_leave_mode(db, *f.annual_leave_mode); !s) return std::unexpected(s.error());
  if (f.mobile)
    if (auto s = attendance::save_mobile_punch_settings(db, *f.mobile, f.gps_lat, f.gps_lng, f.gps_radius_m); !s)
      return std::unexpected(s.error());
  // The start date and the reason are passed on only when variable_hours was sent. The minimum
  // rest figure goes to both the basic policy and this group, taken from the same form field.
  if (f.variable_hours)
    if (auto s = attendance::save_compliance_settings(db, *f.variable_hours, f.variable_start, f.min_rest_reason,
                                                      f.min_rest_minutes);
        !s)
      return std::unexpected(s.error());
  if (f.webhook_url) {
    // Has to run before the new address is saved, because it compares the post with the address
    // still stored.
    auto url = unmasked_webhook_url(db, *f.webhook_url);
    if (!url) return std::unexpected(url.error());
    if (auto s = attendance::save_notify_settings(db, *url, f.notify_on_submit, f.notify_on_review,
                                                  f.notify_daily_digest);
        !s)
      return std::unexpected(s.error());
  }
  // This save reports a plain database error, which has to be turned into a refusal; the
  // attendance saves above already return refusals that are passed on as they are.
  if (f.self_approve)
    if (auto s = auth::save_single_admin_self_approve(db, *f.self_approve); !s) return db::refused(s.error());
  return {};
}

// Audit figures: six decimals for degrees, none for metres; empty when absent.
std::string degrees_text(const std::optional<double>& v) { return v ? fmt::format(kDegreesText, *v) : std::string(); }
// Rounds to whole metres, so 12.6 is written as 13. The degrees keep six decimals, so 1.5 becomes
// 1.500000.
std::string whole_text(const std::optional<double>& v) { return v ? fmt::format(kWholeText, *v) : std::string(); }

}  // namespace

// The policy, with the note on the night shifts the cutoff cuts short when there are any.
RouteResult read_attendance_policy(const HttpRequest&, RequestContext& ctx) {
  auto policy = attendance::attendance_policy(*ctx.db);
  if (!policy) return document_or_500(std::unexpected(policy.error()));
  auto note = attendance::stored_cutoff_note(*ctx.db);
  if (!note) return document_or_500(std::unexpected(note.error()));
  // The key is added only when there is something to say, so a page can take its absence to mean
  // that there is no note.
  if (!note->empty()) policy->body.object["cutoff_note"] = std::move(*note);
  return std::move(*policy);
}

RouteResult save_attendance_policy_form(const HttpRequest& req, RequestContext& ctx) {
  if (!may_edit_attendance(ctx)) return refused(kPolicyPermissionText);
  const PolicyForm f = read_policy_form(http::parse_query(req.body_text));
  db::Db& db = *ctx.db;
  // Taken before the old cutoff is read, so no other writer can change it between that read and
  // the save, and the audited "before" value is the one actually replaced.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  // Must come before save_policy_groups, which overwrites this setting.
  auto previous = db::read_app_setting(db, punches::kDayCutoffKey);
  if (!previous) return db::refused(previous.error()).error();
  if (auto s = save_policy_groups(db, f); !s) return s.error();
  // If no cutoff was stored, the default is shown as the old value. A dash marks variable_hours or
  // self-approval as not sent, which differs from a self-approval sent as off and written as 0.
  const std::string target =
      fmt::format(kPolicyAuditTarget, previous->value_or(std::string(punches::kDefaultDayCutoff)), f.cutoff,
                  f.leave_day_minutes, f.min_rest_minutes, f.max_consecutive_days, f.variable_hours.value_or("-"),
                  f.mobile.value_or(false), f.gps_radius_m,
                  f.self_approve ? (*f.self_approve ? "1" : "0") : "-");
  // A failed audit write returns before the commit, so changed rules do not go live without a row
  // that says who changed them.
  if (auto a = auth::write_audit(db, ctx.actor(), kPolicyAuditAction, target, auth::AuditWord::saved); !a)
    return db::refused(a.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(kPolicySavedText);
}

RouteResult send_attendance_test_notice(const HttpRequest& req, RequestContext& ctx) {
  if (!may_edit_attendance(ctx)) return refused(kTestPermissionText);
  const auto form = http::parse_query(req.body_text);
  std::string url(base::trim_space(http::query_value(form, "webhook_url")));
  // An empty field tests the stored address, a returned mask means the stored address as well, and
  // other text is tested as typed without being saved. If the stored setting cannot be read, the
  // address stays empty and goes on to the validation below.
  if (url.empty()) {
    auto stored = db::read_app_setting(*ctx.db, attendance::kNotifyWebhookUrlKey);
    url = stored ? stored->value_or("") : std::string();
  } else if (auto meant = unmasked_webhook_url(*ctx.db, url)) {
    url = std::move(*meant);
  }
  // An address that is no webhook is bad input (400); a send that fails is answered as the row says.
  if (auto checked = attendance::validate_webhook_url(url); !checked)
    return http::at_its_kind(base::RefusalKind::invalid_input, checked.error().text);
  const std::string body = attendance::attendance_notice_payload(
      attendance::kTestEvent, attendance::kTestTitle, fmt::format(attendance::kTestMessage, principal(ctx).username));
  auto sent = attendance::send_attendance_webhook(url, body);
  // The refusal from the delivery is passed on unchanged. On success the value placed in the
  // message is the HTTP status the receiver answered with.
  if (!sent) return sent.error();
  return base::said(fmt::format(kTestSentText, *sent));
}

RouteResult punch_from_phone(const HttpRequest& req, RequestContext& ctx) {
  // The person comes from the signed-in account and not from the form, so a request cannot punch
  // for somebody else. An account without a linked person is refused.
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  if (!user_no) return refused(kNotLinkedText);
  const auto form = http::parse_query(req.body_text);
  const std::string kind(http::query_value(form, "kind"));
  // A missing or unreadable coordinate stays empty and does not become 0, which would be a real
  // place on the map. mobile_punch gets the position as it is and decides on it.
  const attendance::GpsPosition at{form_real(form, "lat"), form_real(form, "lng"), form_real(form, "accuracy")};
  db::Db& db = *ctx.db;
  // The punch and its audit row share this transaction, so a refusal or a failed audit write
  // returns with neither of them committed.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  auto punched = attendance::mobile_punch(db, *user_no, kind, at);
  if (!punched) return punched.error();
  // The audit row is the only record of the position and distance: without it nothing is kept.
  const std::string target =
      fmt::format(kPunchAuditTarget, *user_no, kind, degrees_text(at.lat), degrees_text(at.lng),
                  punched->distance_m ? std::to_string(*punched->distance_m) : "", whole_text(at.accuracy));
  if (auto a = auth::write_audit(db, ctx.actor(), kPunchAuditAction, target, auth::AuditWord::ok); !a)
    return db::refused(a.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  // Queued after the commit, so the export is not told about a date whose punch was not stored.
  // The pointer refers into the answer, so this must also run before the answer is moved out
  // below.
  if (const auto* date = punched->answer.body.find("date"); date && date->is_string())
    punches::queue_punch_export_date(date->text);
  return std::move(punched->answer);
}

}  // namespace api
