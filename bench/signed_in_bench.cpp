// Requests of a signed-in console user through the real server on loopback: the people page
// over 10,000 people and a small POST (a view preference), 8 clients, one request per
// connection, on a database with 1,000,000 access events. Prints requests per second and the
// median latency of each.
//
//   build/release/signed_in_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/net_address.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRequests = 2000;
constexpr int kPeople = 10000;
constexpr int kEvents = 1000000;
constexpr const char* kPassword = "bench-password-1";

std::uint16_t port = 0;

struct Answer {
  bool connected = false;
  std::string status_line;
  std::string head;
  std::string body;
};

Answer exchange(const std::string& request) {
  Answer a;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return a;
  }
  a.connected = true;
  std::string raw;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, head_end);
  a.status_line = a.head.substr(0, a.head.find("\r\n"));
  if (head_end != std::string::npos) a.body = raw.substr(head_end + 4);
  return a;
}

std::string get_request(const std::string& target, const std::string& cookie) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie + "\r\n\r\n";
}

std::string post_request(const std::string& target, const std::string& body, const std::string& headers) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  return "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + headers + "\r\n" + body;
}

bool fill(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) return false;
  const char* surnames[] = {"陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊"};
  const char* given[] = {"志明", "春嬌", "家豪", "淑芬", "冠宇", "怡君", "建宏", "雅婷"};
  if (!db->exec("BEGIN")) return false;
  for (int u = 1; u <= kPeople; ++u) {
    if (!db->run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display) VALUES(?1,?2,?3,?4,?5)", u,
                 fmt::format("{}{}", surnames[u % 10], given[u % 8]), fmt::format("E{:05}", u), 100000 + u,
                 fmt::format("1:{:05}", u)))
      return false;
    if (!db->run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u)) return false;
  }
  if (!db->exec(fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) "
          "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
          "source_device) SELECT 1,datetime(1700000000+i*60,'unixepoch'),11,'正常刷卡',1+i%{},100000+i%{},"
          "'1:00001','127.0.0.1:4001@1' FROM n",
          kEvents, kPeople, kPeople)))
    return false;
  return static_cast<bool>(db->exec("COMMIT"));
}

struct Figures {
  double per_second = 0;
  double median_ms = 0;
  int refused = 0;     // no connection
  int wrong = 0;       // connected, but not the expected answer
};

Figures measure(const std::string& request, const std::string& expect_status) {
  std::atomic<int> next{0}, refused{0}, wrong{0};
  std::mutex m;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (next.fetch_add(1) < kRequests) {
        const auto t0 = Clock::now();
        const Answer a = exchange(request);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!a.connected) ++refused;
        else if (a.status_line != expect_status) ++wrong;
      }
      std::lock_guard lk(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  Figures f;
  f.per_second = kRequests / seconds;
  f.median_ms = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  f.refused = refused.load();
  f.wrong = wrong.load();
  return f;
}

void report(const char* what, const Figures& f) {
  fmt::print("{}: {:.0f} req/s, median {:.2f} ms", what, f.per_second, f.median_ms);
  if (f.refused || f.wrong) fmt::print(" ({} without a connection, {} with another answer)", f.refused, f.wrong);
  fmt::print("\n");
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvi-signed-in-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string db_path = (dir / "agent.sqlite").string();
  if (!fill(db_path)) {
    fmt::print(stderr, "could not fill the database\n");
    return 1;
  }
  auto listener = server::find_port_listener_on("127.0.0.1", 0);
  if (!listener) {
    fmt::print(stderr, "{}\n", listener.error().message);
    return 1;
  }
  port = base::local_address(listener->fd)->port;
  std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); }).detach();

  // Sign in as the first administrator, then read the CSRF value of the session.
  const Answer setup = exchange(post_request(
      "/api/auth/setup",
      fmt::format("purpose=standalone&terms=2026-11-13&username=admin&password={}&email=admin%40example.com", kPassword),
      {}));
  const auto cookie_at = setup.head.find("Set-Cookie: ");
  if (cookie_at == std::string::npos) {
    fmt::print(stderr, "sign-in failed: {} {}\n", setup.status_line, setup.body);
    return 1;
  }
  const std::string cookie = setup.head.substr(cookie_at + 12, setup.head.find(';', cookie_at) - cookie_at - 12);
  const auto me = base::json::parse(exchange(get_request("/api/auth/me", cookie)).body);
  const std::string csrf = me && me->find("csrf") ? me->find("csrf")->text : std::string();

  const std::string page = get_request("/api/users/page?page=1&per_page=50", cookie);
  const std::string save = post_request("/api/prefs/save", "key=people_columns&value=name,card",
                                        "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  (void)measure(page, "HTTP/1.1 200 OK");  // warm-up
  const Figures read = measure(page, "HTTP/1.1 200 OK");
  const Figures write = measure(save, "HTTP/1.1 200 OK");
  fmt::print("{} people, {} access events, {} clients, {} requests each\n", kPeople, kEvents, kClients, kRequests);
  report("GET /api/users/page", read);
  report("POST /api/prefs/save", write);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return read.refused || read.wrong || write.refused || write.wrong ? 1 : 0;
}
