// The console routes of event collection: its status, the receipts that may be isolated and
// their isolation, the manual release of a held queue, the loss statistics and the idle-poll
// intervals. Each is a plain function of the database path, the form body and the signed-in
// caller; the router hands them the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/answers.h"

namespace web {

// What these routes need of the signed-in account.
struct CollectionCaller {
  std::optional<std::int64_t> account_id;
  std::vector<std::string> permissions;
  bool holds(std::string_view permission) const;
};

// GET /api/ingestion
HttpResponse ingestion_status_route(const std::string& db_path);
// GET /api/ingestion/isolation-candidates
HttpResponse isolation_candidates_route(const std::string& db_path, const CollectionCaller& caller);
// POST /api/queue/isolate (field receipt_id)
HttpResponse queue_isolate_route(const std::string& db_path, std::string_view body, const CollectionCaller& caller);
// POST /api/queue/resolve (field device)
HttpResponse queue_resolve_route(const std::string& db_path, std::string_view body, const CollectionCaller& caller);
// POST /api/devices/loss/clear (field device; empty clears all)
HttpResponse loss_clear_route(const std::string& db_path, std::string_view body, const CollectionCaller& caller);
// POST /api/collection/settings (fields idle_poll_ms and, optionally, branch_idle_poll_ms)
HttpResponse collection_settings_route(const std::string& db_path, std::string_view body,
                                       const CollectionCaller& caller);

}  // namespace web
