// Console routes of the export back to the older software: the manifest of the package, and the
// package itself as a ZIP archive in Base64 that the console saves under its name.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/legacy/export/preview?from=&to=&year=: the manifest text.
RouteResult preview_legacy_export(const HttpRequest& req, RequestContext& ctx);
// GET /api/legacy/export/download?from=&to=&year=: {"b64":…,"mime":…,"name":…,"ok":true}.
RouteResult download_legacy_export(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
