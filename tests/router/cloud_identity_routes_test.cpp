/*
 * Drives account setup, password reset and the health answer through the real router with a fake
 * cloud service behind it, then checks the replies, the requests the cloud received and the rows
 * left in the database. The fixture points the cloud URL at the fake and the machine id at a file
 * of its own before the server starts. A reset test first creates the admin, then saves cloud
 * state if the site is to count as registered. The derived fixtures change only the environment,
 * which decides the machine id behind the hardware code.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "auth/mailer.h"
#include "base/json.h"
#include "cloud/cloud_client.h"
#include "cloud/mail_codes.h"
#include "cloud/site_identity.h"
#include "platform/machine_id.h"
#include "router_fixture.h"
#include "schema/open.h"
#include "support/fake_cloud.h"

namespace {

using testing_support::CloudAnswer;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

constexpr const char* kPassword = "correct-horse-battery";

class CloudIdentityRoutes : public router_test::RouterServer {
 protected:
  // The machine id file and the mailer are in place before start(), so the first request already
  // finds them.
  void SetUp() override {
    RouterServer::SetUp();
    platform::use_machine_id_file_for_tests(machine_file);
    std::ofstream(machine_file) << "machine-of-the-site\n";
    auth::set_mailer(cloud::cloud_mailer(temp.path()));
    start();
  }
  // The mailer and the machine id file are set through free functions, not held by the fixture, so
  // they would carry over into the next test if they were not reset here.
  void TearDown() override {
    RouterServer::TearDown();
    auth::set_mailer(nullptr);
    platform::use_machine_id_file_for_tests(std::nullopt);
  }
  // Saves the state directly without calling the cloud, so fake.requests() counts mail requests
  // alone. It may be called while the server runs.
  void register_site(const cloud::RemoteLoginPolicy& policy = {}) {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    s.remote_login = policy;
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  void create_admin() {
    const auto r = post("/api/auth/setup", "purpose=standalone&terms=2026-11-13&username=admin&password=" +
                                               std::string(kPassword) + "&email=admin%40example.com");
    ASSERT_EQ(r.status_line, "HTTP/1.1 200 OK") << r.body;
  }
  // A query that yields no value gives -1, which cannot pass for an expected count of zero.
  std::int64_t count(const std::string& sql) {
    auto db = schema::open_db(temp.path());
    return db->query_int(sql)->value_or(-1);
  }
  base::json::Value health() { return *base::json::parse(get("/api/health").body); }

  // Declaration order matters: the file path needs the directory and the URL needs the fake.
  // Members are built before SetUp, so the environment is settled before the server starts.
  testing_support::TempDir files;
  std::string machine_file = files.file("machine-id");
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  ScopedEnv machine{cloud::kTestMachineEnv, std::nullopt};
};

TEST_F(CloudIdentityRoutes, ResetStartMailsTheCodeThroughTheCloudService) {
  create_admin();
  register_site();
  const auto started = post("/api/auth/reset/start", "username=admin");
  ASSERT_EQ(started.status_line, "HTTP/1.1 200 OK") << started.body;
  // The reply carries the token and the mail carries the code; finishing the reset takes both, so
  // the test reads the code from the request the fake received.
  const std::string token = base::json::parse(started.body)->find("token")->text;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/mail-code");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer site-1.secret-1");
  const auto body = *base::json::parse(requests[0].body);
  // Exactly three fields: anything more sent to the cloud about the account fails here.
  ASSERT_EQ(body.object.size(), 3u);
  EXPECT_EQ(body.find("email")->text, "admin@example.com");
  EXPECT_EQ(body.find("purpose")->text, "reset");
  const std::string code = body.find("code")->text;
  ASSERT_EQ(code.size(), 6u);

  const auto done = post("/api/auth/reset/finish", "token=" + token + "&code=" + code + "&password=brand-new-password-3");
  EXPECT_EQ(done.body, R"({"msg":"密碼已重設，請用新密碼登入。","ok":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='password_reset' AND outcome='code_sent'"), 1);
}

// The fake is reachable in this test too, so the refusal comes from the absent cloud state and not
// from a failed connection.
TEST_F(CloudIdentityRoutes, WithoutCloudStateTheResetSendsNothing) {
  create_admin();
  const auto refused = post("/api/auth/reset/start", "username=admin");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.body, R"({"msg":"這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。","ok":false})");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudIdentityRoutes, ARefusedMailDeletesTheChallenge) {
  create_admin();
  register_site();
  struct Case {
    CloudAnswer answer;
    std::string msg;
  };
  // The cloud's own msg is passed on to the user; a 200 with ok false and no msg gets the reset's
  // general text; the last answer ends as a connection failure.
  const Case cases[] = {
      {{500, R"({"ok":false,"msg":"寄信額度已用完"})"}, "寄信額度已用完"},
      {{200, R"({"ok":false})"}, "重設密碼驗證信無法寄出，請找其他管理者重設密碼"},
      {{200, "", "", false, true}, "無法連線雲端服務，請確認這台電腦可以上網"},
  };
  for (const auto& c : cases) {
    fake.script(c.answer);
    const auto r = post("/api/auth/reset/start", "username=admin");
    EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(r.body, R"({"msg":")" + c.msg + R"(","ok":false})");
  }
  // The fake counts the third request too, although the client reports that it could not connect.
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_reset_challenges"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='password_reset' AND outcome='mail_failed'"), 3);
}

TEST_F(CloudIdentityRoutes, TheResetFollowsThePolicyTheCloudPushed) {
  create_admin();
  // With 2 and 7 as the last two values, two starts succeed and the third is refused for 7
  // minutes. The refusal comes before any mail, so the fake still holds two requests.
  register_site(cloud::RemoteLoginPolicy{10, 5, 30, 2, 7});
  EXPECT_EQ(post("/api/auth/reset/start", "username=admin").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(post("/api/auth/reset/start", "username=admin").status_line, "HTTP/1.1 200 OK");
  const auto blocked = post("/api/auth/reset/start", "username=admin");
  EXPECT_EQ(blocked.status_line, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(blocked.body, R"({"msg":"嘗試次數過多，請於 7 分鐘後再試","ok":false})");
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(CloudIdentityRoutes, HealthShowsTheHardwareCodeAndWhetherResetIsPossible) {
  // The file ends in a newline but the expected code is computed without it, so the newline must
  // not affect the hash.
  const std::string site_code = cloud::short_hardware_code(cloud::hardware_hash("machine-of-the-site"));
  auto h = health();
  EXPECT_EQ(h.find("hw_code")->text, site_code);
  EXPECT_FALSE(h.find("reset")->boolean);

  // No account exists here and the server keeps running, so the flag follows the saved cloud state
  // alone and is worked out anew for the request.
  register_site();
  h = health();
  EXPECT_TRUE(h.find("reset")->boolean);
  const std::string& code = h.find("hw_code")->text;
  ASSERT_EQ(code.size(), 9u);
  // Index 4 is a dash and the other eight are digits or capital A to F: "12AB-34CD" would pass,
  // "12ab-34cd" would not.
  for (std::size_t i = 0; i < code.size(); ++i)
    EXPECT_TRUE(i == 4 ? code[i] == '-' : std::isxdigit(static_cast<unsigned char>(code[i])) && !std::islower(code[i]))
        << code;

  // With the file gone the code turns empty at once, so an earlier value is not kept.
  std::filesystem::remove(machine_file);
  EXPECT_EQ(health().find("hw_code")->text, "");
  EXPECT_TRUE(fake.requests().empty());
}

// Environment variables are set before the server starts, never while its threads run.
class WithTestMachine : public CloudIdentityRoutes {
 protected:
  // Built after the base's member for the same variable, so this value replaces the cleared one.
  ScopedEnv bench{cloud::kTestMachineEnv, "bench-7"};
};

class WithTestMachineAndProductionUrl : public WithTestMachine {
 protected:
  // Removes the fake's URL that the base has just set.
  ScopedEnv production{cloud::kCloudUrlEnv, std::nullopt};
};

TEST_F(WithTestMachine, TheTestMachineStandsInWithTheLocalServiceUrl) {
  EXPECT_EQ(health().find("hw_code")->text, cloud::short_hardware_code(cloud::hardware_hash("bench-7")));
}

// The test machine variable is still set here; only the missing URL override makes the code come
// from the file again.
TEST_F(WithTestMachineAndProductionUrl, TheTestMachineIsIgnoredWithTheProductionUrl) {
  EXPECT_EQ(health().find("hw_code")->text, cloud::short_hardware_code(cloud::hardware_hash("machine-of-the-site")));
}

}  // namespace
