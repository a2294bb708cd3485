// Reading one request from a connection: the time-outs, the request line, the header block, the
// refusal of chunked bodies, the body cap of the route's row and the body itself.
#pragma once

#include <expected>
#include <optional>

#include <functional>

#include "api/context.h"
#include "base/io_error.h"
#include "http/streams.h"
#include "router/route_table.h"

namespace router {

// Reads the request after the connection's time-outs are set. A malformed request is answered
// here (and the rest of what the client sends is drained) and comes back as none; a read error
// or a time-out comes back as the error, with nothing written.
// The limits come from the row of the route that will serve the request (its body cap, body form
// and time-outs), or from `limits_of` in tests.
std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(http::Stream& conn);
using LimitsOf = std::function<RouteLimits(const api::HttpRequest& head)>;
std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(http::Stream& conn, const LimitsOf& limits_of);

}  // namespace router
