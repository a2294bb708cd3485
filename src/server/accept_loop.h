// The accept loop of the local console port and the handler of LAN HTTPS connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/server.h"
#include "net/streams.h"

namespace server {

// Serves one admitted connection (the router in the product; tests pass their own).
using ConnectionHandler = std::function<void(std::unique_ptr<net::Stream> conn, const std::string& db_path)>;

inline constexpr std::size_t kConnectionStackBytes = 2 * 1024 * 1024;

// Accepts until `listener_generation` differs from `generation`, then closes the connection that
// woke it, the listener and the connections still sending their head, and returns. A connection
// waits for its head without a slot; then, within the slot limit, one of the loop's threads
// serves it (the thread that accepted it, when its request came with the connection or a
// moment after it).
void accept_http(const Listener& listener, const std::string& db_path, std::uint64_t generation);
void accept_http_with(const Listener& listener, const std::string& db_path, std::uint64_t generation,
                      ConnectionHandler handler);

// For the LAN HTTPS listener: serves one TLS connection on the calling thread within the shared
// connection limit, or closes it cleanly without an answer when the limit is reached.
void serve_tls_connection(std::unique_ptr<net::TlsStream> conn, const std::string& db_path);
void serve_tls_connection_with(std::unique_ptr<net::TlsStream> conn, const std::string& db_path,
                               const ConnectionHandler& handler);

}  // namespace server
