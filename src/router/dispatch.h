// The common exit of every answer that a route of the chain produces: the "result" audit row of
// a POST, then the answer itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/context.h"

namespace router {

inline constexpr std::string_view kUnknownRouteText = "not found";

// The answer a handler's result goes out as, and how the audit trail records the call: a refusal
// as the route's rule says, a sentence in the envelope at 200, a document at 200 as it is, a raw
// answer as it is (not completed: files and pages say nothing of an operation).
struct Answer {
  http::HttpResponse response;
  base::AuditOutcome outcome = base::AuditOutcome::not_completed;
};
// A result that is neither Done nor Pass.
Answer answer_of(const http::RefusalRule& rule, api::RouteResult result);

// The unknown-route answer.
http::HttpResponse unknown_route();

// The router's own refusals, before any handler: {"ok":false,"msg":…} at the status, written at once.
api::StepEnd write_refusal(const api::RequestContext& ctx, std::string_view status, std::string_view text);

// Writes the "result" row of a POST (a failure is ignored), then the answer.
base::IoStatus common_exit(const api::HttpRequest& req, api::RequestContext& ctx, std::optional<std::int64_t> actor,
                          const Answer& answer);

}  // namespace router
