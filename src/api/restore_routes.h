// Console routes that replace the whole database (restore, switch, reset) and that lift the
// collection hold after a restore or a legacy import.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/legacy/backups/restore: form field `id`, the restore point.
RouteResult restore_backup(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/backups/switch: the raw body is a backup file, loaded and restored at once.
RouteResult switch_to_backup(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/backups/reset: form field `confirm`, the word typed to confirm.
RouteResult reset_database(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/backups/confirm-collection: the restored data are checked.
RouteResult confirm_restored_collection(const HttpRequest& req, RequestContext& ctx);
// GET /api/legacy/install/collection-status: whether a legacy-import hold waits.
RouteResult legacy_collection_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/install/confirm-collection: the older server has stopped.
RouteResult confirm_legacy_collection(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
