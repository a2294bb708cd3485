// The audit page's list, answered beside the route table because each recorded call is named from it.
#pragma once

#include "api/context.h"

namespace router {

// GET /api/auth/audit?limit=&offset=&action=&from=&to=&q=
api::RouteResult list_audit_log(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
