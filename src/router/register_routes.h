// The routes of the card-machine register: the device list and serial ports, the rooms board with
// its long poll and its save, and the position ledger with its scans.
#pragma once

#include "router/request.h"

namespace router {

RouteResult devices_list(const HttpRequest& req, RequestContext& ctx);
RouteResult serial_ports(const HttpRequest& req, RequestContext& ctx);
RouteResult rooms_board(const HttpRequest& req, RequestContext& ctx);
RouteResult rooms_save(const HttpRequest& req, RequestContext& ctx);
RouteResult ledger_status(const HttpRequest& req, RequestContext& ctx);
RouteResult ledger_start(const HttpRequest& req, RequestContext& ctx);
RouteResult ledger_step(const HttpRequest& req, RequestContext& ctx);
RouteResult ledger_stop(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
