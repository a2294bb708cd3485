/*
 * Exercises the cloud client against local fake servers: choosing the base address, sending a
 * request with or without the site token, and turning whatever comes back into a JSON object or
 * one of a few fixed texts. A request passes through address, token, body, redirects and TLS
 * checks, and the fakes record what arrived, so the tests can see what was sent and what was
 * withheld. Environment variables are set through scoped objects and hold for one case or block. A
 * business refusal is still an answer; only a lost connection or an unreadable reply is an error.
 */
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cloud/cloud_build.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CloudAnswer;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;
namespace json = base::json;

// The token sent is the site id, a full stop and the secret, so the default gives site-1.secret-1.
cloud::State site(std::string secret = "secret-1") {
  cloud::State s;
  s.site_id = "site-1";
  s.secret = std::move(secret);
  return s;
}

TEST(CloudBaseUrl, OnlyALoopbackHttpPortIsTakenFromTheEnvironment) {
  const std::string production(cloud::production_base_url());
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, production},
      {" \thttp://127.0.0.1:8787/ \n", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:8787//", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://127.0.0.1:8787/x", production},
      {"http://localhost:8787", production},
      {"https://127.0.0.1:8787", production},
      {"http://127.0.0.1:", production},
      {"http://127.0.0.1:/", production},
      {"http://127.0.0.1:87a7", production},
      {"http://127.0.0.1:8787?x", production},
      {"http://127.0.0.1:8787\xff", production},
      {"", production},
  };
  for (const auto& c : cases) {
    ScopedEnv env(cloud::kCloudUrlEnv, c.value);
    EXPECT_EQ(cloud::cloud_base_url(), c.expected) << c.value.value_or("(unset)");
    EXPECT_EQ(cloud::is_local_test_url(cloud::cloud_base_url()), c.expected != production);
  }
  EXPECT_TRUE(production.starts_with("https://"));
}

TEST(CloudRequest, PostCarriesTheExactSiteTokenAndACompactSortedBody) {
  // The secret contains a blank, signs that URL encoding would alter and a non-ASCII letter; the
  // header must carry them byte for byte.
  FakeCloud fake("site-1.a b+/=%é");
  const auto state = site("a b+/=%é");
  auto answer = cloud::cloud_post(fake.url(), "/api/v1/mail-code", &state,
                                  json::Object{{"email", "a@example.com"}, {"code", "012345"}, {"n", json::Object{}}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_TRUE(cloud::answer_ok(*answer));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v1/mail-code");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer site-1.a b+/=%é");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  // Expect: 100-continue would hold back the body until the server agreed to take it.
  EXPECT_FALSE(r.has_header("expect"));
  // The members were given with email first; the body has them in key order and without blanks.
  EXPECT_EQ(r.body, R"({"code":"012345","email":"a@example.com","n":{}})");
}

TEST(CloudRequest, WithoutAStateNoAuthorizationAndDeleteWithoutABody) {
  FakeCloud fake("");
  // A null state means no authorization header. The query stays part of the path, and an empty
  // object is still sent as a body of two bytes.
  auto answer = cloud::cloud_post(fake.url(), "/api/v1/x?y=1", nullptr, json::Object{});
  ASSERT_TRUE(answer);
  const auto state = site();
  // The port object is passed in and dropped, since DELETE goes out without a body or content
  // type.
  answer = cloud::cloud_request(fake.url(), "DELETE", "/api/v1/tunnel", &state, json::Object{{"port", 1}});
  ASSERT_TRUE(answer);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/x?y=1");
  EXPECT_FALSE(requests[0].has_header("authorization"));
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer site-1.secret-1");
  EXPECT_FALSE(requests[1].has_header("content-type"));
  EXPECT_EQ(requests[1].body, "");
  // Content-Length may be missing or 0; both mean an empty body.
  EXPECT_EQ(requests[1].headers.count("content-length") ? requests[1].headers.at("content-length") : "0", "0");
}

TEST(CloudRequest, HowAnswersRead) {
  // The padding alone fills the limit, so the text around it pushes the answer over.
  const std::string over = R"({"ok":true,"pad":")" + std::string(cloud::kMaxAnswerBytes, 'x') + R"("})";
  std::string at_limit = R"({"ok":true,"pad":""})";
  // Inserts before the closing quote and brace, as many bytes as are lacking, so the text stays
  // valid JSON of exactly the largest size accepted.
  at_limit.insert(at_limit.size() - 2, std::string(cloud::kMaxAnswerBytes - at_limit.size(), 'x'));
  ASSERT_EQ(at_limit.size(), cloud::kMaxAnswerBytes);
  struct Case {
    const char* what;
    CloudAnswer answer;
    std::optional<std::string> failure;  // none: an answer
    bool ok = false;
    std::string msg;  // json_msg_or with the fallback
  };
  const std::string fallback(cloud::kCloudRefusedText);
  // The HTTP status does not decide: a JSON object with status 500 is read like one with 200. Only
  // the boolean true counts as ok, so the text "true" and the number 1 do not, and a msg that is
  // missing, empty or not a text gives way to the fallback.
  const Case cases[] = {
      {"success", {200, R"({"ok":true,"msg":"已寄出"})"}, std::nullopt, true, "已寄出"},
      {"refusal with status 500", {500, R"({"ok":false,"msg":"額度已滿"})"}, std::nullopt, false, "額度已滿"},
      {"refusal with status 400, empty msg", {400, R"({"ok":false,"msg":""})"}, std::nullopt, false, fallback},
      {"refusal without msg", {200, R"({"ok":false})"}, std::nullopt, false, fallback},
      {"msg not a text", {200, R"({"ok":false,"msg":7})"}, std::nullopt, false, fallback},
      {"ok as a text", {200, R"({"ok":"true","msg":"m"})"}, std::nullopt, false, "m"},
      {"ok as a number", {200, R"({"ok":1})"}, std::nullopt, false, fallback},
      {"no ok", {200, "{}"}, std::nullopt, false, fallback},
      {"at the size limit", {200, at_limit}, std::nullopt, true, fallback},
      {"over the size limit", {200, over}, std::string(cloud::kUnreadableAnswerText)},
      {"not UTF-8", {200, "{\"ok\":true,\"msg\":\"\xC3\x28\"}"}, std::string(cloud::kUnreadableAnswerText)},
      {"not JSON", {200, "<html>busy</html>"}, std::string(cloud::kUnknownAnswerText)},
      {"an array", {200, "[]"}, std::string(cloud::kUnknownAnswerText)},
      {"null", {200, "null"}, std::string(cloud::kUnknownAnswerText)},
      {"a text", {200, "\"ok\""}, std::string(cloud::kUnknownAnswerText)},
      {"empty", {200, ""}, std::string(cloud::kUnknownAnswerText)},
      {"closed without an answer", {200, "", "", false, true}, std::string(cloud::kNoConnectionText)},
  };
  FakeCloud fake;
  const auto state = site();
  for (const auto& c : cases) {
    fake.script(c.answer);
    auto answer = cloud::cloud_post(fake.url(), "/api/v1/feedback", &state, json::Object{});
    if (c.failure) {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().text, *c.failure) << c.what;
      // A failed result has no value for the checks below to read.
      continue;
    }
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().text;
    EXPECT_EQ(cloud::answer_ok(*answer), c.ok) << c.what;
    EXPECT_EQ(cloud::json_msg_or(*answer, fallback), c.msg) << c.what;
  }

  // Nothing listens on this port, and the text is the same as for a connection closed without an
  // answer.
  auto refused = cloud::cloud_post("http://127.0.0.1:" + std::to_string(FakeCloud::refused_port()), "/api/v1/x",
                                   &state, json::Object{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, cloud::kNoConnectionText);
}

TEST(CloudRequest, AStallingServiceEndsAtTheTimeLimit) {
  FakeCloud fake;
  fake.set_default(CloudAnswer{.stall = true});
  const auto state = site();
  const auto start = std::chrono::steady_clock::now();
  auto answer = cloud::cloud_post(fake.url(), "/api/v1/heartbeat", &state, json::Object{});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, cloud::kNoConnectionText);
  // The lower bound shows that the call waited for the limit and did not fail early, with 200 ms
  // allowed for timer differences; the upper one leaves room for a slow test machine.
  EXPECT_GE(took, cloud::kCloudTimeLimit - std::chrono::milliseconds(200));
  EXPECT_LT(took, cloud::kCloudTimeLimit + std::chrono::seconds(5));
}

TEST(CloudRequest, RedirectsAreFollowedWithoutTheSiteToken) {
  FakeCloud target("");
  FakeCloud first;
  // 307 keeps the method and the body, so the second server must receive the same POST, without
  // the token.
  first.script(CloudAnswer{307, "{}", "Location: " + target.url() + "/api/v1/moved\r\n"});
  const auto state = site();
  auto answer = cloud::cloud_post(first.url(), "/api/v1/mail-code", &state, json::Object{{"a", 1}});
  ASSERT_TRUE(answer) << answer.error().text;
  ASSERT_EQ(target.requests().size(), 1u);
  const auto moved = target.requests()[0];
  EXPECT_EQ(moved.method, "POST");
  EXPECT_EQ(moved.path, "/api/v1/moved");
  EXPECT_EQ(moved.body, R"({"a":1})");
  EXPECT_FALSE(moved.has_header("authorization"));

  // The same host and port too: the token goes to the first address only.
  FakeCloud loop("");
  // 302 after a POST is followed with a GET, and the relative address leads back to the same
  // server.
  loop.script(CloudAnswer{302, "{}", "Location: /api/v1/again\r\n"});
  answer = cloud::cloud_post(loop.url(), "/api/v1/x", &state, json::Object{});
  ASSERT_TRUE(answer);
  ASSERT_EQ(loop.requests().size(), 2u);
  EXPECT_TRUE(loop.requests()[0].has_header("authorization"));
  EXPECT_FALSE(loop.requests()[1].has_header("authorization"));
  EXPECT_EQ(loop.requests()[1].method, "GET");

  FakeCloud endless("");
  endless.set_default(CloudAnswer{302, "{}", "Location: /api/v1/again\r\n"});
  answer = cloud::cloud_post(endless.url(), "/api/v1/x", &state, json::Object{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, cloud::kNoConnectionText);
  // The first request plus the permitted number of redirects; the next redirect ends the call with
  // the connection text.
  EXPECT_EQ(endless.requests().size(), static_cast<std::size_t>(1 + cloud::kMaxRedirects));
}

// Provides a private certificate authority and its root in a file. The order of the members
// matters: ca_file is built from dir, so dir must be declared before it.
class CloudTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test reads it.
    std::ofstream(ca_file) << authority.pem();
  }
  testing_support::TestAuthority authority;
  testing_support::TempDir dir;
  std::string ca_file = dir.file("test-ca.pem");
  // Used only as the value of the address variable, to make the client count as being under local
  // test; the requests go to other addresses.
  std::string local_url = "http://127.0.0.1:" + std::to_string(FakeCloud::refused_port());
};

TEST_F(CloudTls, TheChainAndTheHostNameAreChecked) {
  // Both certificates come from the same authority. The first names the address that is dialled
  // and the second another host, so the two fakes differ in the name check alone.
  FakeCloud good("site-1.secret-1", authority.issue("IP:127.0.0.1"));
  FakeCloud wrong_name("site-1.secret-1", authority.issue("DNS:cloud.other.test"));
  const auto state = site();
  {
    ScopedEnv url(cloud::kCloudUrlEnv, local_url);
    ScopedEnv ca(cloud::kTestCaEnv, ca_file);
    auto answer = cloud::cloud_post(good.url(), "/api/v1/heartbeat", &state, json::Object{});
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(good.requests().at(0).headers.at("authorization"), "Bearer site-1.secret-1");
    answer = cloud::cloud_post(wrong_name.url(), "/api/v1/heartbeat", &state, json::Object{});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, cloud::kNoConnectionText);
    // The call ended in the handshake, so no request and no token reached the server with the
    // wrong name.
    EXPECT_TRUE(wrong_name.requests().empty());
  }
  {
    ScopedEnv url(cloud::kCloudUrlEnv, local_url);
    ScopedEnv ca(cloud::kTestCaEnv, std::nullopt);
    EXPECT_FALSE(cloud::cloud_post(good.url(), "/api/v1/heartbeat", &state, json::Object{})) << "an unknown root";
  }
  {
    // The extra root counts only while the address variable points to a local test service.
    // Without that variable the same file is ignored and the certificate is unknown.
    ScopedEnv url(cloud::kCloudUrlEnv, std::nullopt);
    ScopedEnv ca(cloud::kTestCaEnv, ca_file);
    EXPECT_FALSE(cloud::cloud_post(good.url(), "/api/v1/heartbeat", &state, json::Object{}))
        << "the test root with the production service";
  }
  // Three calls went to this server and only the first got as far as a request.
  EXPECT_EQ(good.requests().size(), 1u);
}

TEST(JsonFields, TextMembersOnly) {
  const auto v = *json::parse(R"({"host":"門禁系統.example","n":3})");
  EXPECT_EQ(cloud::json_str_field(v, "host"), "門禁系統.example");
  EXPECT_EQ(cloud::json_str_field(v, "n"), "");
  EXPECT_EQ(cloud::json_str_field(v, "missing"), "");
  EXPECT_EQ(cloud::json_str_field(*json::parse("[1]"), "host"), "");
  // The maximum counts characters and not bytes: 2 keeps two Chinese characters, six bytes in
  // UTF-8, and never cuts one in half.
  EXPECT_EQ(cloud::json_str_field_max(v, "host", 2), "門禁");
  EXPECT_EQ(cloud::json_str_field_max(v, "host", 100), "門禁系統.example");
  EXPECT_EQ(cloud::json_str_field_max(v, "n", 2), "");
}

}  // namespace
