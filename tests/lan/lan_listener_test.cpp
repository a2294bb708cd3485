/*
 * Runs the LAN listener on real sockets and checks what clients see of it. A test stores settings,
 * calls pass() to bring the port in line with them, then connects over TLS or plain HTTP. TLS
 * requests reach the fixture's handler, which stands in for the console, while plain ones get a
 * redirect. Firewall commands are recorded by an observer and compared as argument lists. Teardown
 * resets the listener before the fixture's members, which the handler uses, are destroyed.
 */
#include "lan/lan_supervisor.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "db/settings.h"
#include "lan/lan_https.h"
#include "platform/firewall.h"
#include "schema/open.h"
#include "server/head_waiter.h"
#include "server/lan_listener.h"
#include "support/fake_cloud.h"
#include "support/http_client.h"
#include "support/lan_tls_client.h"
#include "support/loopback_socket.h"
#include "support/outside_python.h"
#include "support/resident_memory.h"
#include "support/slow_clients.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using Args = std::vector<std::string>;

const std::string kRuleName = "name=Orvi Access 內網 HTTPS";

// Tries the condition every 20 ms for up to 20 seconds, and once more after the deadline so that a
// change during the last sleep still counts. The condition runs many times, so any side effects in
// it must allow for that.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

Args rule_added(std::uint16_t port) {
  return {"advfirewall", "firewall", "add", "rule", kRuleName, "dir=in", "action=allow", "protocol=TCP",
          "localport=" + std::to_string(port), "profile=private,domain"};
}
// Deletes by name without a port, so it also matches a rule that was added for an earlier port.
Args rule_deleted() { return {"advfirewall", "firewall", "delete", "rule", kRuleName}; }

class LanListener : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_adapter_addresses_for_tests([] { return std::vector<platform::Ipv4>{{192, 168, 1, 20}}; });
    // The recorded calls are touched only under the mutex, here and in firewall_calls().
    platform::set_netsh_observer_for_tests([this](const Args& args) {
      std::lock_guard lock(mutex);
      netsh.push_back(args);
    });
    // Reads up to the blank line that ends the head. A peer that leaves earlier gets no answer and
    // is not counted in served.
    handler = [this](std::unique_ptr<net::Stream> conn, const std::string&) {
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = conn->read(buf, sizeof buf);
        if (!got || *got == 0) return;
        request.append(buf, *got);
      }
      served.fetch_add(1);
      // Counted before it blocks, so a test can wait for served to rise and know that the request
      // is being held. A promise gives out its future once, so a test can make only one /wait
      // request.
      if (request.starts_with("GET /wait ")) release.get_future().wait();
      (void)conn->write_all("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    };
    port = testing_support::unused_port(INADDR_ANY);
    store(true, port);
  }
  void TearDown() override {
    // The handler and the observer both capture this, so the listener goes first, while the
    // fixture is still whole.
    lan::reset_lan_listener_for_tests();
    platform::set_netsh_observer_for_tests({});
    platform::set_adapter_addresses_for_tests({});
  }
  // Writes the rows directly, without the checks of save_lan_https_settings, and takes effect at
  // the next pass().
  void store(bool enabled, std::uint16_t p) {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::upsert_app_setting(*db, lan::kEnabledKey, enabled ? "1" : "0"));
    ASSERT_TRUE(db::upsert_app_setting(*db, lan::kPortKey, std::to_string(p)));
  }
  void pass() {
    lan::lan_listener_pass(temp.path(), schema::connector(temp.path()), server::lan_connections(temp.path(), handler));
  }
  // Hands over the calls and empties the record, so each use sees only what happened since the
  // previous one.
  std::vector<Args> firewall_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(netsh, {});
  }
  std::string root() { return *lan::serve_lan_ca_certificate(temp.path()); }
  // Connects to the loopback address but asks for office-pc, the COMPUTERNAME the fixture sets,
  // because the certificate is checked against that name.
  testing_support::LanTlsReply tls_get(std::uint16_t p, const std::string& target = "/api/health") {
    return testing_support::lan_tls_exchange("127.0.0.1", p, root(), "office-pc",
                                             "GET " + target + " HTTP/1.1\r\nHost: office-pc\r\n\r\n");
  }
  static bool refuses(std::uint16_t p) {
    const int fd = testing_support::connect_tcp("127.0.0.1", p);
    if (fd >= 0) close(fd);
    return fd < 0;
  }
  // Sends the bytes in plain text and reads until the server closes, so a listener that kept the
  // connection open would stall the test here. Returns an empty string if the reply has no
  // Location.
  std::string location(const std::string& bytes) {
    const int fd = testing_support::connect_tcp("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    testing_support::send_bytes(fd, bytes);
    const auto reply = testing_support::parse_reply(testing_support::read_until_close(fd));
    close(fd);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 301 Moved Permanently") << bytes.substr(0, 40);
    EXPECT_EQ(reply.head.find("Content-Length: 0\r\nConnection: close\r\n\r\n") != std::string::npos, true);
    return reply.headers.count("location") ? reply.headers.at("location") : "";
  }

  testing_support::TempDb temp;
  ScopedEnv computer{"COMPUTERNAME", "office-pc"};
  ScopedEnv not_headless{"ORVI_ACCESS_HEADLESS", std::nullopt};
  std::mutex mutex;
  std::vector<Args> netsh;
  std::atomic<int> served{0};
  std::promise<void> release;
  server::ConnectionHandler handler;
  std::uint16_t port = 0;
};

TEST_F(LanListener, SwitchedOnItServesTheConsoleOverTlsAndRedirectsPlainHttp) {
  pass();
  const auto status = lan::lan_listener_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, port);
  EXPECT_EQ(status.error, "");
  // The old rule is deleted before the new one is added, since netsh would otherwise keep two
  // rules of the same name.
  EXPECT_EQ(firewall_calls(), (std::vector<Args>{rule_deleted(), rule_added(port)}));

  const auto reply = tls_get(port);
  ASSERT_TRUE(reply.handshake_ok);
  EXPECT_EQ(reply.verify_error, "");
  EXPECT_EQ(reply.reply.body, "ok");

  // The redirect names the address the client connected to, not its Host header: the first case
  // sends office-pc:8443 and is still sent to 127.0.0.1.
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string sent;
    std::string path;
  };
  // Only a plain path with its query is carried over. Two leading slashes, bytes outside printable
  // ASCII, a 2101-character target, a missing target and one without a leading slash all lead to
  // the root.
  const Case cases[] = {
      {"GET /people?tab=1 HTTP/1.1\r\nHost: office-pc:8443\r\n\r\n", "/people?tab=1"},
      {"GET //evil.example/x HTTP/1.1\r\n\r\n", "/"},
      {"GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", "/"},
      {"GET /a\x7f HTTP/1.1\r\n\r\n", "/"},
      {"GET /" + std::string(2100, 'a') + " HTTP/1.1\r\n\r\n", "/"},
      {"GET\r\n\r\n", "/"},
      {"GET people HTTP/1.1\r\n\r\n", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(location(c.sent), base + c.path) << c.sent.substr(0, 30);

  // A client that connects and goes away takes the TLS path and never reaches the console.
  const int before = served.load();
  const int fd = testing_support::connect_tcp("127.0.0.1", port);
  close(fd);
  EXPECT_EQ(tls_get(port).reply.body, "ok");
  EXPECT_EQ(served.load(), before + 1);
}

// Strangers dribbling TLS handshakes from one address hold no thread each, and their address
// keeps no more than its share of the port's waiting room: its longest waiting are closed, while
// a client of another address is served.
TEST_F(LanListener, DribbledHandshakesHoldNoThreadAndOneAddressOnlyItsShare) {
  pass();
  const auto before = testing_support::thread_count();
  std::vector<int> strangers;
  for (int i = 0; i < 100; ++i) {
    strangers.push_back(testing_support::connect_from("127.0.0.90", "127.0.0.1", port));
    ASSERT_GE(strangers.back(), 0);
    // The header of a TLS handshake record announcing 0x4000, or 16384, bytes that never follow,
    // so the server is left waiting. The length is given because the bytes end in a zero.
    ASSERT_TRUE(testing_support::send_bytes(strangers.back(), std::string("\x16\x03\x01\x40\x00", 5)));
  }
  EXPECT_EQ(tls_get(port).reply.body, "ok");
  EXPECT_LT(testing_support::thread_count(), before + 10);
  std::size_t closed = 0;
  // The count carries over from one try to the next. A descriptor found closed becomes -1, which
  // the next round treats as n = 1 and passes over, so it is counted once.
  EXPECT_TRUE(eventually([&] {
    for (int& fd : strangers) {
      char c;
      const ssize_t n = fd >= 0 ? recv(fd, &c, 1, MSG_DONTWAIT) : 1;
      // Zero is an orderly close and an error such as a reset also counts as closed; EAGAIN means
      // that the connection is still open with nothing to read.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(fd);
        fd = -1;
        ++closed;
      }
    }
    // One address may keep a quarter of the waiting room. The subtraction is unsigned, so the
    // number of strangers must not fall below that quarter.
    return closed >= 100 - server::kMaxWaitingOnOtherPorts / 4;
  })) << closed << " closed";
  for (int fd : strangers)
    if (fd >= 0) close(fd);
}

// Python's ssl with the installed root, as a phone's browser meets the port: the chain, the host
// name, the server's use and the validity at the real time of day.
TEST_F(LanListener, PythonsSslTakesTheConsoleCertificateUnderTheRoot) {
  const auto python = testing_support::python_with("ssl");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  pass();
  testing_support::TempDir dir;
  const std::string ca = dir.file("ca.der"), script = dir.file("get.py"), out = dir.file("out.txt");
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete before Python opens them.
  std::ofstream(ca, std::ios::binary) << root();
  std::ofstream(script) << R"PY(
import socket, ssl, sys
context = ssl.create_default_context(cadata=open(sys.argv[1], 'rb').read())
with socket.create_connection(('127.0.0.1', int(sys.argv[2])), timeout=20) as raw:
    with context.wrap_socket(raw, server_hostname='office-pc') as tls:
        tls.sendall(b'GET /api/health HTTP/1.1\r\nHost: office-pc\r\n\r\n')
        reply = b''
        while True:
            piece = tls.recv(4096)
            if not piece:
                break
            reply += piece
print(reply.decode().split('\r\n\r\n', 1)[1])
)PY";
  // Errors go to the same file as the output, so a failed handshake shows its traceback in the
  // test's message.
  const std::string cmd = *python + " '" + script + "' '" + ca + "' " + std::to_string(port) + " >'" + out + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << got;
  EXPECT_EQ(got, "ok\n");
}

TEST_F(LanListener, APlainRequestLineThatStallsIsRedirectedToTheRoot) {
  pass();
  // The request line ends with the 5-second time-out, before its target came.
  EXPECT_EQ(location("GET "), "https://127.0.0.1:" + std::to_string(port) + "/");
}

// The whole head is read before the redirect goes out, so that the close that follows it is a
// clean one: a connection closed with unread bytes is reset, and on a real network the reset can
// destroy the redirect before the browser reads it.
TEST_F(LanListener, APlainRequestsWholeHeadIsReadBeforeItsRedirect) {
  pass();
  std::string head = "GET /people HTTP/1.1\r\nHost: office-pc:8443\r\n";
  // Forty lines of about 115 bytes make a head of some 4.6 KB. A server that stopped after the
  // 22-byte request line would leave the rest unread.
  for (int i = 0; i < 40; ++i) head += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
  const int fd = testing_support::connect_tcp("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  testing_support::send_bytes(fd, head + "\r\n");
  const auto [received, end] = testing_support::read_to_end(fd);
  close(fd);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1:" +
                                   std::to_string(port) + "/people\r\n"))
      << received;
  EXPECT_EQ(end, 0) << "the connection was reset";
  // curl follows it to the console's HTTPS address.
  const std::string curl = "curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' -H 'X-Pad: " +
                           std::string(4000, 'p') + "' http://127.0.0.1:" + std::to_string(port) + "/people";
  // Without -L curl does not fetch the target; it prints the status and the address it would go
  // to.
  FILE* out = popen(curl.c_str(), "r");
  ASSERT_TRUE(out);
  char line[256] = {};
  const std::size_t got = fread(line, 1, sizeof line - 1, out);
  pclose(out);
  EXPECT_EQ(std::string(line, got), "301 https://127.0.0.1:" + std::to_string(port) + "/people");
}

TEST_F(LanListener, FollowsAPortChangeInOnePassAndClosesWhenSwitchedOff) {
  pass();
  (void)firewall_calls();
  const std::uint16_t moved = testing_support::unused_port(INADDR_ANY);
  store(true, moved);
  pass();
  // The first deletion belongs to closing the old port, and the second comes with opening the new
  // one, as on a first start.
  EXPECT_EQ(firewall_calls(), (std::vector<Args>{rule_deleted(), rule_deleted(), rule_added(moved)}));
  EXPECT_EQ(lan::lan_listener_status().port, moved);
  // The old port may still accept for a moment after the pass returns, so its closing is waited
  // for.
  EXPECT_TRUE(eventually([&] { return refuses(port); }));
  EXPECT_EQ(tls_get(moved).reply.body, "ok");

  store(false, moved);
  pass();
  EXPECT_EQ(firewall_calls(), (std::vector<Args>{rule_deleted()}));
  const auto off = lan::lan_listener_status();
  EXPECT_FALSE(off.running);
  // The status keeps reporting the stored port while the listener is off.
  EXPECT_EQ(off.port, moved);
  EXPECT_EQ(off.error, "");
  EXPECT_TRUE(eventually([&] { return refuses(moved); }));
}

TEST_F(LanListener, AHeldPortShowsItsErrorUntilItIsFree) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  // The address is left at zero, which is every interface, so the listener's own bind has to fail.
  ASSERT_EQ(listen(holder, 1), 0);
  pass();
  auto status = lan::lan_listener_status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.error, "無法開啟連接埠 " + std::to_string(port) + "：Address already in use");
  close(holder);
  // Nothing stored has changed; the pass tries again because the port is not open yet, and success
  // clears the error.
  pass();
  status = lan::lan_listener_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.error, "");
}

TEST_F(LanListener, ANewCertificateServesTheNextConnectionWhileARunningOneKeepsItsOwn) {
  pass();
  // Runs on its own thread because the handler holds the request until release is set.
  auto first = std::async(std::launch::async, [&] { return tls_get(port, "/wait"); });
  // Once the handler has counted the request its handshake is over, so the first connection is
  // tied to the old certificate before a new one is made.
  ASSERT_TRUE(eventually([&] { return served.load() == 1; }));
  ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
  const auto next = tls_get(port);
  // Has to come before first.get(), which would otherwise wait for a reply that is never sent.
  release.set_value();
  const auto running = first.get();
  EXPECT_EQ(running.reply.body, "ok");
  EXPECT_EQ(next.reply.body, "ok");
  EXPECT_EQ(next.verify_error, "");
  EXPECT_NE(running.server_der, next.server_der);
  // The new connection must present the certificate now on disk, not merely a different one.
  std::ifstream file(lan::lan_certificate_dir(temp.path()) + "/server.der", std::ios::binary);
  EXPECT_EQ(next.server_der, std::string(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace

namespace {

TEST_F(LanListener, AHostWithoutAScreenListensOn8443WhateverIsStored) {
  store(false, port);
  ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
  pass();
  const auto status = lan::lan_listener_status();
  // 8443 is a fixed port that another program on the machine may hold, which says nothing about
  // the listener.
  if (!status.running && status.error.find("8443") != std::string::npos) GTEST_SKIP() << status.error;
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 8443);
  EXPECT_TRUE(refuses(port));
}

}  // namespace
