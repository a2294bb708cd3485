/*
 * Forwards access log and view preference requests to the web handlers, taking the caller from the
 * session that the gate requires, so these entries must run after the session lookup and the gate.
 */
#include "router/access_log_routes.h"

#include "web/access_log_routes.h"

namespace router {
namespace {

// Needs a session in ctx. The reference points into that session, so it must not be used after the
// session is reset or ctx ends.
const auth::AccountSession& principal(const RequestContext& ctx) { return ctx.session->principal; }

}  // namespace

RouteResult access_log_options(const HttpRequest& req, RequestContext& ctx) {
  return web::access_log_options_route(*ctx.db, principal(ctx), req.query);
}

// The handler gets the path rather than ctx.db, so this call does not need the request's
// connection to be open.
RouteResult access_log_page(const HttpRequest& req, RequestContext& ctx) {
  return web::access_log_page_route(ctx.db_path, principal(ctx), req.query);
}

RouteResult access_log_xlsx(const HttpRequest& req, RequestContext& ctx) {
  return web::access_log_xlsx_route(*ctx.db, principal(ctx), req.query);
}

RouteResult reports_access(const HttpRequest& req, RequestContext& ctx) {
  return web::reports_access_route(ctx.db_path, principal(ctx), req.query);
}

RouteResult access_why(const HttpRequest& req, RequestContext& ctx) {
  return web::access_why_route(ctx.db_path, principal(ctx), req.query);
}

RouteResult prefs_read(const HttpRequest& req, RequestContext& ctx) {
  return web::prefs_route(*ctx.db, principal(ctx), req.query);
}

RouteResult prefs_save(const HttpRequest& req, RequestContext& ctx) {
  return web::prefs_save_route(*ctx.db, principal(ctx), req.body_text);
}

}  // namespace router
