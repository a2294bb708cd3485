#include "lan/lan_supervisor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/net_address.h"
#include "net/connection_drain.h"
#include "lan/lan_https.h"
#include "lan/mdns_responder.h"
#include "platform/firewall.h"
#include "base/utf8.h"

namespace lan {
namespace {

constexpr std::string_view kBindFailedText = "無法開啟連接埠 {}：{}";
constexpr std::chrono::seconds kPassPause{3};
constexpr std::chrono::milliseconds kAcceptFailurePause{50};
constexpr std::size_t kMostLineBytes = 2048;

struct ListenerRecord {
  std::string error;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint16_t port = 0;
};

std::mutex listener_mutex;
ListenerRecord listener;

void wake_accept_loop(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  close(fd);
}

// Holding listener_mutex.
void stop_locked() {
  std::shared_ptr<std::atomic<bool>> stop = std::move(listener.stop);
  listener.stop.reset();
  if (!stop) return;
  stop->store(true);
  wake_accept_loop(listener.port);
  set_lan_firewall_rule(false, listener.port);
}

std::expected<int, base::IoError> bind_all_interfaces(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::last_os_error());
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, SOMAXCONN) != 0) {
    const base::IoError error = base::last_os_error();
    close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// Holding listener_mutex.
void start_locked(const std::string& db_path, std::uint16_t port, const LanConnections& connections) {
  auto state = lan_certificate_state(db_path);
  // A failed generation does not keep the listener down: it serves what exists, and the console
  // shows the certificate as not current.
  if (!(state && state->cert_current)) (void)generate_lan_certificates(db_path);
  if (!current_lan_tls_config()) reload_lan_tls_config(db_path);
  auto bound = bind_all_interfaces(port);
  if (!bound) {
    listener.error = fmt::format(kBindFailedText, port, bound.error().message);
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  listener.stop = stop;
  listener.port = port;
  listener.error.clear();
  set_lan_firewall_rule(true, port);
  try {
    std::thread(lan_accept_loop, *bound, std::move(stop), connections).detach();
  } catch (const std::system_error& e) {
    close(*bound);
    listener.stop.reset();
    set_lan_firewall_rule(false, port);
    listener.error = fmt::format(kBindFailedText, port, e.what());
  }
}

}  // namespace

LanListenerStatus lan_listener_status() {
  std::lock_guard lock(listener_mutex);
  return LanListenerStatus{listener.port, listener.stop != nullptr, listener.error};
}

void set_lan_firewall_rule(bool on, std::uint16_t port) {
  const std::string name = "name=" + std::string(kFirewallRuleName);
  platform::run_netsh({"advfirewall", "firewall", "delete", "rule", name});
  if (on)
    platform::run_netsh({"advfirewall", "firewall", "add", "rule", name, "dir=in", "action=allow", "protocol=TCP",
                         "localport=" + std::to_string(port), "profile=private,domain"});
}

void lan_listener_pass(const std::string& db_path, const db::Connect& connect, const LanConnections& connections) {
  std::optional<LanHttpsSettings> settings;
  if (auto db = connect()) settings = lan_https_settings(*db);
  std::lock_guard lock(listener_mutex);
  const bool on = settings && settings->enabled;
  const bool running = listener.stop != nullptr;
  if (!on) {
    if (running) stop_locked();
    return;
  }
  if (running && listener.port == settings->port) return;
  if (running) stop_locked();
  start_locked(db_path, settings->port, connections);
}

void run_lan_https_listener(const std::string& db_path, db::Connect connect, LanConnections connections) {
  if (is_headless()) start_mdns_responder_once();
  for (;;) {
    lan_listener_pass(db_path, connect, connections);
    std::this_thread::sleep_for(kPassPause);
  }
}

void lan_accept_loop(int fd, std::shared_ptr<std::atomic<bool>> stop, LanConnections connections) {
  for (;;) {
    const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors the next accept fails at once too: room is made among the connections
      // that wait, and the loop pauses instead of spinning.
      if (errno == EMFILE || errno == ENFILE) connections.make_room();
      std::this_thread::sleep_for(kAcceptFailurePause);
      continue;
    }
    if (stop->load()) {
      close(conn);
      close(fd);
      return;
    }
    TlsConfig config = current_lan_tls_config();
    if (!config) {
      close(conn);
      continue;
    }
    const int on = 1;
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connections.take(conn, std::move(config));
  }
}

std::string redirect_target(std::string_view line) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t at = 0;
  auto next_word = [&]() -> std::string_view {
    while (at < line.size() && is_blank(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    return line.substr(begin, at - begin);
  };
  (void)next_word();
  const std::string_view target = next_word();
  // A line cut at the read limit inside its target gives only part of a longer path.
  const bool cut = line.size() >= kMostLineBytes && line.find('\n') == std::string_view::npos && at == line.size();
  bool plain = !cut && target.starts_with('/') && !target.starts_with("//") && target.size() <= kMostLineBytes;
  for (const char c : target)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) plain = false;
  return plain ? std::string(target) : std::string("/");
}

void answer_plain_redirect(int fd, std::string_view head) {
  // The request line, as far as the redirect reads one.
  const std::size_t lf = head.substr(0, kMostLineBytes).find('\n');
  const std::string line(head.substr(0, lf == std::string_view::npos ? kMostLineBytes : lf + 1));
  if (auto local = base::local_address(fd)) {
    const std::string answer = fmt::format(
        "HTTP/1.1 301 Moved Permanently\r\nLocation: https://{}{}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        base::socket_address_text(*local), redirect_target(base::is_valid_utf8(line) ? line : std::string()));
    (void)net::send_all([&](std::string_view b) { return net::socket_send(fd, b); }, answer);
    net::drain_in_background(fd);  // whatever came after the head, such as a body
  }
  close(fd);
}

void reset_lan_listener_for_tests() {
  std::lock_guard lock(listener_mutex);
  stop_locked();
  listener = ListenerRecord{};
}

}  // namespace lan
