// Console routes of the cloud service: the dealer card and its images (public, for the login
// page), the dealer code lookup, the cloud page's status document, the manual sync, the custom
// host name, feedback and the vendor remote-support switches.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/brand: the dealer card.
RouteResult show_brand_card(const HttpRequest& req, RequestContext& ctx);
// GET /api/brand/image?kind=logo|line_qr: an image that still matches its digest, else 404.
RouteResult show_brand_image(const HttpRequest& req, RequestContext& ctx);
// GET /api/cloud/dealer?code=: the dealer's name for an installer's code.
RouteResult look_up_dealer_code(const HttpRequest& req, RequestContext& ctx);
// GET /api/cloud: the cloud page's document.
RouteResult show_cloud_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/cloud/sync: a heartbeat now.
RouteResult sync_with_cloud(const HttpRequest& req, RequestContext& ctx);
// POST /api/cloud/custom-host: set, re-check or remove the custom host name.
RouteResult request_cloud_custom_host(const HttpRequest& req, RequestContext& ctx);
// POST /api/cloud/feedback: a message to the vendor through the cloud service.
RouteResult send_cloud_feedback(const HttpRequest& req, RequestContext& ctx);
// GET /api/share: the link others can open the console by, with its QR image.
RouteResult show_share_link(const HttpRequest& req, RequestContext& ctx);
// POST /api/cloud/remote: the remote URL on or off, with its tunnel port.
RouteResult switch_remote_url(const HttpRequest& req, RequestContext& ctx);
// POST /api/cloud/support: the vendor remote-support switches.
RouteResult save_support_switches(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
