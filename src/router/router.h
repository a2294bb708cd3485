// The request router: one HTTP/1.1 request per connection, from its first byte to the close.
// It reads the request within its limits, admits it (remote-port rules, trusted proxy, Host,
// cross-site, database), answers the public and sign-in routes, guards the rest with the session,
// CSRF and permission gate, takes the request lock once the body is in, dispatches the route and
// audits every POST.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/context.h"
#include "base/io_error.h"
#include "db/connect.h"
#include "net/streams.h"
#include "router/request_reader.h"

namespace router {

// What a connection is served with.
struct Serving {
  std::string db_path;
  // Opens the request's one connection: the server takes it from the file's connection pool and
  // it is given back after (a connection of no pool is closed); tests count opens with it.
  db::Connect connect;
  // The console port of the server that accepted the connection (api::RequestContext::console_port).
  std::optional<api::ConsolePort> console_port;
  // The body rules of every request: the route rows', or a test's own.
  LimitsOf limits_of = row_limits;
};

// Serves one request on `conn` and closes it; the result is dropped by the connection thread.
base::IoStatus serve_connection(std::unique_ptr<net::Stream> conn, const Serving& with);

}  // namespace router
