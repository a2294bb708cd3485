#include "api/people_routes.h"

#include <fmt/core.h>

#include "attendance/workbench/workbench_assign.h"
#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "base/json.h"
#include "http/params.h"
#include "auth/person_login.h"
#include "jobs/sync_state.h"
#include "people/batch_changes.h"
#include "people/identity.h"
#include "people/people_directory.h"
#include "people/people_list.h"
#include "people/person_copy.h"
#include "people/person_register.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::uint64_t kPeoplePageSize = 100;
constexpr std::string_view kCopyNotPermittedText = "沒有權限設定勾選的項目";
constexpr std::string_view kCopyAuditTarget = "#{} → {}-{}";
constexpr std::string_view kSaveAuditAction = "person_save";
constexpr std::string_view kSaveAuditTarget = "user_no={};name={}";
constexpr std::string_view kSaveAuditOutcome = "saved";

}  // namespace

RouteResult save_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  db::Db& db = *ctx.db;
  auto saved = people::save_person_form(db, m, principal(ctx).username);
  if (!saved) return http::refusal_answer(http::kStatusOk, saved.error().text);
  // The router's rows around the call hold only its path; this one says whom it saved.
  (void)auth::write_audit(db, ctx.actor(), kSaveAuditAction,
                          fmt::format(kSaveAuditTarget, saved->user_no, http::param_str(m, "name")), kSaveAuditOutcome);
  auto status = people::user_position_status(db, saved->user_no);
  return http::json_ok(json::dump(json::ordered({
      {"ok", true},
      {"msg", saved->msg},
      {"user_no", saved->user_no},
      {"person", status ? people::position_status_json(*status) : json::Value()},
  })));
}

RouteResult list_people(const HttpRequest&, RequestContext& ctx) {
  return http::respond_json_or_500(people::list_users(*ctx.db, holds(ctx, "people")));
}

RouteResult read_people_page(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const std::uint64_t page =
      http::find_param(m, "page") ? base::parse_u64(http::query_value(m, "page")).value_or(1) : 1;
  return http::respond_json_or_500(people::query_people_page(*ctx.db, holds(ctx, "people"),
                                                             people::people_list_query(m, holds(ctx, "access"), "all"),
                                                             people::PageRequest{page, kPeoplePageSize},
                                                             jobs::load_person_sync_states));
}

RouteResult select_people(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people") && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.query);
  return http::respond_json_or_500(
      people::filter_people_ids(*ctx.db, people::people_list_query(m, holds(ctx, "access"), "all"), jobs::load_person_sync_states));
}

RouteResult count_people(const HttpRequest&, RequestContext& ctx) {
  auto total = ctx.db->query_int("SELECT COUNT(*) FROM users");
  if (!total) return http::respond_json_or_500(std::unexpected(total.error()));
  return http::json_ok(json::dump(json::Object{{"ok", true}, {"total", total->value_or(0)}}));
}

RouteResult save_access_in_batch(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  auto saved = people::batch_access_change(*ctx.db, http::parse_query(req.body_text), ctx.actor());
  if (!saved) return http::refusal_answer(http::kStatusOk, saved.error().text);
  return http::json_answer(true, *saved);
}

RouteResult save_hr_in_batch(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  auto saved =
      people::batch_hr_change(*ctx.db, http::parse_query(req.body_text), ctx.actor(), principal(ctx).username);
  if (!saved) return http::refusal_answer(http::kStatusOk, saved.error().text);
  return http::json_answer(true, *saved);
}

RouteResult copy_person_to_range(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  auto request = people::parse_copy_request(m);
  if (!request) return http::refusal_answer(http::kStatusOk, request.error().text);
  if (!people::may_copy_items(request->items, holds(ctx, "people"), holds(ctx, "access"), holds(ctx, "attendance"))) {
    return refused(kCopyNotPermittedText);
  }
  request->actor_id = ctx.actor().value_or(0);
  const bool apply = http::query_value(m, "apply") == "1";
  const people::AssignPlan assign_plan = [](db::Db& db, std::int64_t plan_id, std::span<const std::uint32_t> user_nos,
                                            std::string_view from, std::int64_t actor, std::string_view reason) {
    return attendance::assign_plan(db, plan_id, user_nos, from, std::nullopt, actor, reason);
  };
  auto answer = people::copy_person(*ctx.db, *request, principal(ctx).username, apply, assign_plan);
  if (!answer) return http::refusal_answer(http::kStatusOk, answer.error().text);
  const json::Value* ok = answer->find("ok");
  if (apply && ok != nullptr && ok->boolean) {
    std::string items;
    for (const auto& item : request->items) items += (items.empty() ? "" : ",") + item;
    const json::Value* targets = answer->find("targets");
    (void)auth::write_audit(*ctx.db, ctx.actor(), "person_copy_range",
                            fmt::format(kCopyAuditTarget, request->source, request->from, request->to),
                            items + " " + (targets != nullptr ? targets->text : "0"));
  }
  return http::json_ok(json::dump(*answer));
}

}  // namespace api
