/*
 * Passes person and organisation requests to the web handlers, adding what each needs from the
 * signed-in account: its name for some writes, or its permissions as flags. Routes that carry a
 * gate call holds first and return the refusal before the handler runs. Both helpers read the
 * session in the context, so the routes that use them can run only once a session has been
 * attached.
 */
#include "router/people_routes.h"

#include "auth/person_login.h"
#include "auth/route_permissions.h"
#include "web/hr_routes.h"
#include "web/people_routes.h"

namespace router {
namespace {

constexpr std::string_view kPathDepartmentSave = "/api/hr/department/save";
constexpr std::string_view kPathPositionSave = "/api/hr/position/save";
constexpr std::string_view kPathAssignmentSave = "/api/hr/assignment/save";

// Dereferences ctx.session, so a session must be present. The result is a reference into that
// session, not a copy, and must not outlive it.
const auth::AccountSession& principal(const RequestContext& ctx) { return ctx.session->principal; }
bool holds(const RequestContext& ctx, std::string_view permission) {
  return auth::has_permission(principal(ctx).permissions, permission);
}
// The gates these routes carry on top of the route table, checked before anything is read.
web::HttpResponse refused(std::string_view text) {
  return web::HttpResponse{kStatusForbidden, web::kContentJson, web::json_error(false, text)};
}

}  // namespace

RouteResult user_save_route(const HttpRequest& req, RequestContext& ctx) {
  return web::save_person(ctx.db_path, req.body_text, principal(ctx).username);
}

RouteResult users_list_route(const HttpRequest&, RequestContext& ctx) {
  // A missing permission does not refuse the request here; the handler is called either way and
  // gets the answer as a flag.
  return web::users_list(ctx.db_path, holds(ctx, "people"));
}

RouteResult users_page_route(const HttpRequest& req, RequestContext& ctx) {
  return web::users_page(ctx.db_path, req.query, holds(ctx, "people"), holds(ctx, "access"));
}

RouteResult users_selection_route(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people") && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  return web::users_selection(ctx.db_path, req.query, holds(ctx, "access"));
}

RouteResult users_summary_route(const HttpRequest&, RequestContext& ctx) { return web::users_summary(ctx.db_path); }

RouteResult hr_organization_route(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  return web::hr_organization(ctx.db_path, req.query);
}

RouteResult people_profile_route(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  return web::people_profile(ctx.db_path, req.query);
}

RouteResult employment_history_route(const HttpRequest& req, RequestContext& ctx) {
  return web::handle_user_employment_history(ctx.db_path, req.query);
}

RouteResult hr_write_route(const HttpRequest& req, RequestContext& ctx) {
  // Stands before the path comparisons so that one check covers each write route, including those
  // that fall through to the batch handler.
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const std::string& user = principal(ctx).username;
  // The department and position saves are not given the user name; the assignment handlers are.
  if (req.path == kPathDepartmentSave) return web::save_department(ctx.db_path, req.body_text);
  if (req.path == kPathPositionSave) return web::save_hr_position(ctx.db_path, req.body_text);
  if (req.path == kPathAssignmentSave) return web::save_hr_assignment(ctx.db_path, req.body_text, user);
  return web::hr_assignment_batch(ctx.db_path, req.path, req.body_text, user);
}

}  // namespace router
