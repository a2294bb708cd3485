#include "attendance/notify/webhook_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "db/settings.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

using attendance::validate_webhook_url;
using testing_support::CloudAnswer;
using testing_support::FakeCloud;

TEST(WebhookUrl, TextRules) {
  const std::string long_tail(500 - std::string("https://example.com/").size(), 'a');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"   ", "尚未設定 Webhook URL"},
      {"https://example.com/" + long_tail + "a", "Webhook URL 不可超過 500 字元且不可包含空白或控制字元"},
      {"https://example.com/a b", "Webhook URL 不可超過 500 字元且不可包含空白或控制字元"},
      {"https://example.com/a\tb", "Webhook URL 不可超過 500 字元且不可包含空白或控制字元"},
      {"https://example.com/\x7f", "Webhook URL 不可超過 500 字元且不可包含空白或控制字元"},
      {"https://exa{mple.com/", "Webhook URL 格式無效"},
      {"https://[::1/", "Webhook URL 格式無效"},
      {"https://example.com:99999/", "Webhook URL 格式無效"},
      {"https://example.com/%zz", "Webhook URL 格式無效"},
      {"ftp://example.com/", "Webhook URL 需以 http:// 或 https:// 開頭"},
      {"example.com:8080", "Webhook URL 需以 http:// 或 https:// 開頭"},
      {"/hooks/1", "Webhook URL 需以 http:// 或 https:// 開頭"},
      {"https://", "Webhook URL 缺少主機名稱"},
      {"https:/example.com", "Webhook URL 缺少主機名稱"},
      {"https://user:pass@example.com/", "Webhook URL 不可包含帳號密碼欄位"},
      {"https://.../", "Webhook URL 缺少主機名稱"},
      {"http://LOCALHOST./x", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://localhost:8080/", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://printer.local/", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://metadata.google.internal/", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://a.localhost/", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://instance-data/", "Webhook URL 不可指向本機或內部網域名稱"},
      {"http://127.0.0.1/", "Webhook URL 不可指向本機、私有或保留 IP 位址"},
      {"http://10.0.0.5/", "Webhook URL 不可指向本機、私有或保留 IP 位址"},
      {"http://169.254.169.254/latest", "Webhook URL 不可指向本機、私有或保留 IP 位址"},
      {"http://[::1]:8080/", "Webhook URL 不可指向本機、私有或保留 IP 位址"},
      {"http://2130706433/", "Webhook URL 主機名稱不可為非標準數字 IP 格式"},
      {"http://0x7f.1/", "Webhook URL 主機名稱不可為非標準數字 IP 格式"},
      {"http://010.0.0.1/", "Webhook URL 主機名稱不可為非標準數字 IP 格式"},
  };
  for (const auto& [url, text] : refused) {
    auto r = validate_webhook_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text, text) << url;
  }
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"  HTTPS://Hooks.Example.COM/T/x?y=1  ", "HTTPS://Hooks.Example.COM/T/x?y=1"},
      {"https://example.com/" + long_tail, "https://example.com/" + long_tail},
      {"http://8.8.8.8/hook", "http://8.8.8.8/hook"},
      {"https://1e100.net/x", "https://1e100.net/x"},
      {"https://[2001:4860::8888]:8443/x", "https://[2001:4860::8888]:8443/x"},
  };
  for (const auto& [url, stored] : accepted) {
    auto r = validate_webhook_url(url);
    ASSERT_TRUE(r) << url << ": " << r.error().text;
    EXPECT_EQ(*r, stored);
  }
}

// A receiver on 127.0.0.1, admitted by a rule that lets loopback through and blocks the rest as
// the program does.
attendance::WebhookClient admitting_client() {
  attendance::WebhookClient client;
  client.resolver.blocked = [](const base::IpAddress& ip) {
    return !base::is_loopback(ip) && attendance::is_blocked_address(ip);
  };
  return client;
}

TEST(WebhookDelivery, StatusOutcomes) {
  FakeCloud receiver("");
  FakeCloud elsewhere("");
  const auto client = admitting_client();

  receiver.script(CloudAnswer{.status = 204, .body = ""});
  auto ok = attendance::send_attendance_webhook(receiver.url() + "/hook", R"({"a":1})", client);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, 204);
  const auto first = receiver.requests().at(0);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/hook");
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.body, R"({"a":1})");

  receiver.script(CloudAnswer{.status = 302, .extra_headers = "Location: " + elsewhere.url() + "/\r\n"});
  auto moved = attendance::send_attendance_webhook(receiver.url(), "{}", client);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "Webhook 不可使用 HTTP 重導向（HTTP 302）");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect is not followed";

  receiver.script(CloudAnswer{.status = 500});
  auto failed = attendance::send_attendance_webhook(receiver.url(), "{}", client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Webhook 發送失敗：http status: 500");

  auto refused = attendance::send_attendance_webhook(
      "http://127.0.0.1:" + std::to_string(FakeCloud::refused_port()) + "/", "{}", client);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Webhook 發送失敗：")) << refused.error().text;
}

TEST(WebhookDelivery, SilenceEndsAfterTheTimeLimit) {
  FakeCloud receiver("");
  receiver.set_default(CloudAnswer{.stall = true});
  const auto started = std::chrono::steady_clock::now();
  auto r = attendance::send_attendance_webhook(receiver.url(), "{}", admitting_client());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Webhook 發送失敗：")) << r.error().text;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(WebhookDelivery, TlsWithTheReceiversAuthority) {
  testing_support::TestAuthority authority;
  testing_support::TempDir dir;
  const std::string ca_file = dir.file("ca.pem");
  std::ofstream(ca_file) << authority.pem();
  FakeCloud receiver("", authority.issue("IP:127.0.0.1"));
  receiver.script(CloudAnswer{.status = 200});

  auto client = admitting_client();
  auto unknown_root = attendance::send_attendance_webhook(receiver.url() + "/t", "{}", client);
  EXPECT_FALSE(unknown_root) << "certificates are checked";
  client.ca_file = ca_file;
  auto ok = attendance::send_attendance_webhook(receiver.url() + "/t", "{}", client);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, 200);
  EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST(WebhookDelivery, TheRealRuleNeverConnectsToThisMachine) {
  FakeCloud receiver("");
  auto literal = attendance::send_attendance_webhook(receiver.url(), "{}");
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().text, "Webhook URL 不可指向本機、私有或保留 IP 位址");

  // A public-looking name whose lookup gives this machine.
  attendance::WebhookClient client;
  client.resolver.lookup = [](const std::string&, std::uint16_t)
      -> base::Outcome<std::vector<base::IpAddress>> { return std::vector{*base::parse_ip("127.0.0.1")}; };
  auto named = attendance::send_attendance_webhook(
      "http://hooks.example.com:" + std::to_string(receiver.port()) + "/", "{}", client);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text, "Webhook 發送失敗：Webhook 目標位址不允許（127.0.0.1）");

  EXPECT_TRUE(receiver.requests().empty());
}

TEST(WebhookDelivery, TheClientConnectsOnlyWhereTheResolverSaid) {
  FakeCloud receiver("");
  receiver.script(CloudAnswer{.status = 204, .body = ""});
  auto client = admitting_client();
  client.resolver.lookup = [](const std::string&, std::uint16_t)
      -> base::Outcome<std::vector<base::IpAddress>> { return std::vector{*base::parse_ip("127.0.0.1")}; };
  const std::string host = "hooks.example.com:" + std::to_string(receiver.port());
  auto sent = attendance::send_attendance_webhook("http://" + host + "/x", "{}", client);
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(receiver.requests().at(0).headers.at("host"), host) << "no second lookup of the name";
}

TEST(WebhookDelivery, SaveStoresTheAcceptedUrlOrNothing) {
  testing_support::TempDb tmp;
  auto db = schema::open_db(tmp.path());
  ASSERT_TRUE(db);
  auto read = [&](std::string_view key) { return db::read_app_setting(*db, key).value().value_or("<none>"); };

  ASSERT_TRUE(attendance::save_notify_settings(*db, "  https://Hooks.Example.com/x ", true, false, true));
  EXPECT_EQ(read(attendance::kNotifyWebhookUrlKey), "https://Hooks.Example.com/x");
  EXPECT_EQ(read(attendance::kNotifyOnSubmitKey), "1");
  EXPECT_EQ(read(attendance::kNotifyOnReviewKey), "0");
  EXPECT_EQ(read(attendance::kNotifyDailyDigestKey), "1");

  auto refused = attendance::save_notify_settings(*db, "http://10.0.0.1/", false, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(read(attendance::kNotifyOnSubmitKey), "1") << "a refusal writes nothing";

  ASSERT_TRUE(attendance::save_notify_settings(*db, "   ", false, true, false));
  EXPECT_EQ(read(attendance::kNotifyWebhookUrlKey), "");
}

}  // namespace
