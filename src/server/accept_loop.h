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

// The product's handler: the router, with the database's connection pool.
void serve_with_router(std::unique_ptr<net::Stream> conn, const std::string& db_path);

// Accepts until `listener_generation` differs from `generation`, then closes the connection that
// woke it, the listener and the connections still sending their head, and returns. A connection
// waits for its head without a slot; then, within the slot limit, one of the loop's threads
// serves it (the thread that accepted it, when its request came with the connection or a
// moment after it).
void accept_http(const Listener& listener, const std::string& db_path, std::uint64_t generation);
void accept_http_with(const Listener& listener, const std::string& db_path, std::uint64_t generation,
                      ConnectionHandler handler);

// Serves `conn` with `handler` on one of the connection workers, holding `slot` (taken for it)
// until done; when no worker thread can be had, the connection is closed and the slot given back.
void serve_on_worker(std::unique_ptr<net::Stream> conn, const std::string& db_path, ConnectionSlot slot,
                     ConnectionHandler handler);

// The busy answer, written without reading the request; what the client sent meanwhile is
// drained in the background before the close, so that the answer is not lost to a reset.
void answer_busy(int fd);

// For the LAN HTTPS port: serves one TLS connection on a connection worker within the shared
// connection limit, or closes it cleanly without an answer when the limit is reached.
void serve_tls_connection(std::unique_ptr<net::TlsStream> conn, const std::string& db_path);
void serve_tls_connection_with(std::unique_ptr<net::TlsStream> conn, const std::string& db_path,
                               const ConnectionHandler& handler);

}  // namespace server
