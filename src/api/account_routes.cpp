/*
 * Serves the signed-in account's own actions, the administration of accounts and groups, and two
 * host-wide settings: user capacity and module switches. Handlers that write read a form, pass the
 * typed values on to auth, devices or home, and turn an error's text into the answer.
 * change_password and logout write their own response, because they must send a cookie line. Lists
 * arrive as comma-separated text and go through comma_pieces, but how a bad piece is treated
 * differs from field to field. save_module_switches alone opens a transaction here, to join its
 * save with the audit entry.
 */
#include "api/account_routes.h"

#include "auth/account_email.h"
#include "auth/account_list.h"
#include "auth/accounts.h"
#include "auth/audit.h"
#include "auth/group_admin.h"
#include "auth/person_login.h"
#include "auth/sessions.h"
#include "devices/device_register.h"
#include "home/self_service.h"
#include "devices/user_capacity.h"
#include "home/usage_profile.h"
#include "attendance/requests/approval.h"
#include "members/member_settings.h"
#include "base/json.h"
#include "http/params.h"
#include "base/strings.h"
#include "base/parse.h"
#include "people/people_texts.h"

namespace api {
namespace {

constexpr std::string_view kEmailSavedText = "Email 已儲存";
constexpr std::string_view kLoggedOutText = "已登出";
constexpr std::string_view kBadGroupIdText = "群組編號無效";
constexpr std::string_view kBadAccountIdText = "帳號編號無效";
constexpr std::string_view kBadManagerListText = "主管範圍人員編號無效";
constexpr std::string_view kManagerListTooLongText = "主管範圍人數超過上限";
constexpr std::string_view kModulesSavedText = "使用情境與功能已儲存";
// The saved number is appended directly, hence the space at the end.
constexpr std::string_view kCapacitySavedPrefix = "卡機人數上限已設為 ";
constexpr std::size_t kMaxManagerPeople = 10000;


// Answers that set or clear a cookie write themselves: the common exit writes no header lines.
Done answer_json(RequestContext& ctx, std::string_view status, std::string body, std::string_view extra = {}) {
  return Done{ctx.answer(status, http::kContentJson, body, extra)};
}

// The pieces are views into `text`, which must outlive them. Nothing is trimmed or dropped: "a,,b"
// gives three pieces, and an empty text gives one empty piece, not an empty list, so callers must
// deal with empties themselves.
std::vector<std::string_view> comma_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Pieces between commas, each trimmed, empty ones dropped.
std::vector<std::string> trimmed_texts(std::string_view text) {
  // Holds copies, so the result does not depend on the form's text staying alive: " a, ,b" gives
  // "a" and "b".
  std::vector<std::string> out;
  for (std::string_view piece : comma_pieces(text))
    if (auto t = base::trim_space(piece); !t.empty()) out.emplace_back(t);
  return out;
}

// A positive id only: a value that does not parse or is below 1 counts as not given.
std::optional<std::int64_t> positive_id(std::string_view text) {
  auto n = base::parse_i64(text);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

}  // namespace

// Answers with the address that save_account_email returned, not with the text that was typed.
RouteResult save_my_email(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto saved = auth::save_account_email(*ctx.db, principal(ctx), http::query_value(form, "email"));
  if (!saved) return base::Refusal{base::RefusalKind::invalid_input, std::string(saved.error().text)};
  base::json::Object o;
  o["email"] = *saved;
  o["msg"] = kEmailSavedText;
  return base::answer_with_ok(true, std::move(o));
}

// A successful change yields a new login. Its csrf value goes out in the body and its cookie in
// the header of the same response, so the page can replace both together.
RouteResult change_password(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto login = auth::change_own_password(*ctx.db, principal(ctx), http::query_value(form, "current_password"),
                                         http::query_value(form, "new_password"), ctx.session->kind);
  if (!login) return base::Refusal{base::RefusalKind::invalid_input, std::string(login.error().text)};
  std::string body = http::document_text(base::answer_with_ok(
      true, base::json::ordered({{"msg", auth::kPasswordChanged}, {"csrf", login->principal.csrf}})));
  return answer_json(ctx, http::kStatusOk, std::move(body), api::set_cookie_line(ctx, login->cookie));
}

RouteResult logout(const HttpRequest& req, RequestContext& ctx) {
  // Needed twice: to end the right kind of session and to choose which cookie to clear.
  const auth::SessionKind kind = ctx.session->kind;
  // When this returns false, the handler ends without writing a body or a cookie line.
  if (!auth::handle_logout(*ctx.db, principal(ctx).id, req.header("cookie"), kind)) return Done{};
  return answer_json(ctx, http::kStatusOk, http::envelope(true, kLoggedOutText),
                     api::set_cookie_line(ctx, auth::clearing_session_cookie(kind)));
}

RouteResult list_accounts(const HttpRequest&, RequestContext& ctx) {
  // The account list needs the approver map, so it is built first. Its error is wrapped in the
  // result type document_or_500 takes, and so is answered like a failed read of the list itself.
  auto approvers = attendance::build_approver_map(*ctx.db);
  if (!approvers) return document_or_500(db::Result<std::string>(std::unexpected(approvers.error())));
  return document_or_500(auth::list_auth_accounts(*ctx.db, *approvers));
}

RouteResult update_accounts_in_batch(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  std::vector<std::int64_t> ids;
  // Unreadable pieces are dropped without refusing the batch: "3,x,7" acts on 3 and 7.
  for (std::string_view piece : comma_pieces(http::query_value(form, "ids")))
    if (auto n = base::parse_i64(base::trim_space(piece))) ids.push_back(*n);
  // Passed on even when it holds no number; whether the action needs a group is for
  // batch_update_accounts to judge.
  const auto group = base::parse_i64(http::query_value(form, "group_id"));
  auto done = auth::batch_update_accounts(*ctx.db, principal(ctx), http::query_value(form, "action"), ids, group);
  if (!done) return base::Refusal{base::RefusalKind::invalid_input, std::string(done.error().text)};
  return base::said(*done);
}

RouteResult list_groups(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(auth::list_auth_groups(*ctx.db));
}

RouteResult save_group(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  // An id that is missing, unreadable or below 1 reaches save_auth_group as nullopt.
  auto saved = auth::save_auth_group(*ctx.db, principal(ctx), positive_id(http::query_value(form, "id")),
                                     http::query_value(form, "name"), http::query_value(form, "description"),
                                     trimmed_texts(http::query_value(form, "permissions")),
                                     trimmed_texts(http::query_value(form, "denied")));
  if (!saved) return base::Refusal{base::RefusalKind::invalid_input, std::string(saved.error().text)};
  return base::said(auth::kGroupSaved);
}

RouteResult delete_group(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auto id = positive_id(http::query_value(form, "id"));
  // Here an id is required, so the nullopt that save_group passes on is refused.
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadGroupIdText)};
  auto deleted = auth::delete_auth_group(*ctx.db, principal(ctx), *id);
  if (!deleted) return base::Refusal{base::RefusalKind::invalid_input, std::string(deleted.error().text)};
  return base::said(auth::kGroupDeleted);
}

// Fields differ in strictness. The id, person, managers and groups refuse the request at the first
// bad value; the two scope lists drop what they cannot read; a bad approver_override counts as
// none. All of this precedes save_auth_account, so a refusal here changes nothing stored.
RouteResult save_account(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auto refuse = [&](std::string_view text) { return base::Refusal{base::RefusalKind::invalid_input, std::string(text)}; };
  auth::AccountSaveRequest r;
  // Tells a field that was sent empty from one that was not sent: only a sent one sets r.email,
  // even to an empty text.
  const bool email_sent = form.contains("email");

  // An empty id means a new account; a given one must be valid, so a typing error cannot create an
  // account by mistake.
  if (const std::string_view id = http::query_value(form, "id"); !id.empty()) {
    r.id = positive_id(id);
    if (!r.id) return refuse(kBadAccountIdText);
  }
  if (const std::string_view person = http::query_value(form, "person_user_no"); !person.empty()) {
    r.person_user_no = base::parse_u32(person);
    if (!r.person_user_no) return refuse(people::kBadUserNoText);
  }
  // The test for empty text is needed: comma_pieces would give one empty piece, which is no
  // number, and the request would be refused. For the same reason "5,,7" is refused here.
  if (const std::string_view managers = http::query_value(form, "manager_user_nos"); !managers.empty()) {
    for (std::string_view piece : comma_pieces(managers)) {
      auto n = base::parse_u32(piece);  // pieces are not trimmed
      if (!n) return refuse(kBadManagerListText);
      r.manager_user_nos.push_back(*n);
    }
    // Counts entries as sent, repeats included; exactly 10000 passes.
    if (r.manager_user_nos.size() > kMaxManagerPeople) return refuse(kManagerListTooLongText);
  }
  for (std::string_view piece : comma_pieces(http::query_value(form, "groups"))) {
    const std::string_view t = base::trim_space(piece);
    // Unlike the managers, empty pieces are allowed: "2,,5" gives groups 2 and 5, while "2,x" or
    // "0" refuses the request.
    if (t.empty()) continue;
    auto g = positive_id(t);
    if (!g) return refuse(kBadGroupIdText);
    r.groups.push_back(*g);
  }
  // Empty and unreadable pieces fail to parse and are skipped, so an empty field gives an empty
  // scope list.
  for (std::string_view piece : comma_pieces(http::query_value(form, "scope_departments")))
    if (auto n = base::parse_i64(base::trim_space(piece))) r.scope_departments.push_back(*n);
  for (std::string_view piece : comma_pieces(http::query_value(form, "scope_exclude")))
    if (auto n = base::parse_u32(base::trim_space(piece))) r.scope_exclude.push_back(*n);
  r.username = http::query_value(form, "username");
  r.password = http::query_value(form, "password");
  r.current_password = http::query_value(form, "current_password");
  r.role = http::query_value(form, "role");
  // Only "1" enables the account; leaving the field out saves it as disabled.
  r.enabled = http::query_value(form, "enabled") == "1";
  r.approver_override = positive_id(http::query_value(form, "approver_override"));
  if (email_sent) r.email = std::string(http::query_value(form, "email"));

  auto saved = auth::save_auth_account(*ctx.db, principal(ctx), r);
  // A failure of the save itself is answered as a Sentence marked false, not as the Refusal used
  // for the input checks above.
  if (!saved) return base::Sentence{false, std::string(saved.error().text)};
  // r.id still holds what the form sent, so it tells an update from a creation.
  return base::said(r.id ? auth::kAccountSaved : auth::kAccountCreated);
}

// Collects many small facts for the page. A tested read that fails does not fail the whole answer:
// its member falls back to 0, false or an empty text.
RouteResult read_signed_in_account(const HttpRequest&, RequestContext& ctx) {
  const auth::AccountSession& p = principal(ctx);
  // The session's members and these, all in name order.
  base::json::Value me = base::json::Object{};
  // A reference into `me`, so `me` may be moved only at the end, after the last member is set.
  auto& o = me.object;
  // "ok" is left out because answer_with_ok sets it on the finished object.
  for (auto& [name, value] : auth::auth_me_json(p).body.members)
    if (name != "ok") o.insert_or_assign(std::move(name), std::move(value));
  db::Db& db = *ctx.db;
  o["modules"] = home::usage_profile_json(home::read_usage_profile(db));
  o["power_savers"] = devices::has_power_saver_h_devices(db);
  base::json::Object members;
  auto count = db.query_int("SELECT COUNT(*) FROM users WHERE person_kind='member'");
  // Both the read and the value inside it are tested before use; otherwise the count is 0.
  members["count"] = count && *count ? **count : 0LL;
  members["terms"] = members::member_terms(db);
  o["members"] = base::json::Value(std::move(members));
  o["self_log"] = auth::self_service_enabled(db, "log");
  o["remote"] = ctx.tunnel_host.has_value();
  auto lan = auth::support_lan_enabled(db);
  o["support_lan"] = lan && *lan;
  // Only a session with a negative id gets this member; for others it is absent, not empty.
  if (p.id < 0) {
    auto group = auth::group_name_or_missing(db);
    o["support_group"] = group ? *group : std::string();
  }
  auto missing = auth::account_email_missing(db, p.id);
  o["email_missing"] = missing && *missing;
  // The employee's own pages name the person, not only the position.
  std::string person_name;
  // person_name is present in every answer. It stays empty when the account has no linked person,
  // the row is missing or the read fails, and COALESCE turns a NULL name into an empty text.
  if (p.user_no) {
    auto name = db.query_text("SELECT COALESCE(name,'') FROM users WHERE user_no=?1", static_cast<long long>(*p.user_no));
    if (name && *name) person_name = **name;
  }
  o["person_name"] = person_name;
  return base::answer_with_ok(true, std::move(me));
}

RouteResult read_user_capacity(const HttpRequest&, RequestContext& ctx) {
  auto status = devices::user_capacity_status(*ctx.db);
  if (!status) return base::Sentence{false, std::string(status.error().display())};
  return std::move(*status);
}

RouteResult save_user_capacity(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  // A missing or unreadable value becomes 0 and is left to devices::save_user_capacity to judge.
  // The audit entry follows only a successful save, and its own failure does not change the
  // answer.
  const std::uint32_t size = base::parse_u32(http::query_value(form, "value")).value_or(0);
  if (auto saved = devices::save_user_capacity(*ctx.db, size); !saved)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(saved.error().text)};
  (void)auth::write_audit(*ctx.db, principal(ctx).id, "user_capacity_save", std::to_string(size),
                          auth::AuditWord::saved);
  return base::said(std::string(kCapacitySavedPrefix) + std::to_string(size));
}

// The profile and its audit entry are committed together: if the audit write fails, the handler
// returns before the commit, whereas save_user_capacity ignores such a failure.
RouteResult save_module_switches(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  db::Db& db = *ctx.db;
  // Opened before the current profile is read, so a kept `members` value and the save that uses it
  // belong to one transaction.
  auto tx = db::Tx::immediate(db);
  if (!tx) return base::Refusal{base::RefusalKind::invalid_input, std::string(tx.error().display())};
  const std::string_view scenario = http::query_value(form, "scenario");
  bool members = false;
  // A sent field wins, then the "member" scenario, then the stored setting: scenario "member" with
  // members "off" gives false, and another scenario without the field keeps what is stored.
  // Attendance and payroll have no such fallback; without "on" they are switched off.
  if (form.contains("members")) members = http::query_value(form, "members") == "on";
  else if (scenario == "member") members = true;
  else members = home::read_usage_profile(db).members;
  auto detail = home::save_usage_profile(db, scenario, http::query_value(form, "attendance") == "on",
                                         http::query_value(form, "payroll") == "on", members);
  if (!detail) return base::Refusal{base::RefusalKind::invalid_input, std::string(detail.error().text)};
  if (auto a = auth::write_audit(db, principal(ctx).id, "modules_save", *detail, auth::AuditWord::saved); !a)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(a.error().display())};
  // The success text is given only after the commit has gone through.
  if (auto c = tx->commit(); !c) return base::Refusal{base::RefusalKind::invalid_input, std::string(c.error().display())};
  return base::said(kModulesSavedText);
}

}  // namespace api
