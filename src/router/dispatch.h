// The common exit of every answer that a route of the chain produces: the "result" audit row of
// a POST, then the answer itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/context.h"

namespace router {

inline constexpr std::string_view kUnknownRouteText = "not found";

// The outcome of a POST's "result" row, from the answer body about to be written.
std::string_view audit_outcome(std::string_view body);

// The unknown-route answer.
http::HttpResponse unknown_route();

// The router's own refusals, before any handler: {"ok":false,"msg":…} at the status, written at once.
api::StepEnd write_refusal(const api::RequestContext& ctx, std::string_view status, std::string_view text);

// Writes the "result" row of a POST (a failure is ignored), then the answer.
base::IoStatus common_exit(const api::HttpRequest& req, api::RequestContext& ctx, std::optional<std::int64_t> actor,
                          const http::HttpResponse& answer);

}  // namespace router
