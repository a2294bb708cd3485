/*
 * Turns the requests about member passes into calls on the members, people and jobs code. Each
 * handler parses the query or the form body, builds typed values and hands them on with the
 * request's database and, for changes to passes, the acting account; most results go back through
 * answer(). Rules about passes are left to the called functions, so a missing position travels on
 * as an empty optional. The one piece of state shared between requests is the replaceable source
 * of the share address, kept behind a mutex.
 */
#include "api/member_routes.h"

#include <mutex>

#include "api/person_device_routes.h"
#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "db/settings.h"
#include "devices/endpoints.h"
#include "base/parse.h"
#include "http/params.h"
#include "members/batch_issue.h"
#include "members/member_list.h"
#include "members/member_settings.h"
#include "members/pass_changes.h"
#include "members/validity.h"
#include "people/person_card.h"
#include "jobs/person_devices.h"
#include "timezones/zones.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kSettingsFormatRefusal = "設定格式不對";
constexpr std::string_view kSettingsSaved = "會員設定已儲存";
constexpr std::string_view kDatesRefusal = "請填開始與結束日期";

// Guards g_share_target_for_tests, which a test may replace while a request on another thread is
// copying it.
std::mutex g_share_target_mutex;
std::function<cloud::ShareTarget(db::Db&)> g_share_target_for_tests;

members::Actor actor_of(const RequestContext& ctx) { return {ctx.actor(), principal(ctx).username}; }

RouteResult answer(base::Outcome<base::Document> done) { return outcome_result(std::move(done)); }

// The `user_no` form value: unsigned decimal, 0 and anything unreadable count as none.
std::optional<std::uint32_t> member_position_param(const http::ParamMap& form) {
  // Gives callers a single "no member" case: user_no=12 yields 12, while user_no=0, an absent
  // field and user_no=abc all yield an empty optional.
  auto n = base::parse_u32(http::query_value(form, "user_no"));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> body_position(const HttpRequest& req) {
  return member_position_param(http::parse_query(req.body_text));
}

std::optional<base::Date> date_param(const http::ParamMap& m, std::string_view key) {
  return base::parse_ymd(http::param_str(m, key));
}

// Copies the function under the lock and calls it after the lock is released. A source may
// therefore be slow, or call the setter itself, without blocking or deadlocking on this
// non-recursive mutex. An empty function falls through to the real share target.
cloud::ShareTarget share_target_of(db::Db& db) {
  std::function<cloud::ShareTarget(db::Db&)> source;
  {
    std::lock_guard lock(g_share_target_mutex);
    source = g_share_target_for_tests;
  }
  return source ? source(db) : cloud::share_target(db);
}

}  // namespace

RouteResult list_member_passes(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  // The current local date is passed in, so the list is judged against the day on this machine's
  // clock, not a UTC day.
  auto list = members::list_members(*ctx.db, http::param_str(m, "filter"), http::param_str(m, "q"),
                                    members::date_of(members::local_now_datetime()));
  if (!list) return base::Refusal{base::RefusalKind::storage, list.error().display()};
  return std::move(*list);
}

RouteResult show_member_settings(const HttpRequest&, RequestContext& ctx) {
  db::Db& db = *ctx.db;
  auto groups = db.query_rows("SELECT id,COALESCE(name,'') FROM access_groups ORDER BY id");
  if (!groups) return base::Refusal{base::RefusalKind::storage, groups.error().display()};
  json::Array group_list;
  for (const db::Row& r : *groups) group_list.emplace_back(json::Object{{"id", r[0].i}, {"name", r[1].s}});
  auto zones_text = timezones::list_time_zones(db);
  if (!zones_text) return base::Refusal{base::RefusalKind::storage, zones_text.error().display()};
  // The zone list arrives as JSON text and is parsed so that it nests in the answer as a value,
  // not as a quoted string. If the text doesn't parse, "zones" is null and the rest of the
  // settings is still sent.
  auto zones = json::parse(*zones_text);
  // can_edit only tells the page whether the account holds `system`; nothing in this handler is
  // withheld without it.
  return base::answer_with_ok(true, json::Object{{"antipassback_ready", false},
                                                 {"can_edit", holds(ctx, "system")},
                                                 {"defaults", members::default_member_settings()},
                                                 {"groups", std::move(group_list)},
                                                 {"settings", members::load_member_settings(db)},
                                                 {"zones", zones ? std::move(*zones) : json::Value()}});
}

RouteResult save_member_settings(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  auto parsed = json::parse(http::param_str(m, "payload"));
  if (!parsed) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSettingsFormatRefusal)};
  // The normalized document, not the one sent, is both stored and returned, so the page shows what
  // was saved. A refusal here leaves the stored settings as they were.
  auto normal = members::normalize_member_settings(*ctx.db, *parsed);
  if (!normal) return normal.error();
  if (auto s = db::upsert_app_setting(*ctx.db, members::kMemberSettingsKey, json::dump(*normal)); !s)
    return base::Refusal{base::RefusalKind::storage, s.error()};
  (void)auth::write_audit(*ctx.db, ctx.actor(), "member_settings_save", members::kMemberSettingsKey,
                          auth::AuditWord::ok);
  return base::answer_with_ok(true, json::ordered({{"msg", kSettingsSaved}, {"settings", *normal}}), 1);
}

RouteResult show_member_qr(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  // An absent or unreadable user_no isn't refused by this handler; require_member receives the
  // empty optional and its error is the answer.
  auto user_no = members::require_member(*ctx.db, member_position_param(m));
  if (!user_no) return user_no.error();
  return answer(people::show_person_card(*ctx.db, *user_no, ctx.actor(), "member"));
}

RouteResult report_member_visits(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const auto from = date_param(m, "from");
  const auto to = date_param(m, "to");
  // Both ends are required: one missing or unreadable date refuses the whole report, so there is
  // no open-ended range.
  if (!from || !to) return base::Refusal{base::RefusalKind::invalid_input, std::string(kDatesRefusal)};
  return answer(members::member_visits(*ctx.db, *from, *to));
}

RouteResult issue_member_pass(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  // The braces fill IssueRequest by position. Name, phone and plan come from the same kind of
  // call, so swapping two of them would still compile and put the values in the wrong fields.
  const members::IssueRequest form{http::param_string(m, "name"),
                                   http::param_string(m, "phone"),
                                   http::param_string(m, "plan"),
                                   base::read_sent_date(http::param_str(m, "start"), base::parse_ymd),
                                   http::param_string(m, "term"),
                                   members::read_hours_text(http::param_str(m, "hours")),
                                   members::read_end_text(http::param_str(m, "until"))};
  return answer(members::issue_member_pass(*ctx.db, actor_of(ctx), form));
}

RouteResult extend_member_pass(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  // The order differs from IssueRequest: here term precedes plan and until precedes hours. Don't
  // copy the initializer from one to the other.
  const members::ExtendRequest form{member_position_param(m), http::param_string(m, "term"),
                                    http::param_string(m, "plan"), members::read_end_text(http::param_str(m, "until")),
                                    members::read_hours_text(http::param_str(m, "hours"))};
  return answer(members::extend_member_pass(*ctx.db, actor_of(ctx), form));
}

RouteResult reissue_member_pass(const HttpRequest& req, RequestContext& ctx) {
  return answer(members::reissue_member_pass(*ctx.db, actor_of(ctx), body_position(req)));
}

RouteResult revoke_member_pass(const HttpRequest& req, RequestContext& ctx) {
  return answer(members::revoke_member_pass(*ctx.db, actor_of(ctx), body_position(req)));
}

RouteResult recycle_member_pass(const HttpRequest& req, RequestContext& ctx) {
  // The check runs before anything is deleted, and its refusal ends the request. What it returns,
  // a pair, supplies two of the arguments of the deletion.
  auto member = members::check_member_recycle(*ctx.db, actor_of(ctx), body_position(req));
  if (!member) return member.error();
  std::vector<std::string> keys;
  // Keys are collected for every device in the request's context, so the deletion is given the
  // full list and not just one controller.
  for (const auto& d : ctx.devices) keys.push_back(devices::format_device_key(d));
  return person_delete_answer(jobs::delete_person(*ctx.db, member->first, keys, member->second));
}

RouteResult share_member_pass(const HttpRequest& req, RequestContext& ctx) {
  // The target is looked up for each request, so a replaced source takes effect from the next
  // share.
  const cloud::ShareTarget target = share_target_of(*ctx.db);
  return answer(members::share_member_pass(*ctx.db, actor_of(ctx), body_position(req), target.kind, target.url));
}

RouteResult preview_member_batch(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  return answer(members::preview_member_batch(*ctx.db, http::query_value(m, "text")));
}

RouteResult apply_member_batch(const HttpRequest& req, RequestContext& ctx) {
  // The text is read from this request's own form. Nothing is kept from a preview, so the page has
  // to send the whole text again.
  const http::ParamMap m = http::parse_query(req.body_text);
  return answer(members::apply_member_batch(*ctx.db, actor_of(ctx), http::query_value(m, "text")));
}

void set_member_share_target_for_tests(std::function<cloud::ShareTarget(db::Db&)> source) {
  std::lock_guard lock(g_share_target_mutex);
  g_share_target_for_tests = std::move(source);
}

}  // namespace api
