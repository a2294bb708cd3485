// The routes of the card-machine register: the device list and serial ports, the rooms board with
// its long poll and its save, and the position ledger with its scans.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult devices_list(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult serial_ports(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult rooms_board(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult rooms_save(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult ledger_status(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult ledger_start(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult ledger_step(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult ledger_stop(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
