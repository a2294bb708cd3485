#include "lan/mdns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "base/utf8.h"

namespace lan {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kReceiveBytes = 1500;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAny = 255;
constexpr std::uint16_t kResponseFlags = 0x8400;
constexpr std::uint16_t kCacheFlushIn = 0x8001;
constexpr std::uint32_t kTtlSeconds = 120;

std::uint16_t read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// The first question's name in lower case and its type; none when the question is cut short,
// compressed or not text.
std::optional<std::pair<std::string, std::uint16_t>> first_question(std::string_view d) {
  std::size_t at = kHeaderBytes;
  std::string name;
  for (;;) {
    if (at >= d.size()) return std::nullopt;
    const auto len = static_cast<unsigned char>(d[at++]);
    if (len == 0) break;
    if (len >= 64 || at + len > d.size()) return std::nullopt;
    const std::string_view label = d.substr(at, len);
    if (!base::is_valid_utf8(label)) return std::nullopt;
    if (!name.empty()) name += '.';
    name += base::ascii_lower(label);
    at += len;
  }
  if (at + 4 > d.size()) return std::nullopt;
  return std::pair{name, read16(d, at)};
}

Ipv4 choose_address(std::optional<Ipv4> sender, const std::vector<Ipv4>& addresses) {
  if (sender)
    for (const Ipv4& ip : addresses)
      if (ip[0] == (*sender)[0] && ip[1] == (*sender)[1] && ip[2] == (*sender)[2]) return ip;
  for (const Ipv4& ip : addresses)
    if (ip != HEADLESS_ADDRESS) return ip;
  return addresses.front();
}

}  // namespace

std::optional<std::string> mdns_answer(std::string_view d, std::optional<Ipv4> sender,
                                       const std::vector<Ipv4>& addresses) {
  if (d.size() < kHeaderBytes) return std::nullopt;
  if (static_cast<unsigned char>(d[2]) & 0x80) return std::nullopt;  // a response, not a query
  if (read16(d, 4) == 0) return std::nullopt;
  auto question = first_question(d);
  if (!question || question->first != FIXED_LOCAL_NAME) return std::nullopt;
  if (question->second != kTypeA && question->second != kTypeAny) return std::nullopt;
  if (addresses.empty()) return std::nullopt;
  const Ipv4 chosen = choose_address(sender, addresses);

  std::string out;
  out.append(d.substr(0, 2));
  put16(out, kResponseFlags);
  put16(out, 0);
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  for (const std::string_view label : base::split(FIXED_LOCAL_NAME, '.')) {
    if (label.empty()) continue;
    out += static_cast<char>(label.size());
    out.append(label);
  }
  out += '\0';
  put16(out, kTypeA);
  put16(out, kCacheFlushIn);
  put16(out, static_cast<std::uint16_t>(kTtlSeconds >> 16));
  put16(out, static_cast<std::uint16_t>(kTtlSeconds & 0xFFFF));
  put16(out, 4);
  out.append(reinterpret_cast<const char*>(chosen.data()), 4);
  return out;
}

void mdns_responder() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Shared with other responders on the host, as multicast DNS expects.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kMdnsPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return;
  }
  ip_mreq group{};
  std::memcpy(&group.imr_multiaddr, kMdnsGroup.data(), 4);
  group.imr_interface.s_addr = htonl(INADDR_ANY);
  (void)setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kMdnsPort);
  std::memcpy(&to.sin_addr, kMdnsGroup.data(), 4);
  char buf[kReceiveBytes];
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    std::optional<Ipv4> sender;
    if (from.ss_family == AF_INET) {
      Ipv4 ip{};
      std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, 4);
      sender = ip;
    }
    const std::string_view datagram(buf, static_cast<std::size_t>(got));
    // The names are read only for a query that could be answered, and anew each time, so a
    // new DHCP address is answered at once.
    if (!mdns_answer(datagram, sender, {HEADLESS_ADDRESS})) continue;
    auto answer = mdns_answer(datagram, sender, lan_certificate_host_names().addresses);
    if (!answer) continue;
    (void)sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

void start_mdns_responder_once() {
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      std::thread(mdns_responder).detach();
    } catch (const std::system_error&) {
      // The console still answers on its addresses; only the fixed name goes unanswered.
    }
  });
}

}  // namespace lan
