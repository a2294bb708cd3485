// The console routes of event collection: its status, the receipts that may be isolated and
// their isolation, the manual release of a held queue, the loss statistics and the idle-poll
// intervals. Each is a plain function of the database path, the form body and the signed-in
// account; the router hands them the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"
#include "http/answers.h"

namespace api {

// GET /api/ingestion
http::HttpResponse ingestion_status_route(const std::string& db_path);
// GET /api/ingestion/isolation-candidates
http::HttpResponse isolation_candidates_route(const std::string& db_path, const auth::AccountSession& caller);
// POST /api/queue/isolate (field receipt_id)
http::HttpResponse queue_isolate_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller);
// POST /api/queue/resolve (field device)
http::HttpResponse queue_resolve_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller);
// POST /api/devices/loss/clear (field device; empty clears all)
http::HttpResponse loss_clear_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller);
// POST /api/collection/settings (fields idle_poll_ms and, optionally, branch_idle_poll_ms)
http::HttpResponse collection_settings_route(const std::string& db_path, std::string_view body,
                                       const auth::AccountSession& caller);

}  // namespace api
