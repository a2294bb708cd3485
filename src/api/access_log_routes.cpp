/*
 * Answers the access-log requests: filter options, people search, pages, export, report and the
 * explanation of a refusal, plus saved view preferences. Each log handler first derives a scope
 * from the session, either every record or only the linked person's, and stops if a limited
 * account has no linked person. Only then does it read the parameters that become a filter, and
 * the access_log functions do the querying. The preference handlers need no scope, as they work
 * under the account's own id.
 */
#include "api/access_log_routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "access_log/why.h"
#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "home/account_prefs.h"
#include "home/usage_profile.h"
#include "platform/clock.h"
#include "base/json.h"
#include "http/client_gone.h"
#include "http/params.h"
#include "xlsx/base64.h"
#include "xlsx/writer.h"

namespace api {
namespace {

// Denying this item narrows an account to its own records, even when it holds other permissions.
constexpr std::string_view kSeeAllItem = "log.all";
constexpr std::string_view kPrefSavedText = "已儲存";
constexpr std::string_view kBadEventIdText = "紀錄編號無效";
// The options' form for a people picker that searches on the server.
constexpr std::string_view kCountedPeopleForm = "count";

// Every record, or only the records of the account's linked person (none when it has none).
struct AccessLogScope {
  bool all = false;
  // Empty either because everything is visible or because the account has no linked person; read
  // it together with all.
  std::optional<std::uint32_t> own_user_no;
};

// An account with permissions, log.all denied and linked person 12 gives {false, 12}. A plain
// viewer sees everything whatever the other tests say, and an account without permissions that is
// no plain viewer is limited.
AccessLogScope access_log_scope(const auth::AccountSession& s) {
  const bool denied_all = std::find(s.denied.begin(), s.denied.end(), kSeeAllItem) != s.denied.end();
  const bool sees_all = (!s.permissions.empty() && !denied_all) || auth::is_plain_viewer(s);
  return AccessLogScope{sees_all, sees_all ? std::nullopt : s.user_no};
}

base::Refusal no_records_for_account() { return refused(access_log::kNoRecordsForAccountText); }

// Every log handler must ask this before it uses the scope. Some dereference own_user_no
// afterwards, and the filter would otherwise carry user number 0, the same value an unrestricted
// request without a user_no carries.
bool limited_without_person(const AccessLogScope& scope) { return !scope.all && !scope.own_user_no; }

// Missing and unreadable numbers both become 0, so a caller cannot tell them from a 0 that was
// sent.
std::int64_t i64_or_zero(const http::ParamMap& m, std::string_view name) {
  return base::parse_i64(http::query_value(m, name)).value_or(0);
}

// Unsigned decimal; 1 when missing or not a number (0 stays 0).
std::uint64_t page_param(const http::ParamMap& m) {
  const std::string* page = http::find_param(m, "page");
  if (!page) return 1;
  return base::parse_u64(*page).value_or(1);
}

std::string local_minutes_now() {
  const platform::LocalTime t = platform::local_now();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

// 400 on every access-log route, the export's too, whose row answers its other refusals at 200.
base::Refusal refused_filter(std::string_view message) { return http::at_its_kind(base::RefusalKind::invalid_input, message); }

// The filter from the query string; in the own-records scope `user_no` is the linked person. A
// date bound that is no date is refused.
std::expected<access_log::AccessLogFilter, std::string> read_access_log_filter(const http::ParamMap& m,
                                                                              const AccessLogScope& scope) {
  auto dates = http::date_bounds_param(m);
  if (!dates) return std::unexpected(std::move(dates.error()));
  access_log::AccessLogFilter f;
  f.from = dates->from;
  f.to = dates->to;
  f.device = http::query_value(m, "device");
  f.devices = http::query_value(m, "devices");
  f.q = http::query_value(m, "q");
  f.origin = http::query_value(m, "origin");
  // In the limited scope a user_no in the query string is ignored, so a request cannot pick
  // another person through it.
  f.user_no = scope.all ? i64_or_zero(m, "user_no") : static_cast<std::int64_t>(scope.own_user_no.value_or(0));
  f.area = http::query_value(m, "area");
  f.result = http::query_value(m, "result");
  f.dept = i64_or_zero(m, "dept");
  f.direction = http::query_value(m, "direction");
  f.exclude = http::query_value(m, "exclude");
  f.card = http::query_value(m, "card");
  f.sort = http::query_value(m, "sort");
  f.order = http::query_value(m, "order");
  f.users = access_log::read_number_list(http::query_value(m, "users"));
  f.user_from = i64_or_zero(m, "user_from");
  f.user_to = i64_or_zero(m, "user_to");
  f.depts = access_log::read_number_list(http::query_value(m, "depts"));
  return f;
}

}  // namespace

RouteResult list_access_log_options(const HttpRequest& req, RequestContext& ctx) {
  const AccessLogScope scope = access_log_scope(principal(ctx));
  if (limited_without_person(scope)) return no_records_for_account();
  const http::ParamMap m = http::parse_query(req.query);
  // Any value other than the counted form, a missing one included, gets the listed form.
  const auto people = http::query_value(m, "people") == kCountedPeopleForm ? access_log::OptionsPeople::counted
                                                                           : access_log::OptionsPeople::listed;
  const std::string_view if_none_match = req.header("if-none-match");
  // The callback compares the current tag with the browser's If-None-Match while the answer is
  // being made. An answer without a body means the browser's copy still holds.
  auto answer = access_log::access_log_options_answer(
      *ctx.db, !scope.all, scope.own_user_no, people,
      [&](std::string_view tag) { return http::none_match_lists(if_none_match, tag); });
  if (!answer) return document_or_500(std::unexpected(std::move(answer.error())));
  // An empty tag sends no ETag line at all, rather than an empty one.
  const std::string tag_line = answer->tag.empty() ? std::string() : fmt::format("ETag: {}\r\n", answer->tag);
  // The browser's copy is current: 304 with the tag line and no body, written here.
  if (!answer->body) return Done{ctx.answer(http::kStatusNotModified, http::kContentJson, {}, tag_line)};
  return Done{ctx.answer(http::kStatusOk, http::kContentJson, http::document_text(std::move(*answer->body)), tag_line)};
}

RouteResult search_access_log_people(const HttpRequest& req, RequestContext& ctx) {
  const AccessLogScope scope = access_log_scope(principal(ctx));
  if (limited_without_person(scope)) return no_records_for_account();
  const http::ParamMap m = http::parse_query(req.query);
  // Not a number asks for the usual few.
  const std::uint64_t asked = base::parse_u64(http::query_value(m, "limit")).value_or(0);
  // Capping before the cast prevents wrapping where size_t has 32 bits: there 4294967297 would
  // turn into 1, while the cap makes it 4294967295.
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(asked, std::numeric_limits<std::size_t>::max()));
  return document_or_500(access_log::search_access_log_people(*ctx.db, http::query_value(m, "q"), limit,
                                                                        !scope.all, scope.own_user_no));
}

RouteResult read_access_log_page(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const AccessLogScope scope = access_log_scope(principal(ctx));
  if (limited_without_person(scope)) return no_records_for_account();
  const auto filter = read_access_log_filter(m, scope);
  if (!filter) return refused_filter(filter.error());
  // A search over a long range can take a while; one the browser gave up on (it sent a newer
  // one, or the page closed) stops with its client.
  const http::StopWhenClientGone stop(*ctx.db, ctx.conn ? ctx.conn->fd() : -1);
  // The search runs while the return value is being built, so the stop guard above is still alive;
  // it has to stay a named local for that reason.
  return document_or_500(access_log::access_log_page(*ctx.db, *filter, page_param(m)));
}

// Builds the whole workbook first and writes the audit row only after that has succeeded, so a
// failed export leaves no such row here. The scope and filter rules are those of the page.
RouteResult export_access_log(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const auth::AccountSession& s = principal(ctx);
  const AccessLogScope scope = access_log_scope(s);
  if (limited_without_person(scope)) return no_records_for_account();
  const auto read = read_access_log_filter(m, scope);
  if (!read) return refused_filter(read.error());
  const access_log::AccessLogFilter& filter = *read;
  db::Db& db = *ctx.db;
  const std::vector<std::string> columns = access_log::parse_export_columns(http::query_value(m, "cols"));
  // Cut once here, so the caption and the audit row carry the same shortened text.
  const std::string desc = access_log::cut_chars(http::query_value(m, "desc"), access_log::kDescMaxChars);
  const home::UsageProfile profile = home::read_usage_profile(db);
  const std::string caption = access_log::export_caption(desc, local_minutes_now(), s.username);
  auto out = access_log::access_log_export(db, filter, columns, profile.scenario, caption);
  if (!out) return out.error();
  // The workbook is answered even when its audit row cannot be written.
  (void)auth::write_audit(db, s.id, access_log::kExportAuditAction, desc,
                          auth::AuditOutcome::detail(fmt::format("{} 筆", out->count)));
  // JSON cannot hold raw bytes, so the workbook travels as base64. The filter's dates are
  // normalised again for the file name because this filter has not been through normalize_filter.
  return base::answer_with_ok(
      true, base::json::Object{{"b64", xlsx::base64_encode(out->workbook)},
                               {"count", out->count},
                               {"mime", xlsx::kXlsxMime},
                               {"name", access_log::export_file_name(base::format_date_or_blank(filter.from),
                                                                     base::format_date_or_blank(filter.to))}});
}

RouteResult read_access_report(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const AccessLogScope scope = access_log_scope(principal(ctx));
  if (limited_without_person(scope)) return no_records_for_account();
  const auto dates = http::date_bounds_param(m);
  if (!dates) return refused_filter(dates.error());
  // Only a missing origin becomes "all" here; one sent empty is passed on as empty text. That is
  // why the parameter is looked up by pointer.
  const std::string* origin = http::find_param(m, "origin");
  const std::string origin_text = origin ? *origin : std::string("all");
  // 0 means no restriction to one person. The dereference relies on the scope check above.
  const std::int64_t user_no = scope.all ? 0 : static_cast<std::int64_t>(*scope.own_user_no);
  return document_or_500(access_log::access_log_page_basic(*ctx.db, dates->from, dates->to,
                                                                     http::query_value(m, "device"),
                                                                     http::query_value(m, "q"), origin_text,
                                                                     page_param(m), user_no));
}

RouteResult explain_access_refusal(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const AccessLogScope scope = access_log_scope(principal(ctx));
  if (limited_without_person(scope)) return no_records_for_account();
  const std::string* id_text = http::find_param(m, "id");
  // A missing id and one that is no number both end up empty and share one refusal.
  const auto id = id_text ? base::parse_i64(*id_text) : std::nullopt;
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadEventIdText)};
  db::Db& db = *ctx.db;
  // Ownership is settled before anything is explained, so a limited account learns nothing of a
  // record that is not its own.
  if (!scope.all) {
    // Someone else's record is answered as if it did not exist.
    auto own = access_log::event_belongs_to(db, *id, *scope.own_user_no);
    if (!own) return db::refused(own.error()).error();
    // event_belongs_to is also false for an id without an event, so in this scope a missing record
    // and another person's get the same kind and text.
    if (!*own) return base::Refusal{base::RefusalKind::invalid_input, std::string(access_log::kEventNotFoundText)};
  }
  auto told = access_log::explain_access_event(db, *id);
  if (!told) return told.error();
  return std::move(*told);
}

RouteResult read_view_pref(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  // Copied into a string because it is both looked up and echoed in the answer.
  const std::string key(http::query_value(m, "key"));
  auto value = home::read_account_pref(*ctx.db, principal(ctx).id, key);
  if (!value) return value.error();
  return base::answer_with_ok(true, base::json::Object{{"key", key}, {"value", *value}});
}

RouteResult save_view_pref(const HttpRequest& req, RequestContext& ctx) {
  // The body has the form of a query string, so the same parser reads it. The account comes from
  // the session and never from the body, so a caller can save only its own preferences.
  const http::ParamMap m = http::parse_query(req.body_text);
  auto saved =
      home::save_account_pref(*ctx.db, principal(ctx).id, http::query_value(m, "key"), http::query_value(m, "value"));
  if (!saved) return saved.error();
  return base::said(kPrefSavedText);
}

}  // namespace api
