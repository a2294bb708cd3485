#include "router/register_routes.h"

#include "server/server.h"
#include "web/device_routes.h"

namespace router {

RouteResult devices_list(const HttpRequest&, RequestContext& ctx) { return web::get_devices(ctx.db_path); }

RouteResult serial_ports(const HttpRequest&, RequestContext&) { return web::get_serial_ports(); }

RouteResult rooms_board(const HttpRequest& req, RequestContext& ctx) {
  // A waiting poll holds no database connection.
  ctx.db.reset();
  return web::get_rooms(ctx.db_path, web::parse_query(req.query), server::live_connections().load());
}

RouteResult rooms_save(const HttpRequest& req, RequestContext& ctx) {
  return web::post_rooms_save(ctx.db_path, web::parse_query(req.body_text), ctx.actor());
}

RouteResult ledger_status(const HttpRequest&, RequestContext& ctx) { return web::get_ledger(ctx.db_path); }

RouteResult ledger_start(const HttpRequest& req, RequestContext& ctx) {
  return web::post_ledger_start(ctx.db_path, ctx.devices, web::parse_query(req.body_text));
}

RouteResult ledger_step(const HttpRequest& req, RequestContext& ctx) {
  return web::post_ledger_step(ctx.db_path, ctx.devices, web::parse_query(req.body_text));
}

RouteResult ledger_stop(const HttpRequest& req, RequestContext& ctx) {
  return web::post_ledger_stop(ctx.db_path, web::parse_query(req.body_text));
}

}  // namespace router
