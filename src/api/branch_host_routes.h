// Console routes of the branch host: whether this PC relays a head office's card-machine commands.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/branch-host and the paths below it: the pairing and link status for the path itself,
// 404 for any other path of the family.
RouteResult read_branch_host(const HttpRequest& req, RequestContext& ctx);

// POST /api/branch-host/pair (form member `text`) and /unpair; each is audited.
RouteResult pair_branch_host(const HttpRequest& req, RequestContext& ctx);
RouteResult unpair_branch_host(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
