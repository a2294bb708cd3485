/*
 * Lists this host's IPv4 addresses from its network interfaces, or from the resolver for a given
 * name. A test's source replaces only the interface list; resolve_ipv4 does not look at it, and
 * adapter_addresses_faked() lets a caller leave the resolver out.
 */
#include "platform/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex source_mutex;
AdapterSource fake_source;

Ipv4 to_ipv4(const sockaddr_in& sin) {
  Ipv4 ip{};
  std::memcpy(ip.data(), &sin.sin_addr, 4);
  return ip;
}

// A hardware adapter has a device behind it; bridges, tunnels and veth pairs of containers do not.
bool has_device(const char* name) {
  struct stat st{};
  const std::string path = std::string("/sys/class/net/") + name + "/device";
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::vector<Ipv4>> hardware_ipv4_addresses() {
  {
    std::lock_guard lock(source_mutex);
    // The source runs under the lock and must not call the functions here that take it.
    if (fake_source) return fake_source();
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Ipv4> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is checked before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    if (!has_device(entry->ifa_name)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, entry->ifa_addr, sizeof sin);
    found.push_back(to_ipv4(sin));
  }
  freeifaddrs(list);
  // An empty list means that no adapter passed the checks; none means that the system's list could
  // not be read.
  return found;
}

std::vector<Ipv4> resolve_ipv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, the resolver would return the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return {};
  std::vector<Ipv4> found;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, entry->ai_addr, sizeof sin);
    found.push_back(to_ipv4(sin));
  }
  freeaddrinfo(result);
  return found;
}

std::optional<std::string> system_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

void set_adapter_addresses_for_tests(AdapterSource source) {
  std::lock_guard lock(source_mutex);
  fake_source = std::move(source);
}

bool adapter_addresses_faked() {
  std::lock_guard lock(source_mutex);
  return static_cast<bool>(fake_source);
}

}  // namespace platform
