#include "cloud/mail_codes.h"

#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CloudAnswer;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

class MailCodes : public ::testing::Test {
 protected:
  void register_site() {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
};

TEST_F(MailCodes, WithoutACloudStateNothingIsSent) {
  auto login = cloud::send_login_mail_code(temp.path(), "a@example.com", "123456");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text, "尚未註冊雲端服務，請從內網登入");
  auto reset = cloud::send_reset_mail_code(temp.path(), "a@example.com", "123456");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text, "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。");
  EXPECT_FALSE(cloud::cloud_mailer(temp.path())->can_send());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(MailCodes, TheTwoBodiesAndTheirOutcomes) {
  register_site();
  EXPECT_TRUE(cloud::cloud_mailer(temp.path())->can_send());
  ASSERT_TRUE(cloud::send_login_mail_code(temp.path(), "a@example.com", "123456"));
  ASSERT_TRUE(cloud::send_reset_mail_code(temp.path(), "b@example.com", "654321"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/mail-code");
  EXPECT_EQ(requests[0].body, R"({"code":"123456","email":"a@example.com"})");
  EXPECT_EQ(requests[1].body, R"({"code":"654321","email":"b@example.com","purpose":"reset"})");

  struct Case {
    CloudAnswer answer;
    std::string login, reset;
  };
  const Case cases[] = {
      {{200, R"({"ok":false,"msg":"信箱拒收"})"}, "信箱拒收", "信箱拒收"},
      {{200, R"({"ok":"true"})"}, "外網登入驗證信無法寄出，請從內網登入或聯絡管理者", "重設密碼驗證信無法寄出，請找其他管理者重設密碼"},
      {{200, "[]"}, "雲端服務的回應無法辨識", "雲端服務的回應無法辨識"},
  };
  for (const auto& c : cases) {
    fake.script(c.answer);
    fake.script(c.answer);
    auto login = cloud::send_login_mail_code(temp.path(), "a@example.com", "123456");
    auto reset = cloud::send_reset_mail_code(temp.path(), "a@example.com", "123456");
    ASSERT_FALSE(login);
    ASSERT_FALSE(reset);
    EXPECT_EQ(login.error().text, c.login);
    EXPECT_EQ(reset.error().text, c.reset);
  }
}

}  // namespace
