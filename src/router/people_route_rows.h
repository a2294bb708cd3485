// The route chain's entries of the person register and the organisation: each hands the
// request to its handler in web/people_routes or web/hr_routes with what that handler needs of
// the session, after the permission gates these routes carry on top of the route table.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult user_save_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult users_list_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult users_page_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult users_selection_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult users_summary_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult hr_organization_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult people_profile_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult employment_history_route(const api::HttpRequest& req, api::RequestContext& ctx);
// /api/hr/department/save, /api/hr/position/save, /api/hr/assignment/save and the four routes of
// the shared handler (department and position delete, department move, assignment batch).
api::RouteResult hr_write_route(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
