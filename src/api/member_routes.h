// Console routes of member and visitor passes under /api/members: the list, the settings, a
// member's QR code, the visit report, and the changes to passes. Every answer is "200 OK" JSON;
// a refusal is {"ok":false,"msg":…}.
#pragma once

#include <functional>

#include "api/context.h"
#include "cloud/share_target.h"

namespace api {

// GET /api/members (`filter`, `q`).
RouteResult list_member_passes(const HttpRequest& req, RequestContext& ctx);
// GET /api/members/settings.
RouteResult show_member_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/members/settings/save (`payload`, the settings document as JSON).
RouteResult save_member_settings(const HttpRequest& req, RequestContext& ctx);
// GET /api/members/qr (`user_no`).
RouteResult show_member_qr(const HttpRequest& req, RequestContext& ctx);
// GET /api/members/visits (`from`, `to`).
RouteResult report_member_visits(const HttpRequest& req, RequestContext& ctx);
// POST /api/members/issue, /extend, /reissue, /revoke, /recycle, /share.
RouteResult issue_member_pass(const HttpRequest& req, RequestContext& ctx);
RouteResult extend_member_pass(const HttpRequest& req, RequestContext& ctx);
RouteResult reissue_member_pass(const HttpRequest& req, RequestContext& ctx);
RouteResult revoke_member_pass(const HttpRequest& req, RequestContext& ctx);
RouteResult recycle_member_pass(const HttpRequest& req, RequestContext& ctx);
RouteResult share_member_pass(const HttpRequest& req, RequestContext& ctx);

// POST /api/members/batch/preview and /batch/apply (`text`, one person a line).
RouteResult preview_member_batch(const HttpRequest& req, RequestContext& ctx);
RouteResult apply_member_batch(const HttpRequest& req, RequestContext& ctx);

// Tests stand in for the console's share address; an empty function restores the real one.
void set_member_share_target_for_tests(std::function<cloud::ShareTarget(db::Db&)> source);

}  // namespace api
