/*
 * Checks three parts of the http code: the request lock in its exclusive, shared and none modes,
 * the proxy settings read from the environment with the header checks that use them, and the
 * per-minute limiter. The lock tests use real threads, so a held lock has to be released before
 * the thread that waits for it is joined. The proxy tests set process-wide environment variables
 * through a scope guard and read them while it lives. The limiter test steps a replaced wall
 * clock, which it takes out again at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "http/request_lock.h"

namespace {

using Hold = http::RequestLockGuard::Hold;
using namespace std::chrono_literals;

TEST(RequestLock, HoldFollowsTheMode) {
  struct Case {
    http::LockMode mode;
    Hold hold;
  };
  const Case cases[] = {
      {http::LockMode::exclusive, Hold::Exclusive},
      {http::LockMode::shared, Hold::Shared},
      {http::LockMode::none, Hold::None},
  };
  for (const auto& c : cases) {
    // The guard gives the lock back at the end of each pass; if the exclusive one outlived its
    // pass, the shared request after it would wait forever.
    auto guard = http::acquire_request_lock(c.mode);
    EXPECT_EQ(guard.hold(), c.hold);
  }
}

TEST(RequestLock, ExclusiveHolderStopsPostsButNotGets) {
  auto exclusive = http::acquire_request_lock(http::LockMode::exclusive);
  std::atomic<bool> post_done{false}, get_done{false};
  std::thread post([&] {
    auto g = http::acquire_request_lock(http::LockMode::shared);
    post_done = true;
  });
  std::thread get([&] {
    auto g = http::acquire_request_lock(http::LockMode::none);
    get_done = true;
  });
  // This join runs while the exclusive lock is still held, so its return already proves that mode
  // none does not wait.
  get.join();
  EXPECT_TRUE(get_done);
  // Gives the post thread time to reach the lock and, if it were let through, to set its flag.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(post_done);
  // The release has to come before the join, because the post thread cannot end while the
  // exclusive lock is held.
  exclusive.release();
  post.join();
  EXPECT_TRUE(post_done);
}

TEST(RequestLock, WaitingExclusiveRequestIsNotOvertakenByLaterSharedOnes) {
  // Held from the start so that the exclusive request has to queue; on a free lock it would finish
  // before the later shared request arrives.
  auto first_shared = http::acquire_request_lock(http::LockMode::shared);
  std::mutex m;
  std::vector<std::string> order;
  std::thread writer([&] {
    auto g = http::acquire_request_lock(http::LockMode::exclusive);
    std::lock_guard lk(m);
    order.push_back("exclusive");
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Polling the count of waiting writers, rather than sleeping, fixes the order of arrival: the
  // reader starts only once the writer is queued. The 10 seconds keep a broken lock from looping
  // here forever.
  while (http::request_lock_waiting_writers_for_tests() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(http::request_lock_waiting_writers_for_tests(), 1);  // the writer is waiting now
  std::thread reader([&] {
    auto g = http::acquire_request_lock(http::LockMode::shared);
    std::lock_guard lk(m);
    order.push_back("shared");
  });
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lk(m);
    EXPECT_TRUE(order.empty());  // the later shared request queues behind the writer
  }
  first_shared.release();
  writer.join();
  reader.join();
  // Each thread pushes its word while it still holds the request lock, so the vector shows the
  // order in which the lock was granted. Both threads are joined, so it is read without the mutex.
  EXPECT_EQ(order, (std::vector<std::string>{"exclusive", "shared"}));
}

// Holds the two variables for one scope. A null value removes the variable, which is how the table
// tests a missing one. The destructor unsets both and does not bring back earlier values.
struct EnvGuard {
  EnvGuard(const char* proxy, const char* host) {
    set(http::kTrustedProxyEnv, proxy);
    set(http::kPublicHostEnv, host);
  }
  ~EnvGuard() {
    unsetenv(http::kTrustedProxyEnv);
    unsetenv(http::kPublicHostEnv);
  }
  static void set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
};

TEST(ProxySettings, OnlyValidVariablePairsCount) {
  struct Case {
    const char* proxy;
    const char* host;
    std::optional<std::string> public_host;
  };
  // A DNS label may have 63 characters, so 64 is the shortest one that is too long.
  const std::string label64(64, 'a');
  const std::string long_label = label64 + ".example.com";
  // An accepted host comes back trimmed and in lower case, with its port if it had one. Ports 0
  // and 70000 lie outside 1 to 65535. An IPv6 public host needs brackets, while the proxy variable
  // takes a bare address without brackets or port.
  const Case cases[] = {
      {"10.0.0.5", "  Console.Example.COM ", "console.example.com"},
      {"10.0.0.5:443", "console.example.com", std::nullopt},
      {nullptr, "console.example.com", std::nullopt},
      {"10.0.0.5", nullptr, std::nullopt},
      {"10.0.0.5", "   ", std::nullopt},
      {"10.0.0.5", long_label.c_str(), std::nullopt},
      {"10.0.0.5", "console.example.com:0", std::nullopt},
      {"10.0.0.5", "console.example.com:70000", std::nullopt},
      {"10.0.0.5", "console.example.com:8443", "console.example.com:8443"},
      {"10.0.0.5", "::1", std::nullopt},
      {"10.0.0.5", "[::1]:8443", "[::1]:8443"},
      {"10.0.0.5", "[::1]", "[::1]"},
      {"10.0.0.5", "[10.0.0.1]", std::nullopt},
      {"10.0.0.5", "x[::1]", std::nullopt},
      {"10.0.0.5", "my_host.example.com", std::nullopt},
      {"10.0.0.5", "-a.example.com", std::nullopt},
      {"10.0.0.5", "example.com.", std::nullopt},
      {"10.0.0.5", "主機.example.com", std::nullopt},
      {"10.0.0.5", "203.0.113.9", "203.0.113.9"},
      {"::1", "host", "host"},
      {"[::1]", "host", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env(c.proxy, c.host);
    auto s = http::read_proxy_settings();
    EXPECT_EQ(s.has_value(), c.public_host.has_value()) << (c.proxy ? c.proxy : "-") << " " << (c.host ? c.host : "-");
    if (s && c.public_host) {
      EXPECT_EQ(s->public_host, *c.public_host);
    }
  }
}

TEST(ProxySettings, ForwardingHeadersAreBelievedOnlyFromTheProxyWithTheRightHost) {
  EnvGuard env("10.0.0.5", "console.example.com");
  const auto settings = http::read_proxy_settings();
  ASSERT_TRUE(settings);
  const auto proxy = *base::parse_ip("10.0.0.5");
  const http::HeaderMap good = {{"x-forwarded-proto", "HTTPS"},
                               {"x-forwarded-host", "Console.Example.com"},
                               {"x-forwarded-for", "203.0.113.7"}};
  EXPECT_TRUE(http::forwarded_client(proxy, good, settings));
  EXPECT_FALSE(http::forwarded_client(proxy, good, std::nullopt));
  EXPECT_FALSE(http::forwarded_client(*base::parse_ip("10.0.0.6"), good, settings));
  // The IPv4-mapped IPv6 form of the proxy's address does not count as the proxy.
  EXPECT_FALSE(http::forwarded_client(*base::parse_ip("::ffff:10.0.0.5"), good, settings));

  // Changes or removes one header in a copy of the good set, so each result below depends on that
  // header alone.
  auto with = [&](const char* name, std::optional<std::string> value) {
    http::HeaderMap h = good;
    if (value) h[name] = *value;
    else h.erase(name);
    return http::forwarded_client(proxy, h, settings);
  };
  // The client address header may be absent, but a list of addresses is refused.
  EXPECT_TRUE(with("x-forwarded-for", std::nullopt));
  EXPECT_FALSE(with("x-forwarded-for", "203.0.113.7, 10.0.0.1"));
  EXPECT_FALSE(with("x-forwarded-proto", "http"));
  EXPECT_FALSE(with("x-forwarded-proto", std::nullopt));
  EXPECT_FALSE(with("x-forwarded-host", "console.example.com:443"));
  EXPECT_FALSE(with("x-forwarded-host", std::nullopt));
}

// Every header a proxy names its client in marks the request as relayed; the tunnel's own header
// does so only where no tunnel wrote it.
TEST(ProxySettings, HeadersThatNameAnotherClient) {
  struct Case {
    const char* name;
    bool on_local_port;
    bool through_tunnel;
  };
  // The match needs the dash after "x-forwarded": "x-forwarded-anything" counts and plain
  // "x-forwarded" does not.
  const Case cases[] = {
      {"forwarded", true, true},
      {"x-forwarded-for", true, true},
      {"x-forwarded-anything", true, true},
      {"x-real-ip", true, true},
      {"true-client-ip", true, true},
      {"x-client-ip", true, true},
      {"x-cluster-client-ip", true, true},
      {"cf-connecting-ip", true, false},
      {"x-forwarded", false, false},
      {"client-ip", false, false},
      {"user-agent", false, false},
  };
  for (const auto& c : cases) {
    const http::HeaderMap headers{{"host", "localhost:7010"}, {c.name, "203.0.113.7"}};
    EXPECT_EQ(http::names_another_client(headers, false), c.on_local_port) << c.name;
    EXPECT_EQ(http::names_another_client(headers, true), c.through_tunnel) << c.name;
  }
}

TEST(PerMinuteLimiter, ThirtyCallsPerCalendarMinuteAndStaleKeysAreSwept) {
  using namespace std::chrono;
  // Starts 58 seconds into a minute, so that two seconds later a new calendar minute begins
  // although far less than 60 seconds have passed.
  platform::WallTime now = platform::WallTime{} + minutes(29000000) + seconds(58);
  platform::set_wall_clock_for_tests([&] { return now; });
  for (int i = 1; i <= 30; ++i) EXPECT_TRUE(http::per_minute_limiter("203.0.113.7")) << i;
  EXPECT_FALSE(http::per_minute_limiter("203.0.113.7"));
  EXPECT_TRUE(http::per_minute_limiter("203.0.113.8"));
  now += seconds(2);  // the next calendar minute
  EXPECT_TRUE(http::per_minute_limiter("203.0.113.7"));

  // The 5001 keys take the table past 5000. One minute later they are all stale, and the first
  // call sweeps them and leaves only its own key.
  for (int i = 0; i < 5001; ++i) http::per_minute_limiter("old-" + std::to_string(i));
  EXPECT_GT(http::per_minute_limiter_keys_for_tests(), 5000u);
  now += minutes(1);
  EXPECT_TRUE(http::per_minute_limiter("fresh"));
  EXPECT_EQ(http::per_minute_limiter_keys_for_tests(), 1u);
  // The replaced clock refers to the local variable now, so it must be removed before the test
  // returns.
  platform::set_wall_clock_for_tests({});
}

}  // namespace
