// The routes answered before any session is required: the health probe, the workbench
// redirect, the certificate help page and the login page.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult health_probe(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult workbench_redirect(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult lan_help_page(const api::HttpRequest& req, api::RequestContext& ctx);
// Needs the session lookup: a signed-in client is sent on to "/".
api::RouteResult login_page_route(const api::HttpRequest& req, api::RequestContext& ctx);
// GET /q/<token>: a member's share page, limited per client and minute, dead while the members
// module is off.
api::RouteResult member_share_page_route(const api::HttpRequest& req, api::RequestContext& ctx);

// The fixed page of the certificate help.
extern const std::string_view kLanHelpPage;

}  // namespace router
