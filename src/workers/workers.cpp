#include "workers/workers.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <thread>


namespace workers {
namespace {

constexpr const char* kApplyFailed = "套用工作失敗（{}）：{}\n";
constexpr auto kIdlePause = std::chrono::milliseconds(50);
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(200);

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// "IP:port" or "[IPv6]:port" split into host and port.
bool split_address(const std::string& address, std::string& host, std::string& port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

}  // namespace

bool RunningSet::insert(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  return endpoints_.insert(endpoint).second;
}

void RunningSet::remove(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_.erase(endpoint);
}

bool RunningSet::contains(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  return endpoints_.count(endpoint) != 0;
}

void apply_worker(db::Connect connect, std::string endpoint, RunningSet& running, const ApplyStep& apply_next_item) {
  if (auto db = connect()) {
    for (;;) {
      auto more = apply_next_item(*db, endpoint);
      if (!more) {
        fmt::print(stderr, kApplyFailed, endpoint, more.error().text);
        std::fflush(stderr);
        break;
      }
      if (!*more) break;
    }
  }
  running.remove(endpoint);
}

void event_worker(db::Connect connect, std::string endpoint, RunningSet& running, const CollectEvents& collect) {
  collect(connect, endpoint);
  running.remove(endpoint);
}

void accept_tunnel_port(int listener_fd, std::atomic<bool>& stop, ServeTunnel serve) {
  if (!set_blocking(listener_fd, false)) {
    close(listener_fd);
    return;
  }
  while (!stop.load()) {
    int fd = accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Idle: wait for the next connection, but never longer than the pause, so that the stop
      // flag is still seen in time.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd waiting{listener_fd, POLLIN, 0};
        (void)poll(&waiting, 1, static_cast<int>(kIdlePause.count()));
      } else {
        std::this_thread::sleep_for(kAcceptErrorPause);
      }
      continue;
    }
    (void)set_blocking(fd, true);
    serve(fd);
  }
  close(listener_fd);
}

ScanAddresses::ScanAddresses(std::vector<std::string> addresses) : pending_(addresses.begin(), addresses.end()) {}

std::optional<std::string> ScanAddresses::take() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  std::string next = std::move(pending_.front());
  pending_.pop_front();
  return next;
}

bool tcp_connect_probe(const std::string& address, std::chrono::milliseconds timeout) {
  std::string host, port;
  if (!split_address(address, host, port)) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  bool open = false;
  if (fd >= 0) {
    int rc = connect(fd, found->ai_addr, found->ai_addrlen);
    if (rc == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(found);
  return open;
}

}  // namespace workers
