/*
 * Drives the session gate over real sockets: first setup, sign-in, CSRF checks, permissions, audit
 * rows, password change and reset. A test starts from an empty database, makes the administrator
 * through first setup, and then sends requests with the cookie and CSRF value kept in a client.
 * Replies are compared with their exact text, and effects are checked by opening the same database
 * file from the test. The server runs on threads of this process, so environment variables and the
 * mailer set here reach it and must be put back. The last test needs no server and checks how a
 * handler's result becomes a reply and an audit outcome.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "auth/mailer.h"
#include "schema/open.h"
#include "console/once_pages.h"
#include "router/dispatch.h"
#include "router_fixture.h"
#include "base/json.h"
#include "http/request_lock.h"

namespace {

using router_test::RouterServer;

// Goes into form bodies unescaped, which works because it holds only letters and hyphens.
constexpr const char* kPassword = "correct-horse-battery";

// A signed-in client: the session cookie and its CSRF value.
struct Client {
  std::string cookie;
  // Stays empty when the sign-in failed; tests assert on that before they rely on the client.
  std::string csrf;
};

// No account exists after set-up. A test has to call admin() or setup() before any sign-in can
// succeed.
class SignedIn : public RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
  }
  testing_support::HttpReply setup(const std::string& body, const std::string& headers = {}) {
    return post("/api/auth/setup", body, headers);
  }
  // Keeps the part before the first semicolon, so "name=abc; Path=/" gives "name=abc", the form a
  // Cookie header needs. A reply without the header gives an empty string.
  static std::string cookie_of(const testing_support::HttpReply& r) {
    auto it = r.headers.find("set-cookie");
    if (it == r.headers.end()) return {};
    return it->second.substr(0, it->second.find(';'));
  }
  // The CSRF value is not in the sign-in headers, so a second request with the new cookie reads it
  // from the account's own description.
  Client client_from(const testing_support::HttpReply& signed_in) {
    Client c{cookie_of(signed_in), {}};
    auto me = base::json::parse(get("/api/auth/me", "Cookie: " + c.cookie + "\r\n").body);
    if (me && me->find("csrf")) c.csrf = me->find("csrf")->text;
    return c;
  }
  // Works once per database, since first setup is refused after an account exists. Later sessions
  // in a test come from the login route.
  Client admin() {
    return client_from(setup("purpose=standalone&terms=2026-11-13&username=admin&password=" + std::string(kPassword) +
                             "&email=admin%40example.com"));
  }
  // Passing false for the last argument leaves out only the CSRF header; cookie and Origin stay,
  // so a refusal can be put down to that header.
  testing_support::HttpReply post_as(const Client& c, const std::string& target, const std::string& body,
                                     bool with_csrf = true) {
    std::string headers = "Cookie: " + c.cookie + "\r\n";
    if (with_csrf) headers += "X-CSRF-Token: " + c.csrf + "\r\n";
    return post(target, body, headers);
  }
  testing_support::HttpReply get_as(const Client& c, const std::string& target) {
    return get(target, "Cookie: " + c.cookie + "\r\n");
  }
  // The audit rows written so far, as "action target outcome" lines.
  std::vector<std::string> audit_rows() {
    // Opens its own connection to the server's database file. Ordering by id keeps the rows in the
    // order written, so the index of an earlier count is the first new row.
    auto db = schema::open_db(temp.path());
    std::vector<std::string> out;
    auto rows = db->query_rows("SELECT action,target,outcome FROM auth_audit ORDER BY id");
    for (const auto& r : *rows) out.push_back(r[0].s + " " + r[1].s + " " + r[2].s);
    return out;
  }
  std::size_t audit_count() { return audit_rows().size(); }
  // The address this process's connections to the server come from.
  std::string own_source_address() {
    // Makes a connection only to learn which local address the system gives it, and closes it
    // without sending a request. The proxy setting has to name the address the server sees as its
    // peer.
    const int fd = testing_support::connect_tcp(host, port);
    const auto local = base::local_address(fd);
    close(fd);
    return local ? base::ip_text(local->ip) : std::string();
  }
};

// The refused attempts come first and the successful one after them, so the single account counted
// at the end also shows that the refusals made none.
TEST_F(SignedIn, FirstSetupCreatesTheAdministratorOnceFromThisMachineOnly) {
  // Without a session the bare root shows the login page, an API path gets a JSON sentence, and
  // the root with a query is a plain 401.
  EXPECT_EQ(get("/").body, console::login_page());
  EXPECT_EQ(get("/api/overview").body, R"({"ok":false,"msg":"請先登入"})");
  EXPECT_EQ(get("/?x=1").status_line, "HTTP/1.1 401 Unauthorized");
  const std::string form = "purpose=standalone&terms=2026-11-13&username=admin&password=" + std::string(kPassword);

  // Through the trusted proxy the request is admitted, but first setup is not for it.
  setenv(http::kTrustedProxyEnv, own_source_address().c_str(), 1);
  // Both variables are read by server code in this process. They are cleared once the reply is in,
  // so the setups that follow count as direct requests.
  setenv(http::kPublicHostEnv, "console.example.org", 1);
  const std::string body = form + "&email=";
  // Written out by hand because post() would fill in the loopback Host and Origin instead of the
  // public name.
  const auto proxied = send("POST /api/auth/setup HTTP/1.1\r\nHost: console.example.org\r\n"
                            "Origin: https://console.example.org\r\nX-Forwarded-Proto: https\r\n"
                            "X-Forwarded-Host: console.example.org\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
  unsetenv(http::kTrustedProxyEnv);
  unsetenv(http::kPublicHostEnv);
  EXPECT_EQ(proxied.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(proxied.body, R"({"ok":false,"msg":"首次設定僅限本機且只能建立一次"})");
  // The terms version differs from the current one, which is refused before any account is made
  // even though the password is acceptable.
  const auto old_terms = setup("purpose=standalone&terms=2025-01-01&username=admin&password=" + std::string(kPassword));
  EXPECT_EQ(old_terms.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(old_terms.body, R"({"ok":false,"msg":"請先閱讀並勾選同意使用條款"})");
  EXPECT_EQ(setup("purpose=standalone&terms=2026-11-13&username=admin&password=short").status_line,
            "HTTP/1.1 401 Unauthorized");

  // The form has no email field, so first setup must work without one.
  const auto created = setup(form);
  EXPECT_EQ(created.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(created.body, R"({"ok":true,"msg":"登入成功"})");
  const std::string line = created.headers.at("set-cookie");
  EXPECT_TRUE(line.starts_with("orvi_access_session=")) << line;
  // 28800 seconds is a session of eight hours.
  EXPECT_TRUE(line.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800")) << line;
  // The same form again is refused with the sentence the proxied request got, now because an
  // account exists.
  EXPECT_EQ(setup(form).body, R"({"ok":false,"msg":"首次設定僅限本機且只能建立一次"})");

  auto db = schema::open_db(temp.path());
  EXPECT_EQ(*db->query_text("SELECT value FROM app_settings WHERE key='setup_purpose'"), "standalone");
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM auth_accounts"), 1);
}

// A proxy on this machine relays strangers from loopback: whatever header it names the client in,
// the first setup is refused as for "Forwarded", and no administrator is made.
TEST_F(SignedIn, FirstSetupIsRefusedToEveryHeaderThatNamesAnotherClient) {
  const std::string form = "purpose=standalone&terms=2026-11-13&username=admin&password=" + std::string(kPassword);
  // This reply is the baseline that each of the other headers must reproduce.
  const auto forwarded = setup(form, "Forwarded: for=203.0.113.7\r\n");
  EXPECT_EQ(forwarded.status_line, "HTTP/1.1 403 Forbidden");
  // The connection and form stay the same in each round; only the name of the added header
  // changes.
  for (const char* header : {"X-Forwarded-For", "X-Real-IP", "True-Client-IP", "CF-Connecting-IP", "X-Client-IP",
                             "X-Cluster-Client-IP"}) {
    const auto r = setup(form, std::string(header) + ": 203.0.113.7\r\n");
    EXPECT_EQ(r.status_line, forwarded.status_line) << header;
    EXPECT_EQ(r.body, forwarded.body) << header;
    EXPECT_FALSE(r.headers.contains("set-cookie")) << header;
  }
  EXPECT_EQ(*schema::open_db(temp.path())->query_int("SELECT COUNT(*) FROM auth_accounts"), 0);
  // The same form without an extra header succeeds, so the header alone caused the refusals above.
  EXPECT_EQ(setup(form).body, R"({"ok":true,"msg":"登入成功"})");
}

TEST_F(SignedIn, SignInOnADatabaseThatCannotBeWrittenIsUnavailableNotAWrongPassword) {
  admin();
  {
    // The first write of a sign-in fails as a full disk does.
    auto db = schema::open_db(temp.path());
    // The trigger is stored in the database file, so it also aborts inserts made on the server's
    // connections. It is added after admin() so that the setup itself is not hit.
    ASSERT_TRUE(db->run("CREATE TRIGGER full_disk BEFORE INSERT ON auth_limits BEGIN "
                        "SELECT RAISE(ABORT,'database or disk is full'); END"));
  }
  // The right and the wrong password must get the same 503. A 401 here would tell the user the
  // password was wrong when the sign-in could not be recorded at all.
  for (const std::string password : {std::string(kPassword), std::string("wrong-password-here")}) {
    const auto r = post("/api/auth/login", "username=admin&password=" + password);
    EXPECT_EQ(r.status_line, "HTTP/1.1 503 Service Unavailable") << password;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料庫暫時無法使用"})") << password;
    EXPECT_FALSE(r.headers.contains("set-cookie"));
  }
}

// Follows one session from a failed login through its account description to logout, then tries
// the old cookie again.
TEST_F(SignedIn, LoginMeAndLogout) {
  admin();
  const auto wrong = post("/api/auth/login", "username=admin&password=wrong-password-here");
  EXPECT_EQ(wrong.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.body, R"({"ok":false,"msg":"帳號或密碼錯誤"})");
  const auto ok = post("/api/auth/login", "username=admin&password=" + std::string(kPassword));
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"登入成功"})");
  const Client c = client_from(ok);
  // Everything below needs a live session, so the test stops here if the login gave none.
  ASSERT_FALSE(c.csrf.empty());

  const auto me = get_as(c, "/api/auth/me");
  EXPECT_EQ(me.status_line, "HTTP/1.1 200 OK");
  auto parsed = base::json::parse(me.body);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed->object) keys.push_back(k);
  // The full list of keys is compared, so a field added to or dropped from the reply fails here
  // and the list has to be changed with it.
  EXPECT_EQ(keys, (std::vector<std::string>{"csrf", "denied", "email_missing", "id", "is_manager", "members", "modules",
                                            "must_change_password", "ok", "permissions", "person_name",
                                            "person_user_no", "power_savers", "remote", "role", "self_log", "support",
                                            "support_lan", "username"}));
  EXPECT_EQ(parsed->find("username")->text, "admin");
  EXPECT_EQ(parsed->find("person_name")->text, "");
  // Equal positions mean that the first "members" key in the body is the one opening with a count
  // of 0. The key of the same name inside "modules" holds only true or false.
  EXPECT_EQ(me.body.find(R"("members":{"count":0,"terms":{)"), me.body.find("\"members\""));
  EXPECT_NE(me.body.find(R"("modules":{"attendance":true,"members":false,"payroll":true,"scenario":"company"})"),
            std::string::npos);

  // A signed-in client has no use for the login page and is sent to the root.
  const auto to_login = get_as(c, "/login");
  EXPECT_EQ(to_login.status_line, "HTTP/1.1 302 Found");
  EXPECT_EQ(to_login.headers.at("location"), "/");
  EXPECT_EQ(get_as(c, "/").body.find("<title>登入"), std::string::npos);  // the console, not the login page

  // Logging out replaces the cookie with an empty value and an age of 0, which makes a browser
  // drop it.
  const auto out = post_as(c, "/api/auth/logout", "");
  EXPECT_EQ(out.body, R"({"ok":true,"msg":"已登出"})");
  EXPECT_EQ(out.headers.at("set-cookie"), "orvi_access_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  // This client still sends the old cookie, so the 401 shows that the session ended on the server
  // and not just in the browser.
  EXPECT_EQ(get_as(c, "/api/auth/me").status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(get_as(c, "/login").status_line, "HTTP/1.1 200 OK");
}

TEST_F(SignedIn, AnAccountLinkedToAPersonIsToldThePersonsName) {
  admin();
  {
    auto db = schema::open_db(temp.path());
    // The link row takes its account id by SELECT, which is enough because the administrator is
    // the only account. The first-password flag is cleared in the same batch.
    ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name) VALUES(12,'林小華');"
                         "UPDATE auth_accounts SET must_change_password=0;"
                         "INSERT INTO auth_account_people(account_id,user_no) SELECT id,12 FROM auth_accounts;"));
  }
  const Client c = client_from(post("/api/auth/login", "username=admin&password=" + std::string(kPassword)));
  auto me = base::json::parse(get_as(c, "/api/auth/me").body);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->find("person_user_no")->as_int64(), 12);
  EXPECT_EQ(me->find("person_name")->text, "林小華");
}

// Counts audit rows around each request. A POST past the CSRF check leaves a pair, request then
// result; one stopped there leaves none.
TEST_F(SignedIn, PostsNeedTheCsrfHeaderAndLeaveRequestAndResultRows) {
  const Client c = admin();
  const std::size_t before = audit_count();

  const auto no_csrf = post_as(c, "/api/nope?a=1", "x=1", false);
  EXPECT_EQ(no_csrf.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(no_csrf.body, R"({"ok":false,"msg":"驗證已失效，請重新整理頁面"})");
  // The false value is as long as the real one, so the refusal comes from its content and not its
  // length.
  const auto wrong_csrf = post(
      "/api/nope", "", "Cookie: " + c.cookie + "\r\nX-CSRF-Token: " + std::string(c.csrf.size(), '0') + "\r\n");
  EXPECT_EQ(wrong_csrf.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(audit_count(), before);

  // The route is unknown, yet the CSRF check has passed, so the call is recorded with its query
  // before the 404 and closed as not completed.
  const auto unknown = post_as(c, "/api/nope?a=1", "x=1");
  EXPECT_EQ(unknown.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(unknown.body, "not found");
  EXPECT_EQ(unknown.headers.at("content-type"), "text/plain; charset=utf-8");
  auto rows = audit_rows();
  // Stops the test before the two new rows are indexed, which would read past the end if they were
  // absent.
  ASSERT_EQ(rows.size(), before + 2);
  EXPECT_EQ(rows[before], "request /api/nope?a=1 started");
  EXPECT_EQ(rows[before + 1], "result /api/nope?a=1 not_completed");

  EXPECT_EQ(get_as(c, "/api/nope").status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(audit_count(), before + 2);  // a GET leaves no row
  // A read is recorded only when its row says so (the parameter read of every card machine), and
  // only when asked without a query.
  EXPECT_EQ(get_as(c, "/api/params?x=1").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(audit_count(), before + 2);
  EXPECT_EQ(get_as(c, "/api/params").status_line, "HTTP/1.1 200 OK");
  rows = audit_rows();
  ASSERT_EQ(rows.size(), before + 3);
  EXPECT_EQ(rows.back(), "request /api/params started");
  // Routes that write their own answers leave neither row.
  const std::size_t own = audit_count();
  // This handler records its own change, so one row is expected in place of the usual pair. The
  // scenario was already "company", hence the same word on both sides.
  post_as(c, "/api/modules/save", "scenario=company&attendance=on&payroll=on");
  rows = audit_rows();
  ASSERT_EQ(rows.size(), own + 1);
  EXPECT_TRUE(rows.back().starts_with("modules_save scenario=company->company")) << rows.back();
}

TEST_F(SignedIn, RequestRowThatCannotBeWrittenStopsThePost) {
  const Client c = admin();
  {
    auto db = schema::open_db(temp.path());
    // Blocks every insert into the audit table, but only after the administrator exists, so first
    // setup is not affected.
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_audit BEFORE INSERT ON auth_audit BEGIN SELECT RAISE(FAIL,'full'); END"));
  }
  // The path has no route and would otherwise give a 404. The 503 shows that the request row is
  // written before the call is carried out.
  const auto refused = post_as(c, "/api/nope", "");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"無法保存操作紀錄，未執行操作"})");
}

// Takes one viewer account through both refusals: the first-password one while the flag is set,
// and the permission one once it is cleared.
TEST_F(SignedIn, PermissionAndFirstPasswordGate) {
  const Client a = admin();
  const auto made = post_as(a, "/api/auth/account/save",
                            "username=viewer1&password=viewer-password-1&role=viewer&enabled=1&email=v%40example.com");
  ASSERT_EQ(made.body, R"({"ok":true,"msg":"帳號已建立"})");
  // The initial password does open a session; the gate holds back what that session may reach.
  const Client v = client_from(post("/api/auth/login", "username=viewer1&password=viewer-password-1"));
  ASSERT_FALSE(v.csrf.empty());
  // ASSERT_TRUE returns from the enclosing function, here only the lambda, so a failed update is
  // reported but does not end the test.
  const auto set_must_change = [&](int on) {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->run("UPDATE auth_accounts SET must_change_password=?1 WHERE username='viewer1'", on));
  };

  // An account made by an administrator starts with its initial password.
  EXPECT_EQ(get_as(v, "/api/auth/groups").body,
            R"({"ok":false,"msg":"請先修改初始密碼後再繼續操作（首次登入需先變更密碼）"})");
  // With the flag cleared the same session gets further and is stopped by its missing permission
  // instead, without a new login.
  set_must_change(0);
  const auto denied = get_as(v, "/api/auth/accounts");
  EXPECT_EQ(denied.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(denied.body, R"({"ok":false,"msg":"需要管理者權限"})");
  EXPECT_EQ(audit_rows().back(), "permission_denied /api/auth/accounts denied");

  // The account's own description stays readable while the password must be changed, whereas
  // another route is refused and leaves a denied row.
  set_must_change(1);
  EXPECT_EQ(get_as(v, "/api/auth/me").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(get_as(v, "/api/auth/groups").body,
            R"({"ok":false,"msg":"請先修改初始密碼後再繼續操作（首次登入需先變更密碼）"})");
  EXPECT_EQ(audit_rows().back(), "permission_denied /api/auth/groups denied");
}

TEST_F(SignedIn, ModuleSwitchesCloseTheirRoutes) {
  const Client c = admin();
  // Switches left out of the form count as off, so this asks for payroll without attendance, a
  // pair the server refuses.
  const auto refused = post_as(c, "/api/modules/save", "scenario=company&payroll=on");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"薪資需要考勤資料；請先開啟考勤，再開啟薪資"})");
  // This route compares the whole target, so an added query makes it unknown even though the form
  // would be accepted.
  EXPECT_EQ(post_as(c, "/api/modules/save?x=1", "scenario=company").status_line, "HTTP/1.1 404 Not Found");
  // The form names only the scenario. Attendance and payroll come back off and members on, as the
  // next reply shows.
  const auto saved = post_as(c, "/api/modules/save", "scenario=member");
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"使用情境與功能已儲存"})");
  EXPECT_NE(get_as(c, "/api/auth/me").body.find(R"("modules":{"attendance":false,"members":true,"payroll":false,"scenario":"member"})"),
            std::string::npos);
}

TEST_F(SignedIn, CapacityRoutesAnswerThemselves) {
  const Client c = admin();
  // The refused save comes before the count is taken, so only the successful one is measured.
  const auto missing = post_as(c, "/api/settings/capacity/save", "");
  EXPECT_EQ(missing.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(missing.body, R"({"ok":false,"msg":"請選擇 1,023、5,000、10,000 或 16,000"})");
  const std::size_t before = audit_count();
  EXPECT_EQ(post_as(c, "/api/settings/capacity/save", "value=10000").body, R"({"ok":true,"msg":"卡機人數上限已設為 10000"})");
  auto rows = audit_rows();
  // One new row means the route wrote its own record and the general request and result rows were
  // left out.
  ASSERT_EQ(rows.size(), before + 1);  // its own row only
  EXPECT_EQ(rows.back(), "user_capacity_save 10000 saved");
  // The saved number comes back both as the value and as the effective limit; this database has no
  // listed devices and a highest user number of 0.
  EXPECT_EQ(get_as(c, "/api/settings/capacity").body,
            R"({"effective":10000,"h_devices":[],"max_user_no":0,"ok":true,"options":[1023,5000,10000,16000],"value":10000})");
}

// Follows two sessions: the one that asks for the change, which must end, and the one opened by
// the reply, which must work.
TEST_F(SignedIn, OwnPasswordChangeOpensANewSession) {
  const Client c = admin();
  // A wrong current password is a 400 and leaves the session alive, since the next request uses
  // the same client.
  const auto wrong = post_as(c, "/api/auth/password/change", "current_password=nope&new_password=another-password-2");
  EXPECT_EQ(wrong.status_line, "HTTP/1.1 400 Bad Request");
  const auto changed = post_as(c, "/api/auth/password/change",
                               "current_password=" + std::string(kPassword) + "&new_password=another-password-2");
  ASSERT_EQ(changed.status_line, "HTTP/1.1 200 OK");
  // The CSRF value is read again with the new cookie and must equal the one in the reply body, so
  // a page can carry on without reloading.
  const Client fresh = client_from(changed);
  EXPECT_EQ(changed.body, R"({"ok":true,"msg":"密碼已更新，其他登入已撤銷","csrf":")" + fresh.csrf + R"("})");
  EXPECT_TRUE(changed.headers.at("set-cookie").starts_with("orvi_access_session="));
  // Even the session that made the change is revoked; only the cookie from the reply is good
  // afterwards.
  EXPECT_EQ(get_as(c, "/api/auth/me").status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(get_as(fresh, "/api/auth/me").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(post("/api/auth/login", "username=admin&password=another-password-2").body, R"({"ok":true,"msg":"登入成功"})");
}

// Records the codes instead of mailing them.
struct FakeMailer : auth::Mailer {
  // Says that mail can be sent, which lets a reset start instead of being refused for want of a
  // sender.
  bool can_send() const override { return true; }
  base::Outcome<void> send_reset_code(std::string_view address, std::string_view code) override {
    // Address and code are joined by one space, and the test takes the code from behind that
    // space.
    sent.emplace_back(std::string(address) + " " + std::string(code));
    return {};
  }
  base::Outcome<void> send_login_code(std::string_view, std::string_view) override { return {}; }
  std::vector<std::string> sent;
};

// Goes from no mailer, through an unknown account and a wrong code, to a reset that works once.
TEST_F(SignedIn, PasswordResetByMailedCode) {
  admin();
  // Expects that no mailer is set when the test begins, which is why it is cleared again at the
  // end.
  const auto no_mail = post("/api/auth/reset/start", "username=admin");
  EXPECT_EQ(no_mail.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(no_mail.body, R"({"msg":")" + std::string(auth::kNoMailSender) + R"(","ok":false})");

  auto mailer = std::make_shared<FakeMailer>();
  // The mailer is shared by the whole process. The test keeps its own pointer to read what was
  // sent.
  auth::set_mailer(mailer);
  // An unknown name gets the same status, sentence and token field as a known one, so the reply
  // does not tell whether the account exists.
  const auto unknown = post("/api/auth/reset/start", "username=nobody");
  EXPECT_EQ(unknown.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(unknown.body.starts_with(R"({"msg":"如果這個帳號有 Email，六位數驗證碼已寄出，請查看信箱。","ok":true,"token":")"))
      << unknown.body;
  const auto started = post("/api/auth/reset/start", "username=admin");
  auto token = base::json::parse(started.body)->find("token")->text;
  // One message after two requests shows that the unknown name caused no mail.
  ASSERT_EQ(mailer->sent.size(), 1u);
  const std::string code = mailer->sent[0].substr(mailer->sent[0].find(' ') + 1);
  // Picks a code sure to be wrong: "000000", unless that is the real one, in which case "111111".
  const std::string other = code == "000000" ? "111111" : "000000";

  // A wrong code does not use up the token, because the next request succeeds with the same one.
  const auto wrong = post("/api/auth/reset/finish", "token=" + token + "&code=" + other + "&password=brand-new-password-3");
  EXPECT_EQ(wrong.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.body, R"({"msg":"驗證碼不正確","ok":false})");
  const auto done = post("/api/auth/reset/finish", "token=" + token + "&code=" + code + "&password=brand-new-password-3");
  EXPECT_EQ(done.body, R"({"msg":"密碼已重設，請用新密碼登入。","ok":true})");
  EXPECT_EQ(done.headers.at("cache-control"), "no-store");
  // The token is spent after one reset, even with the right code. The login below with the earlier
  // password confirms that this attempt changed nothing.
  const auto again = post("/api/auth/reset/finish", "token=" + token + "&code=" + code + "&password=brand-new-password-4");
  EXPECT_EQ(again.body, R"({"msg":"驗證碼已失效，請重新申請","ok":false})");
  auth::set_mailer(nullptr);
  EXPECT_EQ(post("/api/auth/login", "username=admin&password=brand-new-password-3").body, R"({"ok":true,"msg":"登入成功"})");
}

// The outcome comes from what the handler handed back, never from the bytes: a document whose
// nested part says "ok":true is not done unless it says so itself.
TEST(AuditOutcome, TakenFromWhatTheHandlerHandedBack) {
  using base::AuditOutcome;
  // A handler result with the body it must be turned into and the word the audit log must hold for
  // it.
  struct Case {
    api::RouteResult result;
    std::string body;
    std::string_view outcome;
  };
  // The last case is a ready-made response whose body says "ok":true. It carries no outcome of its
  // own, so it is logged as not completed.
  Case cases[] = {
      {base::Sentence{true, "x"}, R"({"ok":true,"msg":"x"})", "ok"},
      {base::Sentence{false, "x"}, R"({"ok":false,"msg":"x"})", "not_completed"},
      {base::document(R"({"confirmed":false,"ok":true})", AuditOutcome::sent_unconfirmed),
       R"({"confirmed":false,"ok":true})", "sent_unconfirmed"},
      {base::document(R"({"ok":false,"users":{"ok":false},"punches":{"ok":true}})", AuditOutcome::not_completed),
       R"({"ok":false,"users":{"ok":false},"punches":{"ok":true}})", "not_completed"},
      {base::Refusal{base::RefusalKind::invalid_input, "x"}, R"({"ok":false,"msg":"x"})", "not_completed"},
      {http::HttpResponse{http::kStatusOk, http::kContentJson, R"({"ok":true})"}, R"({"ok":true})", "not_completed"},
  };
  // Taken by non-const reference because each result is moved into the call; a const one would be
  // copied instead.
  for (auto& c : cases) {
    const router::Answer a = router::answer_of(http::kRefuseOkFalse, std::move(c.result));
    EXPECT_EQ(a.response.body, c.body);
    EXPECT_EQ(base::audit_outcome_word(a.outcome), c.outcome) << c.body;
  }
}

}  // namespace
