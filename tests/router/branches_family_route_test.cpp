// The branches family through the real router: every path below /api/branches/ with either method
// reaches the family, so an unknown one gets its JSON "not found" instead of the router's own, and
// a look-alike path outside the family does not.
#include <gtest/gtest.h>

#include "base/json.h"
#include "signed_in_fixture.h"
#include "schema/open.h"

namespace {

class BranchesFamilyRoute : public router_test::SignedInServer {
 protected:
  std::int64_t audit_rows(const std::string& like) {
    return schema::open_db(temp.path())
        ->query_int("SELECT COUNT(*) FROM auth_audit WHERE action LIKE ?1", like)
        ->value_or(-1);
  }
};

constexpr std::string_view kFamilyNotFound = R"({"ok":false,"msg":"Not found"})";

TEST_F(BranchesFamilyRoute, UnknownPathsAndMethodsOfTheFamilyGetItsJsonNotFound) {
  struct Case {
    const char* method;
    const char* target;
  };
  const Case cases[] = {
      {"POST", "/api/branches"},             // the list is a GET
      {"GET", "/api/branches/create"},       // the actions are POSTs
      {"POST", "/api/branches/nope"},
      {"GET", "/api/branches/"},             // a trailing "/" stays in the family
      {"GET", "/api/branches/a/b?x=1"},
      {"POST", "/api/branches/Create"},      // paths compare case-sensitively
  };
  for (const Case& c : cases) {
    const auto reply = std::string_view(c.method) == "POST" ? post(c.target, "id=1", headers())
                                                            : get(c.target, headers());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found") << c.method << " " << c.target;
    EXPECT_EQ(reply.headers.at("content-type").substr(0, 16), "application/json") << c.target;
    EXPECT_EQ(reply.body, kFamilyNotFound) << c.method << " " << c.target;
  }
  // No branch action was taken or audited for any of them.
  EXPECT_EQ(audit_rows("branch%"), 0);

  // The known routes still answer, and a look-alike outside the family is the router's own 404.
  EXPECT_EQ(get("/api/branches", headers()).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(post("/api/branches/create", "name=%E5%8F%B0%E5%8C%97", headers()).status_line, "HTTP/1.1 200 OK");
  const auto outside = get("/api/branchesX", headers());
  EXPECT_EQ(outside.status_line.substr(0, 12), "HTTP/1.1 404");
  EXPECT_NE(outside.body, kFamilyNotFound);
}

TEST_F(BranchesFamilyRoute, TheCatchAllKeepsTheGateInFront) {
  // Without a session, and without the CSRF header on a POST, the family is not reached.
  EXPECT_EQ(get("/api/branches/nope").status_line, "HTTP/1.1 401 Unauthorized");
  const auto no_csrf = post("/api/branches/nope", "", "Cookie: " + session.cookie + "\r\n");
  EXPECT_EQ(no_csrf.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_NE(no_csrf.body, kFamilyNotFound);

  // The family's reading rule: access or devices reaches it, another permission is refused.
  struct Case {
    const char* permission;
    const char* status;
  };
  for (const Case& c : {Case{"access", "HTTP/1.1 404 Not Found"}, Case{"devices", "HTTP/1.1 404 Not Found"},
                        Case{"payroll", "HTTP/1.1 403 Forbidden"}}) {
    const std::string as = account_with(std::string("u") + c.permission, c.permission);
    EXPECT_EQ(get("/api/branches/nope", as).status_line, c.status) << c.permission;
    EXPECT_EQ(post("/api/branches/nope", "", as).status_line, c.status) << c.permission;
  }
}

}  // namespace
