// The LAN HTTPS listener: a supervisor that keeps it in line with its two settings every 3
// seconds, the accept loop it hands the port to, and the per-connection split between the
// TLS console and the redirect of plain HTTP.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/connect.h"
#include "net/streams.h"
#include "lan/lan_certificates.h"

namespace lan {

// Serves one TLS connection after its handshake (the router within the shared connection limit).
using TlsConnectionHandler = std::function<void(std::unique_ptr<net::TlsStream> conn)>;

inline constexpr std::string_view kFirewallRuleName = "Orvi Access 內網 HTTPS";

struct LanListenerStatus {
  std::uint16_t port = 0;
  bool running = false;
  std::string error;
};
LanListenerStatus lan_listener_status();

// One pass of the supervisor: start, stop or move the listener as the settings say (off while the
// database cannot be opened).
void lan_listener_pass(const std::string& db_path, const db::Connect& connect, const TlsConnectionHandler& handler);
// The supervisor thread's body: a pass every 3 seconds, for ever; on a headless host it first
// starts the local name responder, once per process.
[[noreturn]] void run_lan_https_listener(const std::string& db_path, db::Connect connect, TlsConnectionHandler handler);

// Deletes the rule, then adds it again when `on`, so exactly one rule of that name stays.
void set_lan_firewall_rule(bool on, std::uint16_t port);

// The accept loop: ends at the first connection accepted after `stop` is set.
void lan_accept_loop(int listener, std::shared_ptr<std::atomic<bool>> stop, TlsConnectionHandler handler);
// One accepted connection: TLS when its first byte opens a handshake (or none comes), else a
// 301 to the same path over https on the address the client reached.
void serve_lan_connection(int fd, TlsConfig config, const TlsConnectionHandler& handler);
// The target of the redirect: the request line's second word when it is a plain absolute path.
std::string redirect_target(std::string_view request_line);

// Tests: stops a running listener and forgets the record.
void reset_lan_listener_for_tests();

}  // namespace lan
