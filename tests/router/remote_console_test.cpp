/*
 * Drives the console through its tunnel port, the way in from outside, and compares it with the
 * local port, using a fake cloud that keeps the requests it receives and can be scripted to
 * refuse. The base fixture stores a cloud identity and three accounts; two further fixtures build
 * on it, one redeeming signed support passes, the other turning remote access on and off. Tests
 * and server share one process and one database, so the tests read tables and set process-wide
 * flags directly.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "auth/groups.h"
#include "auth/mailer.h"
#include "auth/password.h"
#include "base/json.h"
#include "cloud/central_signing.h"
#include "cloud/cloud_build.h"
#include "cloud/cloud_client.h"
#include "cloud/mail_codes.h"
#include "cloud/remote_access.h"
#include "support/fake_cloud.h"
#include "tunnel_fixture.h"

namespace {

using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// The administrator, clerk and boss all have this password, so remote_login needs only a name.
constexpr const char* kPassword = "correct-horse-battery";
// The line breaks on both sides make the search match the complete header line, with nothing added
// to its value.
constexpr const char* kHsts = "\r\nStrict-Transport-Security: max-age=31536000\r\n";

class RemoteConsole : public router_test::TunnelServer {
 protected:
  void SetUp() override {
    TunnelServer::SetUp();
    // The mailer is set for the whole process, so it is in place before the server starts and
    // TearDown clears it only after the server has been taken down.
    auth::set_mailer(cloud::cloud_mailer(temp.path()));
    start();
    admin = set_up_first_admin(kPassword);
    ASSERT_FALSE(admin.cookie.empty());
    cloud::State s;
    // The support passes made further down name this same site_id.
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    // Hashed once and stored for both accounts that follow.
    const std::string hash = auth::hash_new_password(kPassword).value();
    auto add = [&](const char* name, const char* email, std::vector<std::string> permissions) {
      ASSERT_TRUE(db->run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,?2,'viewer',?3)", name,
                          hash, email));
      // Kept before the group is created, since the inserts that follow can change the last row
      // id.
      const std::int64_t id = db->last_insert_rowid();
      auto group = auth::create_auth_group(*db, std::string(name) + " group", "", "", permissions);
      ASSERT_TRUE(group);
      ASSERT_TRUE(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group));
    };
    // The two accounts stand for the two ways of signing in from outside: clerk has attendance
    // only and no address, and gets a session at once; boss may manage people and has an address,
    // and must first enter a mailed code.
    add("clerk", "", {"attendance"});
    add("boss", "boss@example.com", {"people"});
    // Runs last, when both accounts are linked to their groups; their rows were inserted with the
    // role viewer.
    ASSERT_TRUE(auth::sync_account_roles(*db));
  }
  void TearDown() override {
    TunnelServer::TearDown();
    auth::set_mailer(nullptr);
  }
  // With no cookies the Cookie header is left out entirely instead of being sent empty.
  testing_support::HttpReply remote_login(const std::string& name, const std::string& cookies = "") {
    return tunnel_post("/api/auth/login", "username=" + name + "&password=" + kPassword,
                       cookies.empty() ? "" : "Cookie: " + cookies + "\r\n");
  }
  // The code of the last mail-code request the cloud received.
  std::string mailed_code() {
    const auto requests = fake.requests();
    // Only the newest request counts. If the cloud was last asked for something else, the result
    // is empty and the caller's check for six characters fails.
    if (requests.empty() || requests.back().path != "/api/v1/mail-code") return "";
    return base::json::parse(requests.back().body)->find("code")->text;
  }

  Session admin;
  FakeCloud fake;
  // Declared after fake because it needs the address of the running fake. Members are built before
  // SetUp, so the variable is set before the server starts, and it is destroyed before fake.
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
};

TEST_F(RemoteConsole, TunnelPortAnswersOnlyItsPublicHostAndCarriesHsts) {
  const auto health = tunnel_get("/api/health");
  ASSERT_EQ(health.status_line, "HTTP/1.1 200 OK") << health.raw;
  EXPECT_NE(health.raw.find(kHsts), std::string::npos);
  auto doc = base::json::parse(health.body);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->find("remote")->boolean);
  EXPECT_EQ(doc->find("hw_code")->text, "");
  EXPECT_EQ(get("/api/health").raw.find("Strict-Transport-Security"), std::string::npos) << "the local port sends none";

  struct Case {
    const char* what;
    std::string request;
  };
  // The tunnel answers for site.example.net only. Another Host gets a plain 404, which still
  // carries the HSTS header.
  const std::vector<Case> not_found = {
      {"another host", "GET /api/health HTTP/1.1\r\nHost: evil.example.net\r\n\r\n"},
  };
  for (const auto& c : not_found) {
    const auto r = tunnel_send(c.request);
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << c.what;
    EXPECT_EQ(r.body, "Not found") << c.what;
    EXPECT_NE(r.raw.find(kHsts), std::string::npos) << c.what;
  }
  // Branch requests go to the branch link endpoint, which answers in its own JSON form; with the
  // branch link switched off it knows no path.
  for (const char* request : {"GET /branch/v1/link HTTP/1.1\r\nHost: site.example.net\r\n\r\n",
                              "POST /branch/v1/frame HTTP/1.1\r\nHost: site.example.net\r\nContent-Length: 0\r\n\r\n"}) {
    const auto r = tunnel_send(request);
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << request;
    // The JSON form shows that the branch endpoint gave this 404, and not the host check with its
    // plain text.
    EXPECT_EQ(r.body, R"({"error":"Not found","ok":false})") << request;
  }

  // The flag takes effect on the running server without a restart, and the public host then gets
  // the same plain answer as a wrong one.
  cloud::remote_console_allowed().store(false);
  const auto closed = tunnel_get("/api/health");
  EXPECT_EQ(closed.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(closed.body, "Not found");
}

TEST_F(RemoteConsole, EmployeeSignsInWithThePasswordManagerWithTheMailedCode) {
  const auto clerk = remote_login("clerk");
  ASSERT_EQ(clerk.status_line, "HTTP/1.1 200 OK") << clerk.body;
  ASSERT_FALSE(set_cookies(clerk).empty());
  // Browsers accept the __Host- prefix only on a cookie that is Secure, has Path=/ and names no
  // Domain, so Secure is checked as well.
  EXPECT_TRUE(set_cookies(clerk)[0].starts_with("__Host-orvi_access_remote="));
  EXPECT_NE(clerk.head.find("; Secure"), std::string::npos);
  const auto me = tunnel_get("/api/auth/me", "Cookie: " + set_cookies(clerk)[0] + "\r\n");
  EXPECT_EQ(me.status_line, "HTTP/1.1 200 OK") << me.body;
  EXPECT_TRUE(base::json::parse(me.body)->find("remote")->boolean);

  const auto boss = remote_login("boss");
  ASSERT_EQ(boss.status_line, "HTTP/1.1 200 OK") << boss.body;
  // The password was right, so the status is 200, but the first cookie is a challenge and not yet
  // a session.
  EXPECT_TRUE(base::json::parse(boss.body)->find("code_required")->boolean);
  const std::string challenge = set_cookies(boss).at(0);
  ASSERT_TRUE(challenge.starts_with("__Host-orvi_access_challenge="));
  const std::string code = mailed_code();
  ASSERT_EQ(code.size(), 6u);

  // The wrong code has to differ from the real one: if the mailed code happens to be 000000,
  // 111111 is sent.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  const auto denied = tunnel_post("/api/auth/login-code", "code=" + wrong, "Cookie: " + challenge + "\r\n");
  EXPECT_EQ(denied.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(base::json::parse(denied.body)->find("msg")->text, "驗證碼不正確");

  // The challenge outlives one wrong attempt: the same cookie with the right code now succeeds.
  // remember=1 asks for the device cookie, the third one below.
  const auto in = tunnel_post("/api/auth/login-code", "code=" + code + "&remember=1", "Cookie: " + challenge + "\r\n");
  ASSERT_EQ(in.status_line, "HTTP/1.1 200 OK") << in.body;
  const auto cookies = set_cookies(in);
  ASSERT_EQ(cookies.size(), 3u) << in.head;  // session, cleared challenge, device
  const auto boss_me = tunnel_get("/api/auth/me", "Cookie: " + cookies[0] + "\r\n");
  ASSERT_EQ(boss_me.status_line, "HTTP/1.1 200 OK") << boss_me.body;
  EXPECT_EQ(base::json::parse(boss_me.body)->find("username")->text, "boss");

  // The remembered browser signs in without a code.
  const auto again = remote_login("boss", cookies[2]);
  ASSERT_EQ(again.status_line, "HTTP/1.1 200 OK") << again.body;
  // The member must be absent altogether; find gives a null pointer for that.
  EXPECT_EQ(base::json::parse(again.body)->find("code_required"), nullptr);
}

TEST_F(RemoteConsole, MailRefusalAndTheCodeStepOffTheTunnel) {
  // The scripted reply meets the mail request that the sign-in causes. The cloud's status and its
  // message both reach the browser.
  fake.script({503, R"({"ok":false,"msg":"寄信服務暫停"})"});
  const auto refused = remote_login("boss");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(base::json::parse(refused.body)->find("msg")->text, "寄信服務暫停");
  auto db = schema::open_db(temp.path());
  // A code that was not mailed must leave no challenge behind. The fallback -1 keeps a query
  // without a value from passing as zero.
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM auth_remote_challenges")->value_or(-1), 0);

  // The same path on the local port is an unknown function, so the code step exists only for the
  // tunnel.
  const auto local = post("/api/auth/login-code", "code=123456");
  EXPECT_EQ(local.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(base::json::parse(local.body)->find("msg")->text, "沒有這個功能");
}

}  // namespace

namespace {

// Default id of a pass, and the nonce the cloud is asked to consume. Two calls of pass() without
// an argument therefore make passes that count as the same one.
constexpr const char* kJti = "00112233445566778899aabbccddeeff";

class RemoteSupport : public RemoteConsole {
 protected:
  // The stored state is loaded and changed, not built anew, so the site_id and secret saved by the
  // base fixture stay in it.
  void SetUp() override {
    RemoteConsole::SetUp();
    auto state = cloud::load_cloud_state(temp.path());
    ASSERT_TRUE(state);
    state->remote_enabled = true;
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), *state));
  }
  // Builds a signed pass for this site and host that is valid for 600 seconds from now. The
  // session it opens has its own length, 900 seconds, which comes back as Max-Age=900 in the
  // cookie.
  std::string pass(const std::string& jti = kJti) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string payload = R"({"v":1,"site_id":"site-1","host":"site.example.net","operator":"staff@vendor.example",)"
                                R"("issued_at":)" + std::to_string(now) + R"(,"expires_at":)" + std::to_string(now + 600) +
                                R"(,"session_seconds":900,"jti":")" + jti + R"("})";
    return testing_support::central_token(cloud::kSupportDomainLine, payload);
  }
  testing_support::HttpReply redeem(const std::string& ticket, const std::string& origin) {
    return tunnel_post("/api/auth/support", "ticket=" + ticket, "", origin);
  }
  // The session cookie and CSRF token of a redeemed pass.
  std::pair<std::string, std::string> support_session() {
    // Redeeming answers with an HTML page, so the CSRF token is fetched with a second request. A
    // refused pass gives an empty pair, which callers check through the cookie.
    const auto r = redeem(pass(), std::string(cloud::central_backoffice_origin()));
    const auto cookies = set_cookies(r);
    if (cookies.empty()) return {};
    const auto me = base::json::parse(tunnel_get("/api/auth/me", "Cookie: " + cookies[0] + "\r\n").body);
    return {cookies[0], me ? me->find("csrf")->text : ""};
  }
  // Opens its own connection on each call, so it counts what the server has committed; -1 stands
  // for a query without a value.
  std::int64_t count(const std::string& sql) {
    auto db = schema::open_db(temp.path());
    return db->query_int(sql)->value_or(-1);
  }
};

TEST_F(RemoteSupport, PassFromTheBackOfficeOpensASupportSession) {
  const auto r = redeem(pass(), std::string(cloud::central_backoffice_origin()));
  ASSERT_EQ(r.status_line, "HTTP/1.1 200 OK") << r.body;
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body.size(), 196u);
  EXPECT_NE(r.head.find("; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=900\r\n"), std::string::npos);
  EXPECT_NE(r.head.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
  // Before the session opens, the cloud is asked to consume the pass by its nonce.
  const auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/api/v1/support/consume");
  EXPECT_EQ(requests.back().body, std::string(R"({"nonce":")") + kJti + "\"}");

  const auto me = tunnel_get("/api/auth/me", "Cookie: " + set_cookies(r)[0] + "\r\n");
  auto doc = base::json::parse(me.body);
  ASSERT_TRUE(doc) << me.body;
  EXPECT_TRUE(doc->find("support")->boolean);
  EXPECT_FALSE(doc->find("support_lan")->boolean);

  // The same pass again: the centre says it is spent, or this site does.
  const auto again = redeem(pass(), std::string(cloud::central_backoffice_origin()));
  EXPECT_EQ(again.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(again.body, "遠端協助通行證無效、已使用或已過期");
  // Still one session, the first; the refused second attempt added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions"), 1);
}

TEST_F(RemoteSupport, OtherOriginsAreRefusedUnaudited) {
  // Setting up may already have written audit rows, so the test compares with this count and not
  // with zero.
  const std::int64_t before = count("SELECT COUNT(*) FROM auth_audit");
  // The site's own origin is refused by the support route in plain text, whereas the foreign
  // origin below gets the JSON message of the general origin check. The local port's own origin
  // ends at the route as well.
  const auto same_site = redeem(pass(), "https://site.example.net");
  EXPECT_EQ(same_site.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(same_site.body, "請從中央後台開啟遠端協助");
  const auto foreign = redeem(pass(), "https://evil.example.net");
  EXPECT_EQ(foreign.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(base::json::parse(foreign.body)->find("msg")->text, "請從本機管理頁面重新操作");
  const auto local = post("/api/auth/support", "ticket=" + pass());
  EXPECT_EQ(local.body, "請從中央後台開啟遠端協助");
  // Only the bare target is served: the route's row matches it whole, query and all.
  const auto queried = tunnel_post("/api/auth/support?next=/", "ticket=" + pass(), "",
                                   std::string(cloud::central_backoffice_origin()));
  EXPECT_NE(queried.status_line, "HTTP/1.1 200 OK") << queried.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), before);
  // No refusal reached the cloud, so none of these attempts has spent the pass's nonce.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RemoteSupport, EveryRequestIsRecordedBeforeItRuns) {
  const auto [cookie, csrf] = support_session();
  ASSERT_FALSE(cookie.empty());
  const std::string headers = "Cookie: " + cookie + "\r\n";
  EXPECT_EQ(tunnel_get("/api/users", headers).status_line, "HTTP/1.1 200 OK");
  // Support sessions are recorded with a negative actor_id. The row says started, as it is written
  // before the request's result is known.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='support_request' AND target='/api/users' AND "
                  "outcome='started' AND actor_id<0"),
            1);

  {
    // The trigger makes only support_request rows fail, and it is created after the session was
    // opened, so the next request fails on its record and on nothing else.
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_trail BEFORE INSERT ON auth_audit WHEN NEW.action='support_request' "
                         "BEGIN SELECT RAISE(ABORT,'full'); END"));
  }
  const auto refused = tunnel_post("/api/cloud/sync", "", headers + "x-csrf-token: " + csrf + "\r\n");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(base::json::parse(refused.body)->find("msg")->text, "無法保存協助操作紀錄");
  // The one request is the consuming of the pass; a sync would have added a second.
  EXPECT_TRUE(fake.requests().size() == 1u) << "the sync did not run";
}

TEST_F(RemoteSupport, LanOnlySettingsNeedTheCustomersLeave) {
  const auto [cookie, csrf] = support_session();
  ASSERT_FALSE(cookie.empty());
  const std::string headers = "Cookie: " + cookie + "\r\n";
  const auto shut = tunnel_get("/api/local-port", headers);
  EXPECT_EQ(shut.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(base::json::parse(shut.body)->find("msg")->text, "這項設定只能在內網操作");

  // The switches are saved on the LAN only; the save tells the cloud at once.
  const auto outside = tunnel_post("/api/cloud/support", "enabled=1&lan=1", headers + "x-csrf-token: " + csrf + "\r\n");
  EXPECT_EQ(outside.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(base::json::parse(outside.body)->find("msg")->text, "遠端網址的開關只能在內網操作");
  // Counted just before the save, so that exactly one further request, the heartbeat, can be tied
  // to it.
  const std::size_t calls = fake.requests().size();
  const std::string local_headers = "Cookie: " + admin.cookie + "\r\nx-csrf-token: " + admin.csrf + "\r\n";
  const auto saved = post("/api/cloud/support", "enabled=1&lan=1", local_headers);
  ASSERT_EQ(saved.status_line, "HTTP/1.1 200 OK") << saved.body;
  EXPECT_EQ(base::json::parse(saved.body)->find("msg")->text, "廠商遠端協助設定已儲存");
  ASSERT_EQ(fake.requests().size(), calls + 1);
  EXPECT_EQ(fake.requests().back().path, "/api/v1/heartbeat");
  // The cookie is the one refused above. The leave is looked up on each request and not fixed when
  // the session opens.
  EXPECT_EQ(tunnel_get("/api/local-port", headers).status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(base::json::parse(tunnel_get("/api/auth/me", headers).body)->find("support_lan")->boolean);

  // Switching support off ends the session.
  ASSERT_EQ(post("/api/cloud/support", "enabled=true&lan=1", local_headers).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(tunnel_get("/api/auth/me", headers).status_line, "HTTP/1.1 401 Unauthorized");
}

}  // namespace

namespace {

class RemoteSwitch : public RemoteConsole {
 protected:
  // Posts to the local port with the given person's session and CSRF token.
  testing_support::HttpReply switch_remote(const std::string& body, const Session& who) {
    return post("/api/cloud/remote", body, "Cookie: " + who.cookie + "\r\nx-csrf-token: " + who.csrf + "\r\n");
  }
  std::int64_t count(const std::string& sql) {
    auto db = schema::open_db(temp.path());
    return db->query_int(sql)->value_or(-1);
  }
};

TEST_F(RemoteSwitch, PortTextsAndTheStoredSwitch) {
  struct Case {
    const char* port;
    bool accepted;
    int stored;
  };
  // Ports arrive as form text. "%208443%20" decodes to 8443 with a space on each side and is
  // stored as 8443; an empty text and 0 both store 0, the automatic choice. 80 and 1023 lie below
  // the lowest port 1024, 65536 lies above the highest, 65535, and 84a3 is not a number.
  const std::vector<Case> cases = {{"%208443%20", true, 8443}, {"", true, 0},         {"0", true, 0},
                                   {"80", false, 0},           {"1023", false, 0},    {"65536", false, 0},
                                   {"84a3", false, 0},         {"65535", true, 65535}};
  for (const auto& c : cases) {
    // Cleared in each round, because an accepted port sets it and would otherwise spoil the check
    // of a refused one after it.
    cloud::remote_service_wake().store(false);
    // The comparison value for a refused port is whatever the round before left: 80 follows 0, so
    // remote_port must still be 0.
    auto before = cloud::load_cloud_state(temp.path());
    const auto r = switch_remote(std::string("enabled=1&port=") + c.port, admin);
    auto after = cloud::load_cloud_state(temp.path());
    ASSERT_TRUE(after);
    if (c.accepted) {
      EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << c.port << r.body;
      EXPECT_EQ(base::json::parse(r.body)->find("msg")->text, "遠端網址開啟中，連線需要幾秒鐘");
      EXPECT_TRUE(after->remote_enabled);
      EXPECT_EQ(after->remote_port, c.stored) << c.port;
      EXPECT_TRUE(cloud::remote_service_wake().load()) << "the worker is woken";
    } else {
      EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << c.port;
      EXPECT_EQ(base::json::parse(r.body)->find("msg")->text, "遠端專用埠請輸入 1024～65535，或留空自動選擇");
      EXPECT_EQ(after->remote_port, before->remote_port) << "nothing stored for " << c.port;
      EXPECT_FALSE(cloud::remote_service_wake().load());
    }
  }
  // The refused attempt is audited as failed, once, with the text as it was typed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='cloud_remote_on' AND outcome='failed' AND "
                  "target='port=84a3'"),
            1);
  const auto off = switch_remote("enabled=0&port=", admin);
  EXPECT_EQ(base::json::parse(off.body)->find("msg")->text, "遠端網址已關閉");
  EXPECT_FALSE(cloud::load_cloud_state(temp.path())->remote_enabled);
}

TEST_F(RemoteSwitch, ManagerWithoutAnAddressIsAskedForOneFirst) {
  {
    // Takes away the administrator's address, the one thing that keeps the same request from
    // succeeding here. The block closes this connection before the server is asked.
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->run("UPDATE auth_accounts SET email='' WHERE username='admin'"));
  }
  const auto r = switch_remote("enabled=1&port=", admin);
  EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(r.body,
            R"({"msg":"開啟遠端網址前請先填您的 Email：從外網登入時，驗證碼會寄到這裡。","need_email":true,"ok":false})");
  EXPECT_FALSE(cloud::load_cloud_state(temp.path())->remote_enabled);
  // The refusal comes before the audit, so neither action has a row, unlike the failed row a bad
  // port leaves.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action IN ('cloud_remote_on','result')"), 0);
  EXPECT_EQ(switch_remote("enabled=0", admin).status_line, "HTTP/1.1 200 OK") << "switching off asks nothing";
}

}  // namespace
