#include "http/request_lock.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "http/params.h"
#include "base/strings.h"
#include "base/writer_preferring_lock.h"

namespace http {
namespace {

base::WriterPreferringLock& request_lock() {
  static base::WriterPreferringLock lock;
  return lock;
}


bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) return false;
    for (char c : label)
      if (!alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool valid_port(std::string_view port) {
  auto p = base::parse_u16(port);
  return p && *p != 0;
}

bool valid_public_host(std::string_view v) {
  if (v.find('[') != std::string_view::npos) {
    if (v.front() != '[') return false;
    const std::size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    auto ip = base::parse_ip(v.substr(1, close - 1));
    if (!ip || ip->family != AF_INET6) return false;
    const std::string_view rest = v.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && valid_port(rest.substr(1));
  }
  std::string_view host = v;
  const std::size_t colon = v.rfind(':');
  if (colon != std::string_view::npos) {
    host = v.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;
    if (!valid_port(v.substr(colon + 1))) return false;
  }
  return base::parse_ip(host).has_value() || valid_host_name(host);
}

struct LimiterEntry {
  std::uint64_t minute = 0;
  std::uint32_t count = 0;
};

std::mutex limiter_mutex;
std::map<std::string, LimiterEntry, std::less<>>& limiter_table() {
  static std::map<std::string, LimiterEntry, std::less<>> table;
  return table;
}

constexpr std::size_t kLimiterSweepAbove = 5000;
constexpr std::uint32_t kCallsPerMinute = 30;

}  // namespace

RequestLockGuard& RequestLockGuard::operator=(RequestLockGuard&& o) noexcept {
  if (this != &o) {
    release();
    hold_ = o.hold_;
    o.hold_ = Hold::None;
  }
  return *this;
}

void RequestLockGuard::release() {
  if (hold_ == Hold::Shared) request_lock().unlock_shared();
  if (hold_ == Hold::Exclusive) request_lock().unlock();
  hold_ = Hold::None;
}

int request_lock_waiting_writers_for_tests() { return request_lock().waiting_writers(); }

RequestLockGuard acquire_request_lock(LockMode mode) {
  switch (mode) {
    case LockMode::none: return RequestLockGuard();
    case LockMode::exclusive:
      request_lock().lock();
      return RequestLockGuard(RequestLockGuard::Hold::Exclusive);
    case LockMode::shared: break;
  }
  request_lock().lock_shared();
  return RequestLockGuard(RequestLockGuard::Hold::Shared);
}

std::optional<ProxySettings> read_proxy_settings() {
  const char* proxy_env = getenv(kTrustedProxyEnv);
  if (!proxy_env) return std::nullopt;
  const std::string_view proxy_text(proxy_env);
  if (base::utf8_lossy(proxy_text) != proxy_text) return std::nullopt;
  auto proxy = base::parse_ip(proxy_text);
  if (!proxy) return std::nullopt;

  const char* host_env = getenv(kPublicHostEnv);
  if (!host_env) return std::nullopt;
  const std::string_view raw(host_env);
  if (base::utf8_lossy(raw) != raw) return std::nullopt;
  const std::string host = base::ascii_lower(base::trim_space(raw));
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host)
    if (c >= 0x80) return std::nullopt;
  if (!valid_public_host(host)) return std::nullopt;
  return ProxySettings{*proxy, host};
}

bool names_another_client(const HeaderMap& headers, bool through_tunnel) {
  static constexpr std::string_view kNames[] = {"forwarded", "x-real-ip", "true-client-ip", "x-client-ip",
                                                "x-cluster-client-ip"};
  for (const auto& [name, value] : headers) {
    if (name.starts_with("x-forwarded-") || std::ranges::find(kNames, name) != std::end(kNames)) return true;
    if (name == "cf-connecting-ip" && !through_tunnel) return true;
  }
  return false;
}

bool forwarded_client(const base::IpAddress& peer, const HeaderMap& headers, const std::optional<ProxySettings>& settings) {
  if (!settings) return false;
  if (!(peer == settings->trusted_proxy)) return false;
  auto proto = headers.find("x-forwarded-proto");
  if (proto == headers.end() || !base::iequals_ascii(proto->second, "https")) return false;
  auto host = headers.find("x-forwarded-host");
  if (host == headers.end() || !base::iequals_ascii(host->second, settings->public_host)) return false;
  auto for_ = headers.find("x-forwarded-for");
  if (for_ == headers.end()) return true;
  return base::parse_ip(for_->second).has_value();
}

bool per_minute_limiter(std::string_view key) {
  const auto since = platform::wall_now().time_since_epoch();
  const std::uint64_t minute =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(since).count());
  std::lock_guard lk(limiter_mutex);
  auto& table = limiter_table();
  if (table.size() > kLimiterSweepAbove) std::erase_if(table, [&](const auto& kv) { return kv.second.minute != minute; });
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(std::string(key), LimiterEntry{minute, 0}).first;
  if (it->second.minute == minute) {
    ++it->second.count;
  } else {
    it->second = LimiterEntry{minute, 1};
  }
  return it->second.count <= kCallsPerMinute;
}

std::size_t per_minute_limiter_keys_for_tests() {
  std::lock_guard lk(limiter_mutex);
  return limiter_table().size();
}

}  // namespace http
