/*
 * Checks the handlers that read, create and reset a person's login, mostly by comparing reply
 * bodies as text, so even the order of JSON members counts. SetUp adds an HR account with the
 * people permission and person 12; status, save and reset send requests as that account and pass
 * each reply through served. Within a test the order matters, since a reset works only after a
 * save has created the login.
 */
#include "api/person_login_routes.h"

#include <variant>

#include "auth/fixture.h"
#include "router/dispatch.h"
#include "router/route_table.h"
#include "support/api_call.h"

namespace {

using testing_support::ApiReply;

class PersonLoginRoutes : public auth_test::AuthDb {
 protected:
  // The base fixture must be set up first, because add_account and add_person write to its
  // database.
  void SetUp() override {
    AuthDb::SetUp();
    hr_.id = add_account("hr");
    hr_.permissions = {"people"};
    add_person(12);
  }
  testing_support::ApiCaller caller() const {
    testing_support::ApiCaller c(tmp_.path());
    c.account = hr_.id;
    c.username = "hr";
    c.permissions = hr_.permissions;
    return c;
  }
  ApiReply status(const std::string& params) {
    return served(caller().get(api::read_person_login, "/api/people/login?" + params));
  }
  ApiReply save(const std::string& params) {
    return served(caller().post(api::save_person_login, "/api/people/login/save", params));
  }
  ApiReply reset(const std::string& params) {
    return served(caller().post(api::reset_person_login_password, "/api/people/login/reset", params));
  }
  // Every request made through the helpers must be answered by the handler itself, so a reply
  // marked passed fails the test wherever it occurs.
  static ApiReply served(ApiReply r) {
    EXPECT_FALSE(r.passed);
    return r;
  }
  auth::AccountSession hr_;
};

// An encoded plus sign is accepted (%2B12 reads as 12), but an encoded leading space is not.
// 4294967296 is 2^32, one past the largest 32-bit number.
TEST_F(PersonLoginRoutes, PersonNumberIsAPlainDecimal) {
  for (const char* params : {"", "user_no=", "user_no=12a", "user_no=-1", "user_no=%2012", "user_no=4294967296"}) {
    auto r = status(params);
    EXPECT_EQ(r.status, "400 Bad Request") << params;
    EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"請先選擇人員\"}") << params;
  }
  auto plus = status("user_no=%2B12");
  EXPECT_EQ(plus.status, "200 OK");
  EXPECT_EQ(plus.body, "{\"manageable\":true,\"ok\":true,\"username\":null}");
  EXPECT_EQ(plus.content_type, "application/json");
  // A path that merely begins with a served one must not match.
  api::HttpRequest other;
  other.method = "GET";
  other.target = "/api/people/logins?user_no=12";
  other.path = "/api/people/logins";
  other.query = "user_no=12";
  EXPECT_FALSE(router::route_exists(other));
}

TEST_F(PersonLoginRoutes, AnswersCarryTheOneTimePasswordOrNull) {
  // An empty login for a person who has none is a success that changes nothing, so no password is
  // issued.
  auto none = save("user_no=12&login=");
  EXPECT_EQ(none.status, "200 OK");
  EXPECT_EQ(none.body, "{\"msg\":\"這位人員沒有登入帳號\",\"ok\":true,\"one_time_password\":null}");

  // The login name is stored in lower case. Only the start of the body is compared because the
  // password after it is not known beforehand.
  auto made = save("user_no=12&login=Worker");
  EXPECT_EQ(made.status, "200 OK");
  EXPECT_TRUE(made.body.starts_with("{\"msg\":\"已建立登入帳號 worker\",\"ok\":true,\"one_time_password\":\""))
      << made.body;

  auto reset_answer = reset("user_no=12");
  EXPECT_EQ(reset_answer.status, "200 OK");
  EXPECT_TRUE(
      reset_answer.body.starts_with("{\"msg\":\"已產生新的一次性密碼；本人登入後必須修改\",\"ok\":true,"
                                    "\"one_time_password\":\""))
      << reset_answer.body;

  // Person 13 was never added.
  auto refused = reset("user_no=13");
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.body, "{\"ok\":false,\"msg\":\"這位人員還沒有登入帳號\"}");
}

TEST_F(PersonLoginRoutes, AFailedReadIsRefusedWithItsOwnText) {
  // The request's connection is one to a file without the schema.
  auto schemaless = schema::open_plain(tmp_.dir().file("schemaless.sqlite"), false);
  ASSERT_TRUE(schemaless);
  // The context is built by hand because caller() works on the fixture's own database, where this
  // read would succeed.
  api::RequestContext ctx;
  ctx.db = std::move(*schemaless);
  ctx.session = auth::FoundSession{};
  ctx.session->principal = hr_;
  api::HttpRequest req;
  req.method = "GET";
  req.path = req.target = "/api/people/login";
  req.query = "user_no=12";
  // Answered as the route's row answers a refusal: by its kind.
  const auto r = router::answer_of(http::kRefuseByKind, api::read_person_login(req, ctx)).response;
  // A bad person number also gives 400, so the status alone proves little; the body must not blame
  // the person number for a failed query.
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body.find("請先選擇人員"), std::string::npos) << r.body;
}

}  // namespace
