// The console's local port: what it is, and moving it while the program runs. The port is the
// running server's, which the route table hands in.
#pragma once

#include <cstdint>
#include <string>

#include "api/context.h"

namespace api {

struct ConsolePort {
  base::Document (*settings)(db::Db& db) = nullptr;  // the answer of GET /api/local-port
  std::uint16_t (*current)(db::Db& db) = nullptr;   // the port the console is served on
  // Where the console listens after moving it to the port, or the refusal.
  base::Outcome<base::SocketAddress> (*move)(db::Db& db, const std::string& db_path, std::uint16_t port) = nullptr;
};

// GET /api/local-port
RouteResult read_local_port(const HttpRequest& req, RequestContext& ctx, const ConsolePort& port);
// POST /api/local-port/save (field port): {"msg","ok","port","url"} after the move.
RouteResult move_local_port(const HttpRequest& req, RequestContext& ctx, const ConsolePort& port);

}  // namespace api
