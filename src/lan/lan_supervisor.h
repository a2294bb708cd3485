// The LAN HTTPS listener: a supervisor that keeps it in line with its two settings every 3
// seconds, the accept loop it hands the port to, and the redirect of plain HTTP to https.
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

// Where the accept loop hands each connection, with the TLS configuration of the moment: the
// web server waits there for its handshake and head without a thread, and serves it. `take`
// returns at once; `make_room` is called when accepting failed for want of descriptors.
struct LanConnections {
  std::function<void(int fd, TlsConfig config)> take;
  std::function<void()> make_room;
};

inline constexpr std::string_view kFirewallRuleName = "Orvi Access 內網 HTTPS";

struct LanListenerStatus {
  std::uint16_t port = 0;
  bool running = false;
  std::string error;
};
LanListenerStatus lan_listener_status();

// One pass of the supervisor: start, stop or move the listener as the settings say (off while the
// database cannot be opened).
void lan_listener_pass(const std::string& db_path, const db::Connect& connect, const LanConnections& connections);
// The supervisor thread's body: a pass every 3 seconds, for ever; on a headless host it first
// starts the local name responder, once per process.
[[noreturn]] void run_lan_https_listener(const std::string& db_path, db::Connect connect, LanConnections connections);

// Deletes the rule, then adds it again when `on`, so exactly one rule of that name stays.
void set_lan_firewall_rule(bool on, std::uint16_t port);

// The accept loop: ends at the first connection accepted after `stop` is set.
void lan_accept_loop(int listener, std::shared_ptr<std::atomic<bool>> stop, LanConnections connections);
// A connection that spoke plain HTTP to the port, with what it sent of its head (all of it, or
// what came before it stalled): a 301 to the same path over https on the address the client
// reached; what it sends after is drained before the close.
void answer_plain_redirect(int fd, std::string_view head);
// The target of the redirect: the request line's second word when it is a plain absolute path.
std::string redirect_target(std::string_view request_line);

// Tests: stops a running listener and forgets the record.
void reset_lan_listener_for_tests();

}  // namespace lan
