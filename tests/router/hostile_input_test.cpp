// Clients that misbehave on purpose, over raw loopback sockets: large bodies without a session,
// senders that dribble their head or body, and header lines that two parsers may read apart.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <filesystem>
#include <thread>
#include <vector>

#include "auth/sessions.h"
#include "base/json.h"
#include "http/body_spool.h"
#include "net/streams.h"
#include "router/router.h"
#include "router_fixture.h"
#include "schema/open.h"
#include "support/resident_memory.h"
#include "support/slow_clients.h"
#include "signed_in_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using router_test::RouterServer;

constexpr const char* kSignInFirst = R"({"ok":false,"msg":"請先登入"})";
constexpr const char* kPassword = "correct-horse-battery";
constexpr const char* kUpload = "/api/legacy/backups/import";
// A bulk upload that no route serves, so that nothing but the body reading holds its request:
// the backup import itself waits for the exclusive request lock before its body.
constexpr const char* kUnservedUpload = "/api/no-such-bulk-upload";
constexpr std::uint64_t kBulk = 134217728;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sends the head, then as much of the body as the server takes, until its answer has come and
// the connection is closed; at most `limit`. `taken` receives how much of the body went out.
testing_support::HttpReply send_while_reading(int fd, const std::string& head, std::uint64_t length,
                                              std::uint64_t* taken = nullptr, std::chrono::milliseconds limit = 20s) {
  std::string received;
  testing_support::send_bytes(fd, head);
  const std::string chunk(65536, 'z');
  std::uint64_t sent = 0;
  bool sending = true;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
      const ssize_t n = send(fd, chunk.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::uint64_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == length) sending = false;
    }
  }
  if (taken) *taken = sent;
  return testing_support::parse_reply(received);
}

class HostileInput : public RouterServer {
 protected:
  // The router with the body rules of the bulk uploads, also on a path that no route row serves.
  void start_router() {
    start([](std::unique_ptr<net::Stream> conn, const std::string& db_path) {
      const auto limits_of = [](const api::HttpRequest& head) {
        router::RouteLimits l = router::row_limits(head);
        if (head.target == kUpload || head.target == kUnservedUpload) {
          l.body_cap = kBulk;
          l.raw_body = true;
          l.long_io = true;
        }
        if (head.target == "/api/auth/login") l.body_cap = 1048576;
        return l;
      };
      const router::Serving with{.db_path = db_path, .connect = schema::connector(db_path), .limits_of = limits_of};
      (void)router::serve_connection(std::move(conn), with);
    });
    // The database exists before clients come at once: the server creates it at its start.
    ASSERT_EQ(get("/api/health").status_line, "HTTP/1.1 200 OK");
  }
  std::string upload_head(std::uint64_t length, const std::string& extra = {}, const char* target = kUpload) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
           "\r\n" + extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  // What came of many slow senders: a normal client's answer and time, and when they were cut.
  struct Dribbled {
    std::string normal_status;
    double normal_took = -1;
    std::size_t still_open = 0;
    double first_close = -1, last_close = 0;
  };
  // Sends `bytes` one byte a second on every connection (never the last one), with a normal client
  // asking for the console page once three bytes went out, until each connection is cut or 20 s
  // have passed since `connected`.
  Dribbled dribble(const std::vector<int>& fds, const std::string& bytes, Clock::time_point connected) {
    Dribbled d;
    std::vector<bool> open(fds.size(), true);
    d.still_open = fds.size();
    std::size_t sent = 0;
    auto next_byte = Clock::now();
    std::optional<std::thread> normal;
    std::atomic<double> normal_took{-1};
    while (d.still_open > 0 && seconds_since(connected) < 20) {
      if (!normal && sent == 3)
        normal.emplace([&] {
          const auto start = Clock::now();
          d.normal_status = get("/").status_line;
          normal_took = seconds_since(start);
        });
      if (Clock::now() >= next_byte && sent + 1 < bytes.size()) {
        for (std::size_t i = 0; i < fds.size(); ++i)
          if (open[i]) (void)::send(fds[i], bytes.data() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++sent;
        next_byte += 1s;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!open[i]) continue;
        char c;
        const ssize_t n = recv(fds[i], &c, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          open[i] = false;
          --d.still_open;
          d.last_close = seconds_since(connected);
          if (d.first_close < 0) d.first_close = d.last_close;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    if (normal) normal->join();
    d.normal_took = normal_took.load();
    return d;
  }
  // The administrator's cookie and CSRF header lines.
  std::string admin_headers() {
    const Session admin = set_up_first_admin(std::string(kPassword));
    if (admin.cookie.empty()) return {};
    return "Cookie: " + admin.cookie + "\r\nX-CSRF-Token: " + admin.csrf + "\r\n";
  }
  // Thirty requests for the console page from `source`, `spacing` apart, each to be answered
  // whole within two seconds.
  testing_support::TimedAnswers console_page_from(const std::string& source, std::chrono::milliseconds spacing) {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    return testing_support::timed_requests(source, host, port, request, 30, spacing, 2s);
  }
  // While an attack runs, a normal client from another address is answered whole within two
  // seconds, 30 times of 30, for the console page and, signed in with `session`, for its account.
  void expect_normal_clients_served(const std::string& session) {
    const auto page = console_page_from("127.0.0.78", 100ms);
    EXPECT_EQ(page.answered, 30) << "slowest " << page.slowest << " s " << page.missed;
    const std::string me = "GET /api/auth/me HTTP/1.1\r\nHost: " + authority + "\r\n" + session + "\r\n";
    const auto signed_in = testing_support::timed_requests("127.0.0.79", host, port, me, 30, 100ms, 2s);
    EXPECT_EQ(signed_in.answered, 30) << "slowest " << signed_in.slowest << " s " << signed_in.missed;
  }
  std::vector<std::string> spool_files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(temp.path()).parent_path()))
      if (e.path().filename().string().starts_with(".upload-")) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(HostileInput, LargeBodiesWithoutASessionAreRefusedBeforeTheyAreRead) {
  start_router();
  // Sixteen clients at once, each announcing `length` bytes and sending what the server takes.
  constexpr std::size_t kClients = 16;
  std::vector<testing_support::HttpReply> replies(kClients);
  std::vector<std::uint64_t> taken(kClients);
  const auto round = [&](std::uint64_t length) {
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        const int fd = testing_support::connect_tcp(host, port);
        replies[i] = send_while_reading(fd, upload_head(length), length, &taken[i]);
        close(fd);
      });
    }
    for (auto& c : clients) c.join();
  };
  // Idle is a server that has just served as many connections with one-byte bodies: the threads'
  // stacks and the allocators' pools (large under the sanitizers) are then counted already.
  round(1);
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const std::uint64_t idle = testing_support::peak_resident_bytes();
  const auto started = Clock::now();
  round(kBulk);
  for (std::size_t i = 0; i < kClients; ++i) {
    EXPECT_EQ(replies[i].status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(replies[i].body, kSignInFirst);
    // No more went out than the socket buffers and the brief drain take.
    EXPECT_LT(taken[i], 16u * 1048576);
  }
  EXPECT_LT(seconds_since(started), 10.0);
  EXPECT_LT(testing_support::peak_growth_since(idle), 100u * 1024 * 1024);

  // The Host and cross-site checks come before the body too.
  const int fd = testing_support::connect_tcp(host, port);
  auto foreign = send_while_reading(fd, "POST " + std::string(kUpload) + " HTTP/1.1\r\nHost: evil.example\r\n" +
                                            "Content-Length: " + std::to_string(kBulk) + "\r\n\r\n", kBulk);
  close(fd);
  EXPECT_EQ(foreign.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(foreign.body, R"({"ok":false,"msg":"Host 不受信任"})");
  EXPECT_TRUE(spool_files().empty());
}

// Large bodies go to a file while they arrive and take an upload turn only once they are whole:
// three sessions' uploads half sent hold no turn, and each is answered once it is complete.
TEST_F(HostileInput, LargeBodiesGoToAFileAndTakeATurnOnlyOnceWhole) {
  start_router();
  ASSERT_FALSE(admin_headers().empty());
  constexpr std::uint64_t kLength = 3 * 1048576;
  const std::string body(kLength, 'b');
  std::vector<std::string> sessions;
  for (const char* name : {"ann", "bob", "cy"}) sessions.push_back(router_test::new_account_session(temp.path(), name, "people"));
  const auto unknown = post("/api/no-such-route", "", sessions[0]);

  std::vector<int> held;
  for (const std::string& session : sessions) {
    held.push_back(testing_support::connect_tcp(host, port));
    ASSERT_TRUE(testing_support::send_bytes(held.back(), upload_head(kLength, session, kUnservedUpload) +
                                                             body.substr(0, kLength / 2)));
  }
  ASSERT_TRUE(server_test::eventually([&] { return spool_files().size() == 3; }));
  EXPECT_EQ(http::uploads_running(), 0);
  for (int fd : held) {
    ASSERT_TRUE(testing_support::send_bytes(fd, body.substr(kLength / 2)));
    const auto reply = testing_support::parse_reply(testing_support::read_until_close(fd));
    close(fd);
    // The body arrived whole and the request went on to its route.
    EXPECT_EQ(reply.status_line, unknown.status_line);
    EXPECT_EQ(reply.body, unknown.body);
  }
  EXPECT_TRUE(server_test::eventually([&] { return spool_files().empty() && http::uploads_running() == 0; }));
}

// Large bodies arriving at once are bounded in bytes, as their files cost disk: four of 128 MiB
// fill the share, a fifth is refused on its head, and one is taken again once they are gone.
TEST_F(HostileInput, LargeBodiesAtOnceAreBoundedInBytes) {
  start_router();
  ASSERT_FALSE(admin_headers().empty());
  std::vector<std::string> sessions;
  for (int i = 0; i < 6; ++i) sessions.push_back(router_test::new_account_session(temp.path(), "u" + std::to_string(i), "people"));
  std::vector<int> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(testing_support::connect_tcp(host, port));
    ASSERT_TRUE(testing_support::send_bytes(uploads.back(), upload_head(kBulk, sessions[i], kUnservedUpload) + "x"));
  }
  ASSERT_TRUE(server_test::eventually([&] { return spool_files().size() == 4; }));
  const int fifth = testing_support::connect_tcp(host, port);
  ASSERT_TRUE(testing_support::send_bytes(fifth, upload_head(kBulk, sessions[4], kUnservedUpload)));
  const auto refused = testing_support::parse_reply(testing_support::read_until_close(fifth, 5s));
  close(fifth);
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"目前連線較忙，請稍後重試"})");
  for (int fd : uploads) close(fd);
  ASSERT_TRUE(server_test::eventually([&] { return spool_files().empty(); }));
  const int again = testing_support::connect_tcp(host, port);
  ASSERT_TRUE(testing_support::send_bytes(again, upload_head(kBulk, sessions[5], kUnservedUpload) + "x"));
  EXPECT_TRUE(server_test::eventually([&] { return spool_files().size() == 1; }));
  close(again);
  EXPECT_TRUE(server_test::eventually([&] { return spool_files().empty(); }));
}

// One session's slow large uploads hold nobody else's: the first, still arriving, takes no upload
// turn; a second of the same session at once is refused; and the administrator's people-import
// preview beside them is answered as always.
TEST_F(HostileInput, ASlowUploaderHoldsNobodyElsesLargeUpload) {
  start_router();
  const std::string admin = admin_headers();
  ASSERT_FALSE(admin.empty());
  const std::string slow = router_test::new_account_session(temp.path(), "slow", "people");
  constexpr std::uint64_t kMegabyte = 1000000;
  const std::string target = "/api/people/import/convert?name=a.csv";
  std::vector<int> uploads;
  uploads.push_back(testing_support::connect_tcp(host, port));
  ASSERT_TRUE(testing_support::send_bytes(uploads[0], upload_head(kMegabyte, slow, target.c_str()) + std::string(100000, ' ')));
  ASSERT_TRUE(server_test::eventually([&] { return spool_files().size() == 1; }));
  // The second is refused on its head, before any of its body is sent.
  uploads.push_back(testing_support::connect_tcp(host, port));
  ASSERT_TRUE(testing_support::send_bytes(uploads[1], upload_head(kMegabyte, slow, target.c_str())));
  const auto second = testing_support::parse_reply(testing_support::read_until_close(uploads[1], 5s));
  EXPECT_EQ(second.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(second.body, R"({"ok":false,"msg":"目前連線較忙，請稍後重試"})");
  EXPECT_EQ(http::uploads_running(), 0);

  const std::string preview = "user_no,name\n7,Ada" + std::string(100000, ' ');
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    const auto answer = post("/api/people/import/preview", preview, admin);
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << answer.body;
    EXPECT_LT(seconds_since(started), 4.0);
  }
  // The first upload, finished, is answered by its route.
  ASSERT_TRUE(testing_support::send_bytes(uploads[0], std::string(kMegabyte - 100000, ' ')));
  const auto first = testing_support::parse_reply(testing_support::read_until_close(uploads[0]));
  EXPECT_EQ(first.status_line, "HTTP/1.1 200 OK") << first.body;
  for (int fd : uploads) close(fd);
  EXPECT_TRUE(server_test::eventually([&] { return spool_files().empty() && http::uploads_running() == 0; }));
}

TEST_F(HostileInput, SlowHeadSendersTakeNoSlotAndEndAtTheDeadline) {
  start_router();
  const std::string head = "GET / HTTP/1.1\r\nHost: " + authority + "\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) fds.push_back(testing_support::connect_tcp(host, port));
  // One byte a second each, never the whole head; the connections end at the head's deadline.
  const Dribbled d = dribble(fds, head, Clock::now());
  for (int fd : fds) close(fd);
  EXPECT_EQ(d.normal_status, "HTTP/1.1 200 OK");
  EXPECT_GE(d.normal_took, 0.0);
  EXPECT_LT(d.normal_took, 2.0);
  EXPECT_EQ(d.still_open, 0u);
  EXPECT_GE(d.first_close, 9.9);
  EXPECT_LT(d.last_close, 15.0);
  EXPECT_TRUE(server_test::eventually([] { return net::live_connections().load() == 0; }));
  EXPECT_EQ(get("/").status_line, "HTTP/1.1 200 OK");
}

TEST_F(HostileInput, SlowBodySendersTakeNoSlotAndEndAtTheirBodysDeadline) {
  start_router();
  // Whole heads at once, then bodies of 200 bytes one byte a second: the sign-in a stranger can send.
  const std::string head = "POST /api/auth/login HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 200\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    fds.push_back(testing_support::connect_tcp(host, port));
    (void)::send(fds.back(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  const Dribbled d = dribble(fds, std::string(200, 'u'), Clock::now());
  for (int fd : fds) close(fd);
  EXPECT_EQ(d.normal_status, "HTTP/1.1 200 OK");
  EXPECT_GE(d.normal_took, 0.0);
  EXPECT_LT(d.normal_took, 2.0);
  EXPECT_EQ(d.still_open, 0u);
  EXPECT_GE(d.first_close, 4.9);  // the body's grace, and a little for each byte it sent
  EXPECT_LT(d.last_close, 12.0);
  EXPECT_TRUE(server_test::eventually([] { return net::live_connections().load() == 0; }));
  EXPECT_EQ(get("/").status_line, "HTTP/1.1 200 OK");
}

// Strangers from one address keep 1,100 connections open, half of them silent and half sending
// a head a byte a second, and open each one again as soon as it is closed: a normal client is
// answered within two seconds, every time.
TEST_F(HostileInput, ManyConnectionsFromOneAddressShutNobodyElseOut) {
  start_router();
  testing_support::SlowClients strangers(testing_support::one_address_crowd(authority), host, port);
  ASSERT_TRUE(server_test::eventually([&] { return strangers.all_opened(); }, 20s));
  const auto normal = console_page_from("127.0.0.78", 100ms);
  EXPECT_EQ(normal.answered, 30) << "slowest " << normal.slowest << " s";
  // A client that shares the strangers' address (a console on this machine alone) is served too:
  // its request is in before room is made among the waiting.
  const auto neighbour = console_page_from(testing_support::kCrowdAddress, 100ms);
  EXPECT_EQ(neighbour.answered, 30) << "slowest " << neighbour.slowest << " s";
  EXPECT_GT(strangers.closed_by_server(), 900u) << "the waiter keeps only a share of one address";
}

// Strangers from 64 addresses send sign-in bodies of 60 KiB at 100 bytes a second, and start
// again whenever they are cut off: the bodies are read without a slot, so a normal client is
// answered within two seconds, every time.
TEST_F(HostileInput, SlowSignInBodiesShutNobodyOut) {
  start_router();
  testing_support::SlowClients strangers(testing_support::sign_in_crowd(authority), host, port);
  ASSERT_TRUE(server_test::eventually([&] { return strangers.all_opened(); }, 20s));
  // Spread over more than the bodies' grace, so that some are cut and come again meanwhile.
  const auto normal = console_page_from("127.0.0.78", 250ms);
  EXPECT_EQ(normal.answered, 30) << "slowest " << normal.slowest << " s";
  EXPECT_TRUE(server_test::eventually([] { return net::live_connections().load() == 0; })) << "they hold no slot";
  EXPECT_GT(strangers.closed_by_server(), 0u);
}

TEST_F(HostileInput, BodySlowerThanTheMinimumRateIsCutAfterItsGrace) {
  start_router();
  struct Sender {
    std::size_t length;
    std::size_t piece;  // bytes every 250 ms
    testing_support::HttpReply reply;
    double took = 0;
  };
  Sender slow{65536, 512}, steady{163840, 6144};  // 2 KiB/s, and 24 KiB/s for about 6.7 s
  std::vector<std::thread> threads;
  for (Sender* s : {&slow, &steady}) {
    threads.emplace_back([this, s] {
      const int fd = testing_support::connect_tcp(host, port);
      const auto start = Clock::now();
      testing_support::send_bytes(fd, "POST /api/auth/login HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" +
                                          authority + "\r\nContent-Length: " + std::to_string(s->length) + "\r\n\r\n");
      std::string received;
      for (std::size_t sent = 0; sent < s->length; sent += s->piece) {
        if (!testing_support::send_bytes(fd, std::string(std::min(s->piece, s->length - sent), 'a'))) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 250) > 0) break;  // the server answered or closed
      }
      s->reply = testing_support::parse_reply(testing_support::read_until_close(fd));
      s->took = seconds_since(start);
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(slow.reply.closed_without_answer());
  EXPECT_GT(slow.took, 5.0);
  EXPECT_LT(slow.took, 9.0);
  EXPECT_FALSE(steady.reply.closed_without_answer());
  EXPECT_GT(steady.took, 5.0);
}

TEST_F(HostileInput, HeaderLinesThatParsersMayReadApartAreRefused) {
  start_router();
  const std::string host_line = "Host: " + authority + "\r\n";
  struct Case {
    std::string name;
    std::string lines;
    std::string status;
    std::string body;
  };
  const Case cases[] = {
      {"space before the colon", "X-A : b\r\n", "400 Bad Request", "Invalid header"},
      {"tab before the colon", "X-A\t: b\r\n", "400 Bad Request", "Invalid header"},
      {"empty name", ": b\r\n", "400 Bad Request", "Invalid header"},
      {"blank name", "   : b\r\n", "400 Bad Request", "Invalid header"},
      {"signed length", "Content-Length: +2\r\n", "413 Content Too Large", "Body too large"},
      {"length that is no number", "Content-Length: 2x\r\n", "413 Content Too Large", "Body too large"},
      {"space before the name: a folded line or a hidden first field", "  X-A:   b  \r\n", "400 Bad Request",
       "Invalid header"},
      {"space around the value", "X-A:   b  \r\n", "401 Unauthorized", kSignInFirst},
      {"plain length", "Content-Length: 2\r\n", "401 Unauthorized", kSignInFirst},
  };
  for (const auto& c : cases) {
    const auto reply = send("POST /api/x HTTP/1.1\r\n" + host_line + "Origin: http://" + authority + "\r\n" + c.lines +
                            "\r\nab");
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

// The soft limit of open descriptors lowered for one test, and put back after.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = std::min(soft, old_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// Strangers refused on the head of a route behind the gate keep sending its body slowly, and
// start again when cut: the refused connection's slot is free at once, while what they still
// send is dropped elsewhere.
TEST_F(HostileInput, RefusedHeadsGiveTheirSlotBackAtOnce) {
  start_router();
  const std::string admin = admin_headers();
  ASSERT_FALSE(admin.empty());
  testing_support::SlowClients strangers(testing_support::refused_heads_crowd(authority), host, port);
  ASSERT_TRUE(server_test::eventually([&] { return strangers.all_opened(); }, 20s));
  expect_normal_clients_served(admin);
  EXPECT_GT(strangers.closed_by_server(), 300u);
}

// One attendance clerk's login sends slow bodies on 70 connections to a route it may call, and
// starts again when cut: only a few of its bodies hold a slot while they arrive.
TEST_F(HostileInput, OneLoginsSlowBodiesLeaveSlotsToEveryoneElse) {
  start_router();
  const std::string admin = admin_headers();
  ASSERT_FALSE(admin.empty());
  const std::string clerk = router_test::new_account_session(temp.path(), "clerk", "attendance");
  ASSERT_FALSE(clerk.empty());
  testing_support::SlowClients crowd(testing_support::one_login_crowd(authority, clerk), host, port);
  ASSERT_TRUE(server_test::eventually([&] { return crowd.all_opened(); }, 20s));
  expect_normal_clients_served(admin);
  expect_normal_clients_served(clerk);
  EXPECT_GT(crowd.closed_by_server(), 70u) << "the login's bodies past its few are turned away";
}

// One employee's account signed in 16 times sends slow bodies on four connections a session, 64
// in all from one address, and starts again when cut: however many sessions it holds, only a few
// of its bodies hold a slot while they arrive.
TEST_F(HostileInput, OneAccountsManySessionsLeaveSlotsToEveryoneElse) {
  start_router();
  const std::string admin = admin_headers();
  ASSERT_FALSE(admin.empty());
  const std::string first = router_test::new_account_session(temp.path(), "clerk", "attendance");
  ASSERT_FALSE(first.empty());
  std::vector<std::string> sessions{first};
  {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    const auto clerk = db->query_int("SELECT id FROM auth_accounts WHERE username='clerk'").value().value();
    while (sessions.size() < 16) {
      auto login = auth::create_local_session(*db, clerk, "clerk", "viewer");
      ASSERT_TRUE(login);
      sessions.push_back("Cookie: " + login->cookie.substr(0, login->cookie.find(';')) +
                         "\r\nX-CSRF-Token: " + login->principal.csrf + "\r\n");
    }
  }
  std::vector<testing_support::SlowClientsPlan> plans;
  for (const std::string& session : sessions) {
    plans.push_back(testing_support::one_login_crowd(authority, session).front());
    plans.back().sources.resize(4);
  }
  testing_support::SlowClients crowd(std::move(plans), host, port);
  ASSERT_TRUE(server_test::eventually([&] { return crowd.all_opened(); }, 20s));
  expect_normal_clients_served(admin);
  expect_normal_clients_served(first);
  EXPECT_GT(crowd.closed_by_server(), 60u) << "the account's bodies past its few are turned away";
}

// Under the usual soft limit of 1,024 descriptors, 1,100 idle connections from 10 addresses that
// come back when cut: fewer wait than the limit leaves room for, so accepting never runs out.
TEST_F(HostileInput, IdleConnectionsUnderALowDescriptorLimitShutNobodyOut) {
  LoweredDescriptorLimit limit(1024);
  start_router();
  const std::string admin = admin_headers();
  ASSERT_FALSE(admin.empty());
  std::vector<std::string> sources;
  for (int i = 0; i < 10; ++i) sources.push_back(testing_support::client_address(300 + i));
  testing_support::IdleCrowd crowd(sources, 110, host, port);
  ASSERT_TRUE(crowd.opened(30s));
  expect_normal_clients_served(admin);
}

// The database file, its journal and shared-memory file removed under the running server.
TEST_F(HostileInput, RemovedDatabaseIsReportedNotReplacedByAnEmptyOne) {
  start_router();
  ASSERT_FALSE(admin_headers().empty());
  const std::string path = temp.path();
  const auto move_files = [](const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm"})
      if (std::filesystem::exists(from + suffix)) std::filesystem::rename(from + suffix, to + suffix);
  };
  move_files(path, path + ".away");
  testing::internal::CaptureStderr();
  const auto health = get("/api/health");
  const auto setup = post("/api/auth/setup", "purpose=standalone&terms=2026-11-13&username=intruder&password=" +
                                                 std::string(kPassword) + "&email=x%40example.com");
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& r : {health, setup}) {
    EXPECT_EQ(r.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料庫暫時無法使用"})");
  }
  EXPECT_EQ(err, "資料庫檔案不存在：" + path + "\n");
  EXPECT_FALSE(std::filesystem::exists(path));

  move_files(path + ".away", path);
  const auto back = base::json::parse(get("/api/health").body);
  ASSERT_TRUE(back && back->find("requires_setup"));
  EXPECT_FALSE(back->find("requires_setup")->boolean);
}

}  // namespace
