// Console routes of the "雲端備份" card: its status with the service's listing, the switch and
// keep count, an upload now, and fetching one day's copy back as a restore point.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/backups/cloud
RouteResult show_cloud_backup(const HttpRequest& req, RequestContext& ctx);
// POST /api/backups/cloud/settings: enabled=1|0, keep=0..100.
RouteResult save_cloud_backup_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/backups/cloud/upload
RouteResult upload_cloud_backup(const HttpRequest& req, RequestContext& ctx);
// POST /api/backups/cloud/fetch: day=YYYY-MM-DD.
RouteResult fetch_cloud_backup(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
