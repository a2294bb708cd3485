// The routes that answer with the pages this folder assembles: the login page and the console.
#pragma once

#include "api/context.h"

namespace console {

// GET /login; needs the session lookup: a signed-in client is sent on to "/".
api::RouteResult login_page_route(const api::HttpRequest& req, api::RequestContext& ctx);
// GET /: the console page, compressed for a client that takes gzip.
api::RouteResult console_page_route(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace console
