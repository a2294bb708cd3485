// Shared machinery the router applies before dispatch: the request lock (bulk imports and
// restores run alone among POSTs), the trusted reverse-proxy settings, and a per-minute limiter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/net_address.h"

namespace http {

// Header names in lower case, values trimmed.
using HeaderMap = std::unordered_map<std::string, std::string>;

// A held request lock: none, shared or exclusive. Dropping it releases the hold.
class RequestLockGuard {
 public:
  enum class Hold { None, Shared, Exclusive };
  RequestLockGuard() = default;
  explicit RequestLockGuard(Hold hold) : hold_(hold) {}
  RequestLockGuard(RequestLockGuard&& o) noexcept : hold_(o.hold_) { o.hold_ = Hold::None; }
  RequestLockGuard& operator=(RequestLockGuard&& o) noexcept;
  RequestLockGuard(const RequestLockGuard&) = delete;
  RequestLockGuard& operator=(const RequestLockGuard&) = delete;
  ~RequestLockGuard() { release(); }
  Hold hold() const { return hold_; }
  void release();

 private:
  Hold hold_ = Hold::None;
};

// How a request holds the request lock: not at all (reads), shared (POSTs), or exclusive (bulk
// imports and restores, which run alone among POSTs).
enum class LockMode { none, shared, exclusive };

// Blocks until granted; a waiting exclusive request is not overtaken by shared requests that
// come after it.
RequestLockGuard acquire_request_lock(LockMode mode);
// How many exclusive requests wait for the lock now.
int request_lock_waiting_writers_for_tests();

struct ProxySettings {
  base::IpAddress trusted_proxy;
  std::string public_host;  // trimmed, ASCII lower case, with its port if one was given
};

inline constexpr const char* kTrustedProxyEnv = "ORVI_ACCESS_TRUSTED_PROXY";
inline constexpr const char* kPublicHostEnv = "ORVI_ACCESS_PUBLIC_HOST";

// Read from the environment on every call; none unless both variables are set and valid.
std::optional<ProxySettings> read_proxy_settings();

// Whether some header names the client as another than the connection's peer, as a proxy in
// front writes it: "forwarded", "x-forwarded-*", "x-real-ip", "true-client-ip", "x-client-ip",
// "x-cluster-client-ip", and "cf-connecting-ip" except through the tunnel, which names its client
// there. A request that carries one was relayed, so it does not come from this machine whatever
// its peer is.
bool names_another_client(const HeaderMap& headers, bool through_tunnel);

// True when the forwarding headers of a request from `peer` may be believed.
bool forwarded_client(const base::IpAddress& peer, const HeaderMap& headers, const std::optional<ProxySettings>& settings);

// Counts calls per key in the current calendar minute; false from the 31st call on.
bool per_minute_limiter(std::string_view key);
std::size_t per_minute_limiter_keys_for_tests();

}  // namespace http
