// The branch host's two connections to an https head office: the certificate is checked against
// the trusted authorities (the test one only while a local test service is in force).
#include <gtest/gtest.h>

#include <fstream>

#include "api/branch_host_routes.h"
#include "cloud/cloud_client.h"
#include "remote/branch_host.h"
#include "remote/branch_host_link.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

using testing_support::CloudAnswer;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

class BranchHostTls : public ::testing::Test {
 protected:
  BranchHostTls() {
    std::ofstream(ca_file, std::ios::binary) << authority.pem();
  }
  void TearDown() override { remote::link_wake_flag().store(false); }
  std::string base() const { return "https://localhost:" + std::to_string(hq.port()); }

  testing_support::TempDb temp;
  testing_support::TestAuthority authority;
  std::string ca_file = temp.dir().file("ca.pem");
  FakeCloud hq{"", authority.issue("DNS:localhost")};
  FakeCloud cloud;  // a local test service, under which the test authority is trusted
};

TEST_F(BranchHostTls, PairsAndLinksOnlyWithATrustedCertificate) {
  hq.set_handler([](const testing_support::CloudRequest& r) -> std::optional<CloudAnswer> {
    if (r.path == "/branch/v1/pair")
      return CloudAnswer{.body = R"({"ok":true,"proto":1,"token":")" + std::string(64, 't') + R"(","branch_id":2,"name":"n"})"};
    return CloudAnswer{.status = 401, .body = R"({"ok":false})"};
  });
  ScopedEnv cloud_url(cloud::kCloudUrlEnv, cloud.url());
  testing_support::ApiCaller api(temp.path());
  {
    ScopedEnv no_ca(cloud::kTestCaEnv, std::nullopt);
    auto r = api.post(api::pair_branch_host, "/api/branch-host/pair", "text=" + testing_support::form_encode(base() + "/ABCD-EFGH"));
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_NE(r.body.find("連不上總公司（localhost:"), std::string::npos) << r.body;
  }
  ScopedEnv ca(cloud::kTestCaEnv, ca_file);
  auto r = api.post(api::pair_branch_host, "/api/branch-host/pair", "text=" + testing_support::form_encode(base() + "/ABCD-EFGH"));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const auto state = remote::load_host_state(temp.path()).value();
  EXPECT_EQ(state.hq, base());

  // The upgrade over TLS reaches the head office, which refuses this token.
  auto end = remote::run_branch_host_link(state, temp.path());
  ASSERT_TRUE(std::holds_alternative<remote::LinkRefused>(end));
  EXPECT_NE(std::get<remote::LinkRefused>(end).message.find("總公司不接受這台"), std::string::npos);
  const auto asked = hq.requests().back();
  EXPECT_EQ(asked.path, "/branch/v1/link");
  EXPECT_EQ(asked.headers.at("authorization"), "Bearer " + state.token);
  EXPECT_EQ(asked.headers.at("sec-websocket-version"), "13");

  ScopedEnv untrusted(cloud::kTestCaEnv, std::nullopt);
  end = remote::run_branch_host_link(state, temp.path());
  ASSERT_TRUE(std::holds_alternative<remote::LinkRetry>(end));
  EXPECT_EQ(std::get<remote::LinkRetry>(end).message, "連線中斷");
}

}  // namespace
