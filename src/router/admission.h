// Admission of a parsed request before any route: the client address, the remote-port rules,
// the trusted proxy, the Host check, the expected origin and the secure flag,
// the cross-site check on POST, and the request's database connection when its route or its
// session needs one.
#pragma once

#include <string_view>

#include "api/context.h"
#include "base/io_error.h"

namespace router {

// Reads the connection's kind and its local and peer addresses into the context.
base::IoStatus read_connection_facts(net::Stream& conn, api::RequestContext& ctx);

// Runs the admission steps; nothing when the request may go on (the context then holds the
// proxy decision, the origin and, unless the route's row and the request need none, the
// request's database connection), else how it ended.
api::StepEnd admit(const api::HttpRequest& req, api::RequestContext& ctx);

// The request lock of the route's row, into the context. Taken only once the session and the
// permission checks have passed and the body has arrived, so that a client without a session
// never holds it or queues for it, and a slow upload holds other POSTs only while it runs.
void take_request_lock(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
