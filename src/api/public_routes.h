// The routes answered before any session is required: the health probe, the workbench
// redirect and the certificate help page.
#pragma once

#include "api/context.h"

namespace api {

RouteResult health_probe(const HttpRequest& req, RequestContext& ctx);
RouteResult workbench_redirect(const HttpRequest& req, RequestContext& ctx);
RouteResult lan_help_page(const HttpRequest& req, RequestContext& ctx);

// The fixed page of the certificate help.
extern const std::string_view kLanHelpPage;

}  // namespace api
