// Console routes of the takeover from the older software: the preview and the import of a whole
// installation, and of a people table with a punch text alone. Each needs both `people` and
// `access`.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/legacy/install/preview: the scan's form fields; the preview document.
RouteResult preview_legacy_install(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/install/apply: the same fields and the preview's `fingerprint`; holds event
// collection first, and the hold stays whatever the outcome.
RouteResult apply_legacy_install(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/folder/preview: `mode`, `users_csv`, `punches_csv`.
RouteResult preview_legacy_folder(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/folder/apply: the same fields, imported in one transaction.
RouteResult apply_legacy_folder(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
