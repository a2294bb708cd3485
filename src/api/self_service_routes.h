// Console routes of the employee self-service settings and the approval flow saved with them.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/self-service: the eight switches and the two approval flow settings.
RouteResult read_self_service_settings(const HttpRequest& req, RequestContext& ctx);

// POST /api/self-service/save: the switches present in the form, and `approval_levels` with
// `approval_overdue_days` when both are given, all stored together or not at all.
RouteResult save_self_service_settings(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
