// Console routes of the home page and the setup wizard.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/overview: the home page's one answer for the signed-in account.
RouteResult read_home_overview(const HttpRequest& req, RequestContext& ctx);

// GET /api/setup-wizard/state: the saved progress (a new database's when none is saved).
RouteResult read_wizard_progress(const HttpRequest& req, RequestContext& ctx);
// POST /api/setup-wizard/state: the progress, as JSON, replaced whole.
RouteResult save_wizard_progress(const HttpRequest& req, RequestContext& ctx);
// GET /api/setup-wizard/company: the company name and the attendance day change.
RouteResult read_wizard_company(const HttpRequest& req, RequestContext& ctx);
// POST /api/setup-wizard/company: both stored together or not at all.
RouteResult save_wizard_company(const HttpRequest& req, RequestContext& ctx);
// GET /api/setup-wizard/detect-701: the install folders of the older client and server.
RouteResult detect_legacy_software(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
