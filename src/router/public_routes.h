// The routes answered before any session is required: the health probe, the workbench
// redirect, the certificate help page and the login page.
#pragma once

#include "router/request.h"

namespace router {

RouteResult health_probe(const HttpRequest& req, RequestContext& ctx);
RouteResult workbench_redirect(const HttpRequest& req, RequestContext& ctx);
RouteResult lan_help_page(const HttpRequest& req, RequestContext& ctx);
// Needs the session lookup: a signed-in client is sent on to "/".
RouteResult login_page_route(const HttpRequest& req, RequestContext& ctx);

// The fixed page of the certificate help.
extern const std::string_view kLanHelpPage;

}  // namespace router
