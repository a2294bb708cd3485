// The route chain's entries of the person register and the organisation: each hands the
// request to its handler in web/people_routes or web/hr_routes with what that handler needs of
// the session, after the permission gates these routes carry on top of the route table.
#pragma once

#include "router/request.h"

namespace router {

RouteResult user_save_route(const HttpRequest& req, RequestContext& ctx);
RouteResult users_list_route(const HttpRequest& req, RequestContext& ctx);
RouteResult users_page_route(const HttpRequest& req, RequestContext& ctx);
RouteResult users_selection_route(const HttpRequest& req, RequestContext& ctx);
RouteResult users_summary_route(const HttpRequest& req, RequestContext& ctx);
RouteResult hr_organization_route(const HttpRequest& req, RequestContext& ctx);
RouteResult people_profile_route(const HttpRequest& req, RequestContext& ctx);
RouteResult employment_history_route(const HttpRequest& req, RequestContext& ctx);
// /api/hr/department/save, /api/hr/position/save, /api/hr/assignment/save and the four routes of
// the shared handler (department and position delete, department move, assignment batch).
RouteResult hr_write_route(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
