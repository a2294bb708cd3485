#include "server/lan_listener.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/descriptor_limit.h"
#include "router/request_reader.h"
#include "schema/open.h"
#include "server/head_waiter.h"

namespace server {
namespace {

// Phones and PCs of the LAN each have their own address: one address keeps no more than a
// quarter of the room.
HeadWaiter& lan_heads() {
  static HeadWaiter* waiter = [] {
    const std::size_t most = other_port_waiting_for(platform::descriptor_limit());
    return new HeadWaiter({}, std::chrono::duration_cast<std::chrono::milliseconds>(router::kHeadDeadline),
                          router::kIoTimeout, most, std::max<std::size_t>(8, most / 4));
  }();  // its thread lives to the process end
  return *waiter;
}

// A TLS connection whose head is in goes to the console; one that stalled after its handshake is
// closed unanswered, as the console would; plain HTTP is redirected whenever it stops.
void hand_on(WaitedConnection w, const std::string& db_path, const ConnectionHandler& handler) {
  if (!w.tls) return lan::answer_plain_redirect(w.fd, w.early);
  auto conn = std::make_unique<net::WithEarlyBytes<net::TlsStream>>(std::move(w.early), w.tls, w.fd);
  if (w.late) return;  // the stream frees the session and closes the socket
  serve_tls_connection_with(std::move(conn), db_path, handler);
}

}  // namespace

lan::LanConnections lan_connections(const std::string& db_path, ConnectionHandler handler) {
  lan::LanConnections c;
  c.take = [db_path, handler](int fd, lan::TlsConfig config) {
    lan_heads().add(fd, Arrival{[db_path, handler](WaitedConnection w) { hand_on(std::move(w), db_path, handler); },
                                true, std::move(config)});
  };
  c.make_room = [] { lan_heads().make_room(); };
  return c;
}

void start_lan_https_listener(const std::string& db_path) {
  static std::once_flag started;
  std::call_once(started, [&] {
    try {
      std::thread(lan::run_lan_https_listener, db_path, schema::connector(db_path), lan_connections(db_path, serve_with_router))
          .detach();
    } catch (const std::system_error&) {
      // Without the thread the LAN port stays closed; the local console is unaffected.
    }
  });
}

}  // namespace server
