// Answers behind the real router to a browser that takes gzip and to one that does not: the
// console page and a large JSON answer come compressed only when asked, decompress to exactly
// what the other client gets, and that client's answer is byte for byte the uncompressed one.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "console/console_page.h"
#include "http/answers.h"
#include "http/encoding.h"
#include "router/router_fixture.h"
#include "support/gunzip.h"

namespace {

using testing_support::gunzip;

TEST(AcceptEncoding, TakesGzipOnlyWhenItIsListedWithAWeight) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br, zstd", true}, {"GZIP", true},        {"deflate, x-gzip", true}, {"gzip;q=0.5", true},
      {" br ; q=1 , gzip ; q=0.001", true}, {"", false},         {"identity", false},       {"deflate, br", false},
      {"gzip;q=0", false},               {"gzip; q=0.000", false}, {"*", false},          {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::accepts_gzip(c.header), c.gzip) << c.header;
}

class CompressedAnswers : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    cookie = "Cookie: " + set_up_first_admin().cookie + "\r\n";
  }
  std::string cookie;
};

TEST_F(CompressedAnswers, TheConsolePageGoesCompressedOnlyToABrowserThatAsks) {
  const std::string& page = console::console_page();
  const auto plain = get("/", cookie);
  ASSERT_EQ(plain.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(plain.head, http::response_head(http::kStatusOk, http::kContentHtml, page.size(), {}));
  EXPECT_EQ(plain.body, page);

  for (const char* asks : {"gzip, deflate, br, zstd", "GZIP"}) {
    const auto packed = get("/", cookie + "Accept-Encoding: " + asks + "\r\n");
    ASSERT_EQ(packed.status_line, "HTTP/1.1 200 OK") << asks;
    EXPECT_EQ(packed.head,
              http::response_head(http::kStatusOk, http::kContentHtml, packed.body.size(),
                                  console::start_preload_lines({.branch_pairing = true, .catalogue = true}) +
                                      std::string(http::kGzipHeaderLines)))
        << asks;
    EXPECT_LT(packed.body.size(), page.size() / 3) << asks;
    EXPECT_EQ(gunzip(packed.body), page) << asks;
  }
  for (const char* declines : {"identity", "gzip;q=0", "br"})
    EXPECT_EQ(get("/", cookie + "Accept-Encoding: " + declines + "\r\n").raw, plain.raw) << declines;
}

TEST_F(CompressedAnswers, AJsonAnswerOfSomeKiBGoesCompressedAndASmallOneAsItIs) {
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(u) AS (SELECT 1 UNION ALL SELECT u+1 FROM n WHERE u<300) "
                       "INSERT INTO users(user_no,name,employment_status) SELECT u,'人員'||u,'active' FROM n"));
  const std::string gzip = "Accept-Encoding: gzip\r\n";
  const auto plain = get("/api/users", cookie);
  ASSERT_EQ(plain.status_line, "HTTP/1.1 200 OK") << plain.body;
  ASSERT_GE(plain.body.size(), http::kCompressFrom);
  EXPECT_FALSE(plain.headers.contains("content-encoding"));
  EXPECT_FALSE(plain.headers.contains("vary"));
  const auto packed = get("/api/users", cookie + gzip);
  EXPECT_EQ(packed.headers.at("content-encoding"), "gzip");
  EXPECT_EQ(packed.headers.at("vary"), "Accept-Encoding");
  EXPECT_EQ(packed.headers.at("content-length"), std::to_string(packed.body.size()));
  EXPECT_EQ(gunzip(packed.body), plain.body);

  const auto small_plain = get("/api/auth/me", cookie);
  const auto small = get("/api/auth/me", cookie + gzip);
  ASSERT_LT(small.body.size(), http::kCompressFrom);
  EXPECT_FALSE(small.headers.contains("content-encoding"));
  EXPECT_EQ(small.head, small_plain.head);
}

// The browser is told to ask for the start sequence's first reads while the page arrives: the
// sign-in record always, the branch pairing and the catalogue only for an account whose start reads
// them, and nothing more for an account that may read nothing else yet.
TEST_F(CompressedAnswers, TheCompressedPageAsksEarlyForTheReadsTheStartMakes) {
  auto login = [&](const std::string& name) {
    const auto r = post("/api/auth/login", "username=" + name + "&password=viewer-password-1");
    const auto it = r.headers.find("set-cookie");
    return it == r.headers.end() ? std::string() : "Cookie: " + it->second.substr(0, it->second.find(';')) + "\r\n";
  };
  auto links = [&](const std::string& who) {
    const std::string head = get("/", who + "Accept-Encoding: gzip\r\n").head;
    std::string out;
    for (std::size_t at = head.find("\r\nLink: "); at != std::string::npos; at = head.find("\r\nLink: ", at + 2))
      out += head.substr(at + 8, head.find("\r\n", at + 2) - at - 8) + "\n";
    return out;
  };
  const std::string me = "</api/auth/me>; rel=preload; as=fetch; crossorigin\n";
  const std::string pairing = "</api/branch-host>; rel=preload; as=fetch; crossorigin\n";
  const std::string catalogue = "</api/access>; rel=preload; as=fetch; crossorigin\n";
  EXPECT_EQ(links(cookie), me + pairing + catalogue);
  EXPECT_EQ(links(""), "");  // signed out: the login page

  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db) << db.error().display();
  const std::string csrf = base::json::parse(get("/api/auth/me", cookie).body)->find("csrf")->text;
  struct Case {
    const char* name;
    const char* permission;  // held through a group of its own, or none
    bool must_change;
    std::string expected;
  } cases[] = {
      {"people1", "people", false, me + catalogue},
      {"viewer1", "", false, me},
      {"pending1", "people", true, me},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = post("/api/auth/account/save",
                           std::string("username=") + c.name + "&password=viewer-password-1&role=viewer&enabled=1&email=" +
                               c.name + "%40example.com",
                           cookie + "X-CSRF-Token: " + csrf + "\r\n");
    ASSERT_EQ(made.body, R"({"ok":true,"msg":"帳號已建立"})");
    const std::string name = c.name;
    ASSERT_TRUE(db->run("UPDATE auth_accounts SET must_change_password=?1 WHERE username=?2", c.must_change ? 1 : 0, name));
    if (*c.permission) {
      ASSERT_TRUE(db->run("INSERT INTO auth_groups(name) VALUES(?1)", name));
      ASSERT_TRUE(db->run("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,?2 FROM auth_groups WHERE name=?1",
                          name, std::string(c.permission)));
      ASSERT_TRUE(db->run("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a,"
                          "auth_groups g WHERE a.username=?1 AND g.name=?1",
                          name));
    }
    const std::string who = login(c.name);
    ASSERT_FALSE(who.empty());
    EXPECT_EQ(links(who), c.expected);
  }
}

}  // namespace
