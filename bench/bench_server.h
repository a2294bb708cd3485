// The server scaffolding of the benchmarks: the real console server on a loopback port of its
// own, a signed-in account, and one request a connection, as a browser without keep-alive sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "auth/sessions.h"
#include "base/json.h"
#include "base/net_address.h"
#include "bench_db.h"
#include "db/sqlite.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace bench_server {

// Setup failures abort: figures of a server that is not set up as meant mean nothing.
[[noreturn]] inline void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) give_up(what);
}

// The server on 127.0.0.1 at a free port, accepting on a thread of its own for the life of the
// process; its port, or 0 with the reason printed. SIGPIPE is ignored, since a client that has
// closed must not end the process.
inline std::uint16_t serve(const std::string& db_path) {
  signal(SIGPIPE, SIG_IGN);
  auto listener = server::find_port_listener_on("127.0.0.1", 0);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message.c_str());
    return 0;
  }
  const std::uint16_t port = base::local_address(listener->fd)->port;
  std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); }).detach();
  return port;
}

// A port that was free a moment ago on every interface, for a listener the benchmark starts
// through its settings (the LAN HTTPS port).
inline std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  check(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0, "free port");
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  close(fd);
  return ntohs(sin.sin_port);
}

// A fresh folder removed at exit, filled as bench_db::filled does, and the server on it.
struct Served {
  bench_db::Folder folder;
  std::uint16_t port = 0;
};

template <class Fill>
Served serve_filled(std::string_view name, Fill fill) {
  Served s;
  s.folder = bench_db::filled(name, fill);
  s.port = serve(s.folder.path);
  check(s.port != 0, "no listener");
  return s;
}

// A local session of a new account `username` (role viewer) in a group `permission` holding that
// one permission: what the pages of one module need, and nothing more.
inline auth::SessionLogin sign_in(db::Db& db, const std::string& username, const std::string& permission) {
  check(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x','viewer')", username).has_value(),
        "account");
  const std::int64_t account = db.last_insert_rowid();
  check(db.run("INSERT INTO auth_groups(name) VALUES(?1)", permission).has_value(), "group");
  const std::int64_t group = db.last_insert_rowid();
  check(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, group).has_value(), "member");
  check(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, permission).has_value(),
        "permission");
  auto login = auth::create_local_session(db, account, username, "viewer");
  if (!login) give_up(login.error().text);
  return *login;
}

// The name=value of a Set-Cookie value, as a Cookie header carries it.
inline std::string cookie_pair(std::string_view set_cookie) {
  return std::string(set_cookie.substr(0, set_cookie.find(';')));
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  bool connected = false;
  std::string raw;  // head and body, to the server's close

  std::string status() const { return raw.substr(0, raw.find("\r\n")); }
  std::string head() const { return raw.substr(0, raw.find("\r\n\r\n")); }
  std::string body() const {
    const auto at = raw.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : raw.substr(at + 4);
  }
};

// One request on its own connection, read to the server's close.
inline Answer round_trip(std::uint16_t port, std::string_view request) {
  Answer a;
  const int fd = connect_loopback(port);
  if (fd < 0) return a;
  a.connected = true;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (sent == request.size()) {
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) a.raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return a;
}

inline std::string get(std::uint16_t port, std::string_view target, std::string_view cookie) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n\r\n", target, port, cookie);
}

// A same-origin POST; `headers` are whole lines (each ending in \r\n), such as the cookie and the
// CSRF token.
inline std::string post(std::uint16_t port, std::string_view target, std::string_view content_type,
                        std::string_view body, std::string_view headers) {
  return fmt::format(
      "POST {0} HTTP/1.1\r\nHost: 127.0.0.1:{1}\r\nOrigin: http://127.0.0.1:{1}\r\nContent-Type: {2}\r\n"
      "Content-Length: {3}\r\n{4}\r\n{5}",
      target, port, content_type, body.size(), headers, body);
}

// The Cookie and X-CSRF-Token lines of a session, for post.
inline std::string session_headers(std::string_view cookie, std::string_view csrf) {
  return fmt::format("Cookie: {}\r\nX-CSRF-Token: {}\r\n", cookie, csrf);
}

// A served, filled folder (fill as bench_db::filled takes it) with `username` signed in with
// `permission`, and that session's GET of `target`.
struct SignedGet {
  std::uint16_t port = 0;
  std::string request;
};

template <class Fill>
SignedGet signed_get(std::string_view name, Fill fill, const std::string& username, const std::string& permission,
                     std::string_view target) {
  std::string cookie;
  const Served served = serve_filled(name, [&](db::Db& db) {
    fill(db);
    cookie = cookie_pair(sign_in(db, username, permission).cookie);
  });
  return {served.port, get(served.port, target, cookie)};
}

// Sends `request` once an iteration and stops at the first answer other than 200 OK;
// answer_bytes is the size of the last answer, head included.
inline void each_ok(benchmark::State& state, std::uint16_t port, const std::string& request) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Answer a = round_trip(port, request);
    const std::string status = a.status();
    if (status != "HTTP/1.1 200 OK") {
      state.SkipWithError(("answer: " + status).c_str());
      break;
    }
    bytes = a.raw.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

struct Admin {
  std::string cookie;  // name=value
  std::string csrf;    // empty when /api/auth/me gave none
};

// One side of a rate comparison: the request, sent on a connection of its own, and a text its
// answer must hold; its timed rounds add up here. `name` prefixes its benchmark counter.
struct RateSide {
  std::string name;
  std::uint16_t port = 0;
  std::string request;
  std::string expect;
  bool closed_is_busy = false;  // a slot closed unanswered is the admission limit, not a fault
  double seconds = 0;
  std::int64_t requests = 0;
  double rate() const { return static_cast<double>(requests) / seconds; }
};

// `total` requests of one side over `clients` threads. An answer without the expected text is a
// failure, unless it is the admission limit at work (a "busy" answer).
inline void run_round(const RateSide& side, int clients, int total, std::atomic<int>& failures) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&] {
      while (next.fetch_add(1) < total) {
        const Answer a = round_trip(side.port, side.request);
        if (a.connected && a.raw.find(side.expect) != std::string::npos) continue;
        if (!a.connected || !(a.raw.starts_with("HTTP/1.1 503") || (a.raw.empty() && side.closed_is_busy))) ++failures;
      }
    });
  for (auto& t : threads) t.join();
}

// Timed rounds alternate between the two sides, so that a busy moment of the machine weighs on
// both; the counters are each side's rate and the ratio of the second to the first.
inline void alternate_rounds(benchmark::State& state, RateSide& first, RateSide& second, int clients, int warm_up,
                             int per_round) {
  std::atomic<int> failures{0};
  run_round(first, clients, warm_up, failures);
  run_round(second, clients, warm_up, failures);
  for (auto _ : state) {
    for (RateSide* side : {&first, &second}) {
      const auto start = std::chrono::steady_clock::now();
      run_round(*side, clients, per_round, failures);
      side->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      side->requests += per_round;
    }
  }
  state.counters[first.name + "_req_per_s"] = first.rate();
  state.counters[second.name + "_req_per_s"] = second.rate();
  state.counters["ratio"] = second.rate() / first.rate();
  state.counters["failures"] = failures.load();
  if (failures.load()) state.SkipWithError(fmt::format("{} requests failed", failures.load()).c_str());
}

// The first administrator, made through the setup form of a fresh database, as an installer
// signs in; the setup answer's status line and body when it set no cookie.
inline std::expected<Admin, std::string> set_up_admin(std::uint16_t port, std::string_view password) {
  const Answer setup = round_trip(
      port, post(port, "/api/auth/setup", "application/x-www-form-urlencoded",
                 fmt::format("purpose=standalone&terms=2026-11-13&username=admin&password={}&email=admin%40example.com",
                             password),
                 {}));
  const std::string head = setup.head();
  const auto at = head.find("Set-Cookie: ");
  if (at == std::string::npos) return std::unexpected(setup.status() + " " + setup.body());
  Admin admin;
  admin.cookie = cookie_pair(std::string_view(head).substr(at + 12));
  const auto me = base::json::parse(round_trip(port, get(port, "/api/auth/me", admin.cookie)).body());
  if (me && me->find("csrf")) admin.csrf = me->find("csrf")->text;
  return admin;
}

}  // namespace bench_server
