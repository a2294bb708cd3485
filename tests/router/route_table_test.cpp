/*
 * Checks the route table twice, first as plain data and then through a running server. The
 * in-memory tests build requests by hand and ask the matching functions which rows take them, so
 * every row must win its own request and lose slightly altered ones. The server tests sign in once
 * during set-up and send each row's own request over a socket, telling the router's own 404 from
 * one a handler gives. Two more tests tie the table to the words shown for recorded calls. Rows
 * are read from the table itself, so a new row is covered without being added here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "people/audit_words.h"
#include "router/dispatch.h"
#include "router/route_table.h"
#include "router_fixture.h"
#include "base/json.h"

namespace {

using router::Match;
using router::Route;

// The path is cut from the stored target, so the target has to be assigned first; the parameter
// has been moved from by then. The target keeps its query, which is what lets rows compare either
// form.
api::HttpRequest request(std::string method, std::string target) {
  api::HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.path = std::string(api::path_of(r.target));
  return r;
}

// A row with an empty method is tried with PATCH, a method outside the usual GET and POST, so it
// has to match without regard to the method.
std::string method_of(const Route& r) { return r.method.empty() ? "PATCH" : std::string(r.method); }

TEST(RouteTable, EveryEntryIsTheFirstMatchOfItsOwnRequest) {
  const auto routes = router::route_table();
  ASSERT_FALSE(routes.empty());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& r = routes[i];
    const auto req = request(method_of(r), std::string(r.path));
    ASSERT_TRUE(router::route_matches(r, req)) << r.path;
    // Only earlier rows of the same stage count as shadowing. Two stages may hold rows for the
    // same request.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(routes[j].stage == r.stage && router::route_matches(routes[j], req))
          << r.path << " is shadowed by " << routes[j].path;
  }
}

// The audit log shows a recorded call by its route's name and the rows the call wrote by their own
// words: one search word finds both, so the call is named with the word its rows use.
TEST(RouteTable, ASearchForWhatACallSavesFindsTheCallAndTheRowsItWrote) {
  // One search text with the path of the call it must find and the audit action names it must find
  // too.
  struct Case {
    const char* text;
    const char* path;
    std::vector<std::string_view> actions;
  } cases[] = {
      {"儲存人員", "/api/user/save", {"person_save"}},
      {"人員薪資", "/api/payroll/profile/save", {"payroll_profile_save", "payroll_profile_update"}},
  };
  for (const auto& c : cases) {
    const auto calls = router::calls_named(c.text);
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.path), calls.end()) << c.text << " " << c.path;
    const auto found = people::actions_worded(c.text);
    for (std::string_view a : c.actions)
      EXPECT_NE(std::find(found.begin(), found.end(), a), found.end()) << c.text << " " << a;
  }
}

// Each row is bent in one way at a time: a letter added, a slash added, upper case, the other
// method, or a query.
TEST(RouteTable, NearMissesMatchNoRoute) {
  for (const Route& r : router::route_table()) {
    // These two kinds are left out, so longer paths are not asserted to be misses for them.
    if (r.match == Match::below || r.match == Match::family) continue;
    const std::string p(r.path);
    std::string upper = p;
    // toupper is undefined for a negative char, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<api::HttpRequest> misses = {request(method_of(r), p + "x")};
    // The root path has no letters, so its upper-case form would be the very request the row must
    // match.
    if (p != "/") {
      misses.push_back(request(method_of(r), p + "/"));
      misses.push_back(request(method_of(r), upper));
    }
    // GET becomes POST and everything else becomes GET. A row without a method has no wrong one to
    // try.
    if (!r.method.empty()) misses.push_back(request(r.method == "GET" ? "POST" : "GET", p));
    // Only rows that compare the whole target must fail on an added query; for the other kinds it
    // is not tried.
    if (r.match == Match::target) misses.push_back(request(method_of(r), p + "?x=1"));
    for (const auto& m : misses) {
      bool other_route = false;  // the same text may be a route of the other method
      for (const Route& o : router::route_table())
        if (&o != &r && router::route_matches(o, m)) other_route = true;
      // A variant that another row takes proves nothing about this one and is passed over.
      if (!other_route) {
        EXPECT_FALSE(router::route_matches(r, m)) << m.method << " " << m.target;
      }
    }
  }
  // These ask the whole table at once: wrong method, trailing slash, unexpected query, and a
  // method the row does not name.
  EXPECT_FALSE(router::route_exists(request("GET", "/api/modules/save")));
  EXPECT_FALSE(router::route_exists(request("POST", "/api/auth/me")));
  EXPECT_FALSE(router::route_exists(request("GET", "/api/auth/me/")));
  EXPECT_FALSE(router::route_exists(request("GET", "/api/auth/accounts?x=1")));
  EXPECT_FALSE(router::route_exists(request("DELETE", "/api/auth/me")));
}

// Holds one administrator session, shared by all requests of a test, so a 404 comes from routing
// and not from a missing sign-in.
class RouteTableServer : public router_test::RouterServer {
 protected:
  // The accept loop must run before the setup post, and the cookie must be known before the CSRF
  // value can be asked for.
  void SetUp() override {
    RouterServer::SetUp();
    start();
    const std::string body = "purpose=standalone&terms=2026-11-13&username=admin&password=correct-horse-battery";
    const auto r = post("/api/auth/setup", body);
    const std::string line = r.headers.at("set-cookie");
    cookie = line.substr(0, line.find(';'));
    auto me = base::json::parse(get("/api/auth/me", "Cookie: " + cookie + "\r\n").body);
    csrf = me->find("csrf")->text;
  }
  // Sends the Origin, cookie and CSRF header with whatever method is given, and an empty body, so
  // a POST row gets past the CSRF check.
  testing_support::HttpReply call(const std::string& method, const std::string& target) {
    return send(method + " " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                "\r\nCookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\nContent-Length: 0\r\n\r\n");
  }
  std::string cookie, csrf;
};

// Logout is held back until the misses are done, because every call before it needs the live
// session.
TEST_F(RouteTableServer, EveryEntryReachesAHandlerAndNearMissesGet404) {
  const Route* logout = nullptr;
  for (const Route& r : router::route_table()) {
    if (r.path == "/api/auth/logout") {
      logout = &r;  // last: it ends the session
      continue;
    }
    const auto reply = call(method_of(r), std::string(r.path));
    // A handler may answer 404 itself (an image not stored yet); the router's own miss may not.
    const bool missed = reply.status_line == "HTTP/1.1 404 Not Found" &&
                        (reply.body == router::kUnknownRouteText || reply.body == "Not found");
    EXPECT_FALSE(missed) << r.method << " " << r.path;
    EXPECT_FALSE(reply.status_line.empty()) << r.method << " " << r.path;
  }
  struct Miss {
    std::string method, target;
  };
  // The misses use the same signed-in headers as the hits, so only the method or the target
  // differs.
  const Miss misses[] = {{"GET", "/api/modules/save"}, {"GET", "/api/auth/logout"}, {"POST", "/api/auth/me"},
                         {"GET", "/api/auth/me/"},      {"GET", "/API/AUTH/ME"},     {"GET", "/api/auth/accounts?x=1"},
                         {"POST", "/"},                 {"DELETE", "/api/auth/me"},  {"GET", "/api/auth/mex"}};
  for (const auto& m : misses) {
    const auto reply = call(m.method, m.target);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found") << m.method << " " << m.target;
    EXPECT_EQ(reply.body, "not found") << m.method << " " << m.target;
  }
  ASSERT_TRUE(logout);
  EXPECT_EQ(call("POST", "/api/auth/logout").status_line, "HTTP/1.1 200 OK");
}

}  // namespace

// A recorded call whose rows hold nothing of what it touched is told by what its route's row says
// it always touches, whatever its query; other calls say nothing of their own.
TEST(RouteTable, ACallsRowSaysWhatTheCallAlwaysTouches) {
  // The query is ignored, as the first two rows show. A known call without a subject and an
  // unknown path both give an empty text.
  const std::pair<const char*, std::string_view> cases[] = {
      {"/api/params", "全部卡機"},
      {"/api/params?key=1", "全部卡機"},
      {"/api/payroll/sources/sync", "官方費率與稅表"},
      {"/api/attendance/assign", "週班表"},
      {"/api/legacy/backups/create", "資料庫"},
      // Calls that write no row of their own, or none when refused.
      {"/api/attendance/roster/save", "週班表"},
      {"/api/attendance/shift/save", "班別"},
      {"/api/attendance/shift/delete", "班別"},
      {"/api/payroll/sources/catalogue", "官方費率與稅表來源"},
      {"/api/self/punch", "自己的出勤"},
      {"/api/payroll/profile/save", "人員薪資"},
      {"/api/legacy/backups/import", "外部備份檔"},
      {"/api/self/photo", "自己的照片"},
      {"/api/user/save", ""},
      {"/api/no/such", ""},
  };
  for (const auto& [target, subject] : cases) EXPECT_EQ(router::operation_subject(target), subject) << target;
}
