#include "api/person_login_routes.h"

#include "auth/fixture.h"

namespace {

class PersonLoginRoutes : public auth_test::AuthDb {
 protected:
  void SetUp() override {
    AuthDb::SetUp();
    hr_.id = add_account("hr");
    hr_.permissions = {"people"};
    add_person(12);
  }
  http::HttpResponse call(std::string_view path, std::string_view params) {
    auto r = api::person_login_route(tmp_.path(), hr_, path, params);
    EXPECT_TRUE(r) << path;
    return r ? *r : http::HttpResponse{};
  }
  auth::AccountSession hr_;
};

TEST_F(PersonLoginRoutes, PersonNumberIsAPlainDecimal) {
  for (const char* params : {"", "user_no=", "user_no=12a", "user_no=-1", "user_no=%2012", "user_no=4294967296"}) {
    auto r = call("/api/people/login", params);
    EXPECT_EQ(r.status, "400 Bad Request") << params;
    EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"請先選擇人員\"}") << params;
  }
  auto plus = call("/api/people/login", "user_no=%2B12");
  EXPECT_EQ(plus.status, "200 OK");
  EXPECT_EQ(plus.body, "{\"manageable\":true,\"ok\":true,\"username\":null}");
  EXPECT_EQ(plus.content_type, "application/json");
  EXPECT_FALSE(api::person_login_route(tmp_.path(), hr_, "/api/people/logins", "user_no=12"));
}

TEST_F(PersonLoginRoutes, AnswersCarryTheOneTimePasswordOrNull) {
  auto none = call("/api/people/login/save", "user_no=12&login=");
  EXPECT_EQ(none.status, "200 OK");
  EXPECT_EQ(none.body, "{\"msg\":\"這位人員沒有登入帳號\",\"ok\":true,\"one_time_password\":null}");

  auto made = call("/api/people/login/save", "user_no=12&login=Worker");
  EXPECT_EQ(made.status, "200 OK");
  EXPECT_TRUE(made.body.starts_with("{\"msg\":\"已建立登入帳號 worker\",\"ok\":true,\"one_time_password\":\""))
      << made.body;

  auto reset = call("/api/people/login/reset", "user_no=12");
  EXPECT_EQ(reset.status, "200 OK");
  EXPECT_TRUE(
      reset.body.starts_with("{\"msg\":\"已產生新的一次性密碼；本人登入後必須修改\",\"ok\":true,"
                             "\"one_time_password\":\""))
      << reset.body;

  auto refused = call("/api/people/login/reset", "user_no=13");
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.body, "{\"ok\":false,\"msg\":\"這位人員還沒有登入帳號\"}");
}

TEST_F(PersonLoginRoutes, AnUnopenableDatabaseIsRefusedBeforeThePersonNumber) {
  auto r = api::person_login_route(tmp_.dir().file("missing/dir/agent.sqlite"), hr_, "/api/people/login", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "400 Bad Request");
  EXPECT_EQ(r->body.find("請先選擇人員"), std::string::npos) << r->body;
}

}  // namespace
