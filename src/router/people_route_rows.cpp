/*
 * Connects the person and organisation routes to their api handlers, passing the database path,
 * the raw query or body, and what the handler needs from the session. Some routes refuse outright
 * when a permission is missing, while the list and page routes pass the permissions on as flags
 * and leave the handler to act on them. Saving a person, the summary and the employment history
 * test no permission here.
 */
#include "router/people_route_rows.h"

#include "auth/person_login.h"
#include "auth/route_permissions.h"
#include "api/hr_routes.h"
#include "api/people_routes.h"

namespace router {
namespace {

constexpr std::string_view kPathDepartmentSave = "/api/hr/department/save";
constexpr std::string_view kPathPositionSave = "/api/hr/position/save";
constexpr std::string_view kPathAssignmentSave = "/api/hr/assignment/save";

// The gates these routes carry on top of the route table, checked before anything is read.
http::HttpResponse refused(std::string_view text) {
  return http::HttpResponse{api::kStatusForbidden, http::kContentJson, http::json_error(false, text)};
}

}  // namespace

api::RouteResult user_save_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::save_person(ctx.db_path, req.body_text, principal(ctx).username);
}

api::RouteResult users_list_route(const api::HttpRequest&, api::RequestContext& ctx) {
  return api::users_list(ctx.db_path, holds(ctx, "people"));
}

api::RouteResult users_page_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::users_page(ctx.db_path, req.query, holds(ctx, "people"), holds(ctx, "access"));
}

api::RouteResult users_selection_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Either permission opens this route. A caller with only "people" passes the gate, and the
  // handler then receives false for "access".
  if (!holds(ctx, "people") && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  return api::users_selection(ctx.db_path, req.query, holds(ctx, "access"));
}

api::RouteResult users_summary_route(const api::HttpRequest&, api::RequestContext& ctx) { return api::users_summary(ctx.db_path); }

api::RouteResult hr_organization_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  return api::hr_organization(ctx.db_path, req.query);
}

api::RouteResult people_profile_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // The same permission is tested as for the organisation and write routes, but the refusal
  // carries its own text.
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  return api::people_profile(ctx.db_path, req.query);
}

api::RouteResult employment_history_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::handle_user_employment_history(ctx.db_path, req.query);
}

api::RouteResult hr_write_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const std::string& user = principal(ctx).username;
  if (req.path == kPathDepartmentSave) return api::save_department(ctx.db_path, req.body_text);
  if (req.path == kPathPositionSave) return api::save_hr_position(ctx.db_path, req.body_text);
  if (req.path == kPathAssignmentSave) return api::save_hr_assignment(ctx.db_path, req.body_text, user);
  // A path that equals none of the three above lands here and is told apart by the handler through
  // req.path, so a new write route with its own handler must be compared before this line.
  return api::hr_assignment_batch(ctx.db_path, req.path, req.body_text, user);
}

}  // namespace router
