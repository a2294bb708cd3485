// The `members` object of the signed-in account's answer, through the real router: the number of
// members and the terms the console names them with, from the saved settings or their defaults.
#include <gtest/gtest.h>

#include "base/json.h"
#include "members/member_settings.h"
#include "router/router_fixture.h"

namespace {

class SignedInMembers : public router_test::RouterServer {
 protected:
  db::Db db;
  Session admin;

  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    start();
    admin = set_up_first_admin();
    ASSERT_FALSE(admin.cookie.empty());
  }
  void run(const std::string& sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string me() {
    const auto r = get("/api/auth/me", "Cookie: " + admin.cookie + "\r\n");
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    return r.body;
  }
  static std::string members_of(const std::string& body) {
    auto v = base::json::parse(body);
    if (!v || !v->find("members")) return "<none>";
    return base::json::dump(*v->find("members"));
  }
};

TEST_F(SignedInMembers, CountsMembersAndCarriesTheSavedTermsOrTheDefaults) {
  const std::string first = me();
  EXPECT_EQ(members_of(first),
            R"({"count":0,"terms":{"expire":"到期日","join":"入會日","member":"會員","plan":"會員方案"}})");
  // Written in byte order among the other members of the answer.
  EXPECT_LT(first.find("\"is_manager\""), first.find("\"members\""));
  EXPECT_LT(first.find("\"members\""), first.find("\"modules\""));

  run("INSERT INTO users(user_no,name,person_kind,employment_status) VALUES(11,'甲','member','active'),"
      "(12,'乙','member','inactive'),(13,'丙','staff','active')");
  base::json::Value settings = members::default_member_settings();
  settings.object["terms"] = base::json::Object{{"expire", "結業日"}, {"join", "報名日"}, {"member", "學員"}, {"plan", "課程"}};
  ASSERT_TRUE(db.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('member_settings_v1',?1)",
                     base::json::dump(settings)));
  EXPECT_EQ(members_of(me()),
            R"({"count":2,"terms":{"expire":"結業日","join":"報名日","member":"學員","plan":"課程"}})");

  // A stored document that no longer reads gives the default terms, never a failed answer.
  run("UPDATE app_settings SET value='{\"terms\":' WHERE key='member_settings_v1'");
  EXPECT_EQ(members_of(me()),
            R"({"count":2,"terms":{"expire":"到期日","join":"入會日","member":"會員","plan":"會員方案"}})");
}

}  // namespace
