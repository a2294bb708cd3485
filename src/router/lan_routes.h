// The LAN access routes: its status, its two settings, a new server certificate, and the root
// certificate download that devices fetch before they trust the console.
#pragma once

#include "api/context.h"

namespace router {

// GET /api/lan
api::RouteResult show_lan_access(const api::HttpRequest& req, api::RequestContext& ctx);
// POST /api/lan/save: enabled, port
api::RouteResult save_lan_access(const api::HttpRequest& req, api::RequestContext& ctx);
// POST /api/lan/regenerate
api::RouteResult regenerate_lan_certificate(const api::HttpRequest& req, api::RequestContext& ctx);
// GET /lan/ca.cer, before the session check
api::RouteResult download_lan_root_certificate(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
