// The public share page through the real router: no session needed, the page's own headers,
// dead links, the members module switch and the per-client limit.
#include <gtest/gtest.h>

#include "members/member_records.h"
#include "platform/clock.h"
#include "router/router_fixture.h"

namespace {

class MemberSharePage : public router_test::RouterServer {
 protected:
  db::Db db;
  const std::string token = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    RouterServer::SetUp();
    // One fixed minute, so the limit's count cannot start over halfway.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 12, 0, 0}); });
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    run("INSERT INTO access_groups(id,name,builtin) VALUES(41,'大門','')");
    run("INSERT INTO users(user_no,name,card_tag,person_kind,employment_status) VALUES(3,'王小明',65537,'member','active')");
    run("INSERT INTO user_access(user_no,mode,zone,group_id,expire_enable,expire_y,expire_m,expire_d) "
        "VALUES(3,1,0,41,1,26,12,31)");
    run("INSERT INTO member_share_links(token_hash,user_no) VALUES(?1,3)", members::share_token_hash(token));
    run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('module_members','on')");
    start();
  }
  void TearDown() override {
    RouterServer::TearDown();
    platform::set_wall_clock_for_tests({});
  }
  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto r = db.run(sql, args...);
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(MemberSharePage, ShowsTheMaskedCardWithItsHeadersAndDeadLinksOtherwise) {
  const auto live = get("/q/" + token);
  EXPECT_EQ(live.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(live.body.find("<h1>王＊明</h1>"), std::string::npos) << live.body;
  EXPECT_NE(live.body.find("有效到 2026-12-31"), std::string::npos);
  EXPECT_NE(live.body.find("可進：大門"), std::string::npos);
  EXPECT_EQ(live.headers.at("cache-control"), "no-store");
  EXPECT_EQ(live.headers.at("referrer-policy"), "no-referrer");
  EXPECT_EQ(live.headers.at("x-robots-tag"), "noindex, nofollow");
  EXPECT_EQ(live.headers.at("content-security-policy"),
            "default-src 'none'; style-src 'unsafe-inline'; img-src data:");

  for (const std::string& dead : {token.substr(1), token + "0", std::string("0123456789ABCDEF0123456789ABCDEF")}) {
    const auto r = get("/q/" + dead);
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << dead;
    EXPECT_NE(r.body.find("這個連結已經不能用"), std::string::npos);
  }
  run("UPDATE app_settings SET value='off' WHERE key='module_members'");
  EXPECT_EQ(get("/q/" + token).status_line, "HTTP/1.1 404 Not Found");
}

TEST_F(MemberSharePage, TheThirtyFirstRequestOfAMinuteIsRefused) {
  // A minute of its own: the limiter is the process's, and other tests of this binary count in theirs.
  platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 12, 7, 0}); });
  for (int i = 0; i < 30; ++i) ASSERT_EQ(get("/q/" + token).status_line, "HTTP/1.1 200 OK") << i;
  // A forged tunnel header on the local port is no way past the limit: a proxy wrote it, and the
  // request is refused.
  EXPECT_EQ(get("/q/" + token, "cf-connecting-ip: 203.0.113.9\r\n").status_line, "HTTP/1.1 403 Forbidden");
  const auto limited = get("/q/" + token);
  EXPECT_EQ(limited.status_line, "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(limited.body.find("這個連結已經不能用"), std::string::npos);
}

}  // namespace
