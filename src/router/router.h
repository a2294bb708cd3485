// The request router: one HTTP/1.1 request per connection, from its first byte to the close.
// It reads the request within its limits, admits it (remote-port rules, trusted proxy, Host,
// cross-site, database), answers the public and sign-in routes, guards the rest with the session,
// CSRF and permission gate, takes the request lock once the body is in, dispatches the route and
// audits every POST.
#pragma once

#include <memory>
#include <string>

#include "base/io_error.h"
#include "db/connect.h"
#include "net/streams.h"
#include "router/request_reader.h"

namespace router {

// Serves one request on `conn` and closes it; the result is dropped by the connection thread.
// The request's one connection is taken from the file's connection pool (as checked as a fresh
// `open_db`) and given back after, or opened through `connect` (tests count opens with it).
base::IoStatus serve_connection(std::unique_ptr<net::Stream> conn, const std::string& db_path);
base::IoStatus serve_connection(std::unique_ptr<net::Stream> conn, const std::string& db_path,
                                const db::Connect& connect);
// Tests: the body rules of every request from `limits_of` instead of the route rows.
base::IoStatus serve_connection(std::unique_ptr<net::Stream> conn, const std::string& db_path,
                                const db::Connect& connect, const LimitsOf& limits_of);

}  // namespace router
