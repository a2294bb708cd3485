// The workbench configuration, whose capabilities follow the rules of other rows of the route
// table: the table hands in how to read them.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"

namespace api {

// The workbench page's capabilities, each with whether the principal may call the route it stands for.
using Capabilities = std::vector<std::pair<std::string_view, bool>> (*)(const auth::AccountSession& s);

// GET /api/attendance/workbench/config: the configuration with the four `capabilities`.
RouteResult read_workbench_config(const HttpRequest& req, RequestContext& ctx, Capabilities capabilities);

}  // namespace api
