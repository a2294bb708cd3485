/*
 * Passes access log and view preference requests to the api handlers along with the caller's
 * principal; some handlers work on the request's open connection, others get only the database
 * path.
 */
#include "router/access_log_route_rows.h"

#include "api/access_log_routes.h"

namespace router {
namespace {


}  // namespace

// Dereferences ctx.db, so admission must have left a connection in ctx first. The unqualified
// principal is found through ctx, whose type lives in api.
api::RouteResult access_log_options(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::access_log_options_route(*ctx.db, principal(ctx), req.query);
}

api::RouteResult access_log_page(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::access_log_page_route(ctx.db_path, principal(ctx), req.query);
}

api::RouteResult access_log_xlsx(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::access_log_xlsx_route(*ctx.db, principal(ctx), req.query);
}

api::RouteResult reports_access(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::reports_access_route(ctx.db_path, principal(ctx), req.query);
}

api::RouteResult access_why(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::access_why_route(ctx.db_path, principal(ctx), req.query);
}

api::RouteResult prefs_read(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::prefs_route(*ctx.db, principal(ctx), req.query);
}

// Unlike the other entries here, which pass the query text, this one passes the body.
api::RouteResult prefs_save(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::prefs_save_route(*ctx.db, principal(ctx), req.body_text);
}

}  // namespace router
