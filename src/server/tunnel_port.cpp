#include "server/tunnel_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "branch/link_endpoint.h"
#include "http/answers.h"
#include "net/connection_drain.h"
#include "platform/clock.h"
#include "cloud/remote_access.h"
#include "router/request_reader.h"
#include "router/router.h"
#include "schema/open.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPeekBytes = 16;
constexpr auto kPeekLimit = 5s;
constexpr auto kPeekPause = 20ms;
constexpr std::string_view kBranchGet = "GET /branch/v1/";
constexpr std::string_view kBranchPost = "POST /branch/v1/";

bool could_still_be(std::string_view seen, std::string_view prefix) {
  const std::size_t n = std::min(seen.size(), prefix.size());
  return seen.substr(0, n) == prefix.substr(0, n);
}

// The first bytes of the connection, left in the socket for the reader that follows. Waits
// only while they could still turn out to open a branch-link request.
std::string peek_start(int fd) {
  const auto deadline = platform::steady_now() + kPeekLimit;
  char buf[kPeekBytes];
  std::string seen;
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return seen;  // the peer closed
    if (n > 0) seen.assign(buf, static_cast<std::size_t>(n));
    if (seen.size() >= kPeekBytes) return seen;
    if (!seen.empty() && !could_still_be(seen, kBranchGet) && !could_still_be(seen, kBranchPost)) return seen;
    if (platform::steady_now() >= deadline) return seen;
    if (seen.empty()) {
      // Nothing yet: wake as soon as the first bytes arrive, or after one pause.
      pollfd waiting{fd, POLLIN, 0};
      (void)poll(&waiting, 1, static_cast<int>(kPeekPause.count()));
    } else {
      std::this_thread::sleep_for(kPeekPause);
    }
  }
}

// Through the port's own stream, so that this answer too carries the HSTS line; closes the socket.
void answer_not_found(int fd) {
  net::RemotePortStream stream(std::nullopt, fd);
  (void)http::write_response([&stream](std::string_view bytes) { return stream.write_all(bytes); },
                             http::kStatusNotFound, http::kContentPlainUtf8, kTunnelNotFoundText);
  // The request was only peeked at.
  net::drain_after_refusal(fd);
}

void default_console(std::unique_ptr<net::Stream> conn, const std::string& db_path) {
  (void)router::serve_connection(std::move(conn), db_path);
}

}  // namespace

void serve_tunnel_connection_with(int fd, const std::string& db_path, const ConnectionHandler& console) {
  timeval five{5, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  const std::string start = peek_start(fd);
  // Branch requests take no console slot; the link endpoint bounds them by its own count.
  if (start.size() >= kPeekBytes && (start.starts_with(kBranchGet) || start.starts_with(kBranchPost))) {
    branch::branch_link_endpoint(fd, schema::connector(db_path), cloud::branch_link_allowed().load());
    return;
  }
  if (!cloud::remote_console_allowed().load()) {
    answer_not_found(fd);
    return;
  }
  if (!try_take_connection_slot()) {
    close(fd);
    return;
  }
  ConnectionSlot slot = ConnectionSlot::adopt();
  try {
    // The stream owns the socket from here and closes it.
    console(std::make_unique<net::RemotePortStream>(cloud::current_remote_host_name(), fd), db_path);
  } catch (...) {
    // Dropped like any other failure of one connection; the slot goes back with `slot`.
  }
}

void serve_tunnel_connection(int fd, const std::string& db_path) {
  serve_tunnel_connection_with(fd, db_path, default_console);
}

}  // namespace server
