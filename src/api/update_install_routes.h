// Console route that starts installing the stored update.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/update/install: the installation continues after the answer.
RouteResult install_update_now(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
