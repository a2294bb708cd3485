/*
 * Checks which requests the router admits before a route runs, and what a refused caller is told.
 * The first half sends raw requests to a running server and compares status lines and bodies, once
 * with a working database and once with none. The second half calls router::admit on a hand-built
 * context, because tunnel, proxy and LAN connections are hard to produce over a real socket.
 * There, each run replaces the request, the context and the captured answer, so results have to be
 * read before the next run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "console/once_pages.h"
#include "lan/lan_certificates.h"
#include "event/collection_pause.h"
#include "router/admission.h"
#include "api/public_routes.h"
#include "router_fixture.h"
#include "support/temp_dir.h"
#include "base/net_address.h"

namespace {

using router_test::RouterServer;

// Each body marks the check that answered. A signed-out request that gets this one has passed the
// Host and origin checks and was stopped only by the sign-in gate.
constexpr const char* kSignInFirst = R"({"ok":false,"msg":"請先登入"})";
constexpr const char* kHostRefused = R"({"ok":false,"msg":"Host 不受信任"})";
constexpr const char* kCrossSite = R"({"ok":false,"msg":"請從本機管理頁面重新操作"})";
constexpr const char* kDatabaseDown = R"({"ok":false,"msg":"資料庫暫時無法使用"})";

// Nobody is signed in here, so 401 is the sign of an accepted Host and origin, while 403 means one
// of those two checks refused the request.
TEST_F(RouterServer, HostAndOriginChecksOnTheLocalPort) {
  start();
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port + 1);
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string body;
  };
  // The headers argument must end every header with its own CRLF, since only the closing blank
  // line is added here. An empty argument therefore gives a valid request with no headers at all.
  const auto get_with = [](const std::string& headers) { return "GET /api/overview HTTP/1.1\r\n" + headers + "\r\n"; };
  // Content-Length: 0 declares the body empty, so the request is complete as sent.
  const auto post_with = [](const std::string& headers) {
    return "POST /api/overview HTTP/1.1\r\n" + headers + "Content-Length: 0\r\n\r\n";
  };
  const std::string local = "Host: localhost:" + p + "\r\n";
  const std::string origin = "Origin: http://localhost:" + p + "\r\n";
  // Host is compared strictly: the port is required and the case matters. The Origin checks apply
  // to the POST rows only: the GET with a foreign Origin and a cross-site mark still reaches the
  // sign-in gate. A cross-site mark refuses a POST even when its Origin is right, while same-site
  // and same-origin marks let it through.
  const Case cases[] = {
      {"localhost with the port", get_with(local), "401 Unauthorized", kSignInFirst},
      {"127.0.0.1 with the port", get_with("Host: 127.0.0.1:" + p + "\r\n"), "401 Unauthorized", kSignInFirst},
      {"the listening address", get_with("Host: " + authority + "\r\n"), "401 Unauthorized", kSignInFirst},
      {"localhost without a port", get_with("Host: localhost\r\n"), "403 Forbidden", kHostRefused},
      {"upper-case localhost", get_with("Host: LOCALHOST:" + p + "\r\n"), "403 Forbidden", kHostRefused},
      {"another port", get_with("Host: localhost:" + other + "\r\n"), "403 Forbidden", kHostRefused},
      {"no Host", get_with(""), "403 Forbidden", kHostRefused},
      {"a foreign name", get_with("Host: evil.example:" + p + "\r\n"), "403 Forbidden", kHostRefused},
      {"a forwarded header", get_with(local + "Forwarded: for=1.2.3.4\r\n"), "403 Forbidden", kHostRefused},
      {"an x-forwarded header", get_with(local + "X-Forwarded-Host: localhost:" + p + "\r\n"), "403 Forbidden",
       kHostRefused},
      {"POST from its own origin", post_with(local + origin), "401 Unauthorized", kSignInFirst},
      {"POST without an Origin", post_with(local), "403 Forbidden", kCrossSite},
      {"POST from another origin", post_with(local + "Origin: http://127.0.0.1:" + p + "\r\n"), "403 Forbidden",
       kCrossSite},
      {"POST with an https origin", post_with(local + "Origin: https://localhost:" + p + "\r\n"), "403 Forbidden",
       kCrossSite},
      {"POST marked cross-site", post_with(local + origin + "Sec-Fetch-Site: cross-site\r\n"), "403 Forbidden",
       kCrossSite},
      {"POST marked same-site", post_with(local + origin + "Sec-Fetch-Site: same-site\r\n"), "401 Unauthorized",
       kSignInFirst},
      {"POST marked same-origin", post_with(local + origin + "Sec-Fetch-Site: same-origin\r\n"), "401 Unauthorized",
       kSignInFirst},
      {"GET from another origin", get_with(local + "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n"),
       "401 Unauthorized", kSignInFirst},
  };
  for (const auto& c : cases) {
    const auto reply = send(c.request);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

class DatabaseDown : public RouterServer {
 protected:
  // The folder itself is missing, so SQLite cannot create the file as it would in an existing
  // folder, and every attempt to open it fails.
  std::string db_path() const override { return "/nonexistent-folder/agent.sqlite"; }
};

// No connection can be had: what reads nothing of the database is still answered, and the rest
// get the database-down answer.
TEST_F(DatabaseDown, OnlyWhatNeedsTheDatabaseGets503) {
  start();
  const std::string page(console::login_page());
  const std::string help(api::kLanHelpPage);
  const std::string down = "503 Service Unavailable";
  // 64 characters have the form of a session token, so the server must look it up and meets the
  // dead database. The value abc in the table below lacks that form and is treated as signed out
  // without a lookup.
  const std::string session = "Cookie: orvi_access_session=" + std::string(64, 'a') + "\r\n";
  struct Case {
    std::string target, headers, status, body;
  };
  const Case cases[] = {
      {"/", "", "200 OK", page},  // signed out: the login page
      {"/login", "", "200 OK", page},
      {"/lan/help", "", "200 OK", help},
      {"/lan/help", "Cookie: theme=dark\r\n", "200 OK", help},  // a cookie, but no session's
      {"/", "Cookie: orvi_access_session=abc\r\n", "200 OK", page},  // no session has that form
      {"/attendance-workbench", "", "302 Found", ""},
      {"/lan/ca.cer", "", "404 Not Found", std::string(lan::kNoCertificateText)},  // none made yet
      // The session behind a session cookie, and routes that read, need the database.
      {"/", session, down, kDatabaseDown},
      {"/login", session, down, kDatabaseDown},
      {"/api/health", "", down, kDatabaseDown},
      {"/api/users/page?page=1", session, down, kDatabaseDown},
      // Without a session cookie the gate refuses it whatever the database holds.
      {"/api/users/page?page=1", "", "401 Unauthorized", R"({"ok":false,"msg":"請先登入"})"},
  };
  for (const Case& c : cases) {
    const auto reply = get(c.target, c.headers);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.target << " " << c.headers;
    // An empty body in the table means it is not compared, as for the redirect, where only the
    // status counts.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.target << " " << c.headers;
    }
  }
}

// The database file is gone while collection runs: collection pauses and keeps the pause in memory.
// Every request still gets the database-down answer, and with it the pause in words, so that the
// health probe and the collection status say that collection waits.
TEST_F(DatabaseDown, TheCollectionPauseHeldInMemoryGoesWithTheAnswer) {
  start();
  // The pause is stored under this text, so both resume calls below must pass the same one to end
  // it.
  ASSERT_TRUE(event::pause_for_database(
      "127.0.0.1:9@test", event::database_fault(db::Error{db::ErrorKind::Sqlite, 14, "unable to open database file"})));
  // The pause is the process's: it never outlives the test.
  struct Ends {
    // Runs on every way out of the test once the pause is set. The result is dropped because the
    // explicit call further down has normally ended the pause already.
    ~Ends() { (void)event::resume_after_database("127.0.0.1:9@test"); }
  } ends;
  const std::string session = "Cookie: orvi_access_session=" + std::string(64, 'a') + "\r\n";
  const std::string body =
      R"({"ok":false,"msg":"資料庫暫時無法使用","collection_pause":"事件收取暫停：資料庫無法使用；)"
      R"(卡機上的事件會保留在卡機，資料庫恢復後會自動繼續收取"})";
  for (const auto& [target, headers] : {std::pair<std::string, std::string>{"/api/health", ""}, {"/api/ingestion", session}}) {
    const auto reply = get(target, headers);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 503 Service Unavailable") << target;
    EXPECT_EQ(reply.body, body) << target;
  }
  EXPECT_TRUE(event::resume_after_database("127.0.0.1:9@test"));
  // The same request loses the collection_pause field as soon as the pause ends, though the
  // database is still down.
  EXPECT_EQ(get("/api/health").body, kDatabaseDown) << "and only while it lasts";
}

// Admission driven directly, for the connection kinds that need a tunnel or a proxy in front.
class Admission : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so one left set would change how later
  // tests in this binary are admitted.
  void TearDown() override {
    unsetenv(http::kTrustedProxyEnv);
    unsetenv(http::kPublicHostEnv);
  }
  // A true result means admission ended the request and its answer is in written; a false one
  // means the request was let through. The context stays in ctx either way, so a test can also
  // inspect what a refused request had filled in.
  api::StepEnd run(api::PortKind kind, std::optional<std::string> remote_host, const std::string& method,
                      const std::string& target, std::unordered_map<std::string, std::string> headers) {
    req = api::HttpRequest{};
    req.method = method;
    req.target = target;
    req.path = std::string(api::path_of(target));
    req.headers = std::move(headers);
    ctx = std::make_unique<api::RequestContext>();
    // Appends, so an answer sent in several pieces is still captured whole.
    ctx->write = [this](std::string_view b) {
      written += b;
      return base::IoStatus{};
    };
    ctx->db_path = temp.path();
    ctx->connect = schema::connector(temp.path());
    ctx->port = kind;
    // This address is why the local and LAN cases name port 7010 in their Host.
    ctx->local_addr = base::SocketAddress{*base::parse_ip("127.0.0.1"), 7010};
    ctx->peer_addr = peer;
    ctx->remote_host = remote_host;
    // Without this, body() would find the header end of an earlier answer and return that one's
    // text.
    written.clear();
    return router::admit(req, *ctx);
  }
  // Call it only after a run that ended the request: it relies on the blank line that closes the
  // headers.
  std::string body() const { return written.substr(written.find("\r\n\r\n") + 4); }

  testing_support::TempDb temp;
  // Copied into the context by run, so a test sets it beforehand, and it stays in force for the
  // later runs of that test.
  base::IpAddress peer = *base::parse_ip("127.0.0.1");
  api::HttpRequest req;
  std::unique_ptr<api::RequestContext> ctx;
  std::string written;
};

TEST_F(Admission, RemotePortFollowsTheTunnelHost) {
  using api::PortKind;
  const std::string tunnel = "console.example.net";
  EXPECT_FALSE(run(PortKind::remote, tunnel, "GET", "/api/overview", {{"host", "CONSOLE.Example.NET"}}));
  EXPECT_EQ(ctx->tunnel_host, tunnel);
  EXPECT_EQ(ctx->expected_origin, "https://console.example.net");
  EXPECT_TRUE(ctx->secure);
  EXPECT_EQ(base::ip_text(ctx->client_addr), "0.0.0.0");

  ASSERT_TRUE(run(PortKind::remote, tunnel, "GET", "/api/overview", {{"host", "other.example.net"}}));
  EXPECT_NE(written.find("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(body(), "Not found");
  // An empty tunnel name must match nothing. Plain equality with the empty Host would let this
  // request in.
  ASSERT_TRUE(run(PortKind::remote, std::string(), "GET", "/api/overview", {{"host", ""}}));
  EXPECT_EQ(body(), "Not found");

  struct Case {
    std::string method, target, message;  // empty message: admitted
  };
  // The remote port refuses what the route's row says it refuses, before anything else.
  const Case cases[] = {
      {"POST", "/api/auth/setup", "這項功能只能在安裝這套軟體的電腦上使用"},
      {"POST", "/api/auth/setup?x=1", ""},  // the setup row matches the whole target
      {"GET", "/api/auth/setup", ""},       // no row serves it: it is not found later
      {"GET", "/api/users", ""},
  };
  for (const auto& c : cases) {
    // Host and Origin are both right, so a refusal can come only from the route's own row.
    auto headers = std::unordered_map<std::string, std::string>{{"host", tunnel}, {"origin", "https://" + tunnel}};
    const auto ended = run(PortKind::remote, tunnel, c.method, c.target, headers);
    if (c.message.empty()) {
      EXPECT_FALSE(ended) << c.target;
    } else {
      EXPECT_TRUE(ended) << c.target;
      // 24 is the length of the status line with its CRLF: 22 characters and 2.
      EXPECT_EQ(written.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n") << c.target;
      EXPECT_EQ(body(), "{\"ok\":false,\"msg\":\"" + c.message + "\"}") << c.target;
    }
  }
}

TEST_F(Admission, RemoteClientComesOnlyFromTheTunnelHeader) {
  using api::PortKind;
  const std::string tunnel = "console.example.net";
  struct Case {
    std::string header;  // empty: absent
    std::string client;
  };
  // Loopback addresses in the header count as no client, so a request through the tunnel cannot
  // appear to come from this machine. Text that is not an address ends the same way.
  const Case cases[] = {{"", "0.0.0.0"}, {"127.0.0.1", "0.0.0.0"}, {"::1", "0.0.0.0"},
                        {"203.0.113.7", "203.0.113.7"}, {"2001:db8::5", "2001:db8::5"}, {"nonsense", "0.0.0.0"}};
  for (const auto& c : cases) {
    std::unordered_map<std::string, std::string> h{{"host", tunnel}};
    if (!c.header.empty()) h["cf-connecting-ip"] = c.header;
    ASSERT_FALSE(run(PortKind::remote, tunnel, "GET", "/api/overview", h));
    EXPECT_EQ(base::ip_text(ctx->client_addr), c.client) << c.header;
  }
  // On the local port the header names no client, the peer stays the client; but a proxy wrote
  // it, so the request is refused as one with a forwarded header is.
  peer = *base::parse_ip("127.0.0.9");
  EXPECT_TRUE(run(PortKind::local, std::nullopt, "GET", "/api/overview",
                  {{"host", "localhost:7010"}, {"cf-connecting-ip", "203.0.113.7"}}));
  EXPECT_EQ(base::ip_text(ctx->client_addr), "127.0.0.9");
  EXPECT_TRUE(ctx->forwarded_headers);
  EXPECT_EQ(body(), R"({"ok":false,"msg":"Host 不受信任"})");
  ASSERT_FALSE(run(PortKind::local, std::nullopt, "GET", "/api/overview", {{"host", "localhost:7010"}}));
  EXPECT_FALSE(ctx->tunnel_host);
  EXPECT_EQ(ctx->expected_origin, "http://localhost:7010");
  EXPECT_FALSE(ctx->secure);
}

TEST_F(Admission, TrustedProxyAndLanPortSetTheOriginAndSecureFlag) {
  using api::PortKind;
  setenv(http::kTrustedProxyEnv, "192.0.2.10", 1);
  setenv(http::kPublicHostEnv, "Console.Example.org", 1);
  // Forwarding headers are believed only from the configured proxy address, so the peer has to
  // equal it.
  peer = *base::parse_ip("192.0.2.10");
  const std::unordered_map<std::string, std::string> forwarded{
      {"host", "CONSOLE.example.ORG"}, {"x-forwarded-proto", "https"}, {"x-forwarded-host", "console.example.org"}};
  EXPECT_FALSE(run(PortKind::local, std::nullopt, "GET", "/api/overview", forwarded));
  EXPECT_TRUE(ctx->forward_trusted);
  // The origin comes out in lower case, although the variable and the Host are each written
  // differently.
  EXPECT_EQ(ctx->expected_origin, "https://console.example.org");
  EXPECT_TRUE(ctx->secure);

  // The public host without believable forwarding headers is not accepted.
  EXPECT_TRUE(run(PortKind::local, std::nullopt, "GET", "/api/overview", {{"host", "console.example.org"}}));
  EXPECT_EQ(body(), kHostRefused);
  // The same headers from another peer are not believed.
  peer = *base::parse_ip("192.0.2.11");
  // The map is the one admitted above; only the peer has changed.
  EXPECT_TRUE(run(PortKind::local, std::nullopt, "GET", "/api/overview", forwarded));
  EXPECT_EQ(body(), kHostRefused);

  peer = *base::parse_ip("192.168.1.30");
  EXPECT_FALSE(run(PortKind::lan_https, std::nullopt, "GET", "/api/overview", {{"host", "127.0.0.1:7010"}}));
  EXPECT_EQ(ctx->expected_origin, "https://127.0.0.1:7010");
  EXPECT_TRUE(ctx->secure);
  // The proxy variables are still set, but this peer is not the proxy.
  EXPECT_FALSE(ctx->forward_trusted);
}

TEST_F(Admission, NeedsSetupUntilAnAccountExists) {
  using api::PortKind;
  ASSERT_FALSE(run(PortKind::local, std::nullopt, "GET", "/api/health", {{"host", "localhost:7010"}}));
  EXPECT_TRUE(ctx->needs_setup);
  // Uses the connection admission left in the context. The row stays in the temporary database, so
  // the next run, with a new context, finds the account.
  ASSERT_TRUE(ctx->db->run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('a','x','admin')"));
  ASSERT_FALSE(run(PortKind::local, std::nullopt, "GET", "/api/health", {{"host", "localhost:7010"}}));
  EXPECT_FALSE(ctx->needs_setup);
}

}  // namespace
