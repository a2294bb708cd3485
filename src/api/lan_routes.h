// The LAN access routes: its status, its two settings, a new server certificate, and the root
// certificate download that devices fetch before they trust the console.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace api {

// GET /api/lan
RouteResult show_lan_access(const HttpRequest& req, RequestContext& ctx);
// POST /api/lan/save: enabled, port; the LAN port may not be the one the console is served on.
RouteResult save_lan_access(const HttpRequest& req, RequestContext& ctx, std::uint16_t console_port);
// POST /api/lan/regenerate
RouteResult regenerate_lan_certificate(const HttpRequest& req, RequestContext& ctx);
// GET /lan/ca.cer, before the session check
RouteResult download_lan_root_certificate(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
