// Reading one request from a connection: the time-outs, the request line, the header block, the
// refusal of chunked bodies, the per-target body caps and the body itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "api/context.h"
#include "base/io_error.h"
#include "http/streams.h"

namespace router {

// Largest accepted Content-Length for the raw target (query included).
std::uint64_t body_cap(std::string_view target);

// The two uploads whose handlers take the body as bytes (their body text stays empty).
bool is_raw_upload(std::string_view target);

// Reads the request after the connection's time-outs are set. A malformed request is answered
// here (and the rest of what the client sends is drained) and comes back as none; a read error
// or a time-out comes back as the error, with nothing written.
std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(http::Stream& conn);

}  // namespace router
