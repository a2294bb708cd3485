/*
 * Forwards event collection requests to the web handlers by database path, with the caller's
 * principal for all but the status, which can therefore be answered without looking at the
 * session.
 */
#include "router/collection_routes.h"

#include "web/collection_routes.h"

namespace router {
namespace {

// The chain runs behind the gate, so a principal is always there; an empty one holds nothing.
const auth::AccountSession& principal(const RequestContext& ctx) {
  // Static because a reference to it is returned: a plain local would be gone by the time the
  // handler reads it. It is const and shared by all calls that find no session.
  static const auth::AccountSession nobody;
  return ctx.session ? ctx.session->principal : nobody;
}

}  // namespace

RouteResult ingestion_status(const HttpRequest&, RequestContext& ctx) { return web::ingestion_status_route(ctx.db_path); }

RouteResult isolation_candidates(const HttpRequest&, RequestContext& ctx) {
  return web::isolation_candidates_route(ctx.db_path, principal(ctx));
}

RouteResult queue_isolate(const HttpRequest& req, RequestContext& ctx) {
  return web::queue_isolate_route(ctx.db_path, req.body_text, principal(ctx));
}

RouteResult queue_resolve(const HttpRequest& req, RequestContext& ctx) {
  return web::queue_resolve_route(ctx.db_path, req.body_text, principal(ctx));
}

RouteResult loss_clear(const HttpRequest& req, RequestContext& ctx) {
  return web::loss_clear_route(ctx.db_path, req.body_text, principal(ctx));
}

RouteResult collection_settings(const HttpRequest& req, RequestContext& ctx) {
  return web::collection_settings_route(ctx.db_path, req.body_text, principal(ctx));
}

}  // namespace router
