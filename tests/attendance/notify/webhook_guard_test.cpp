#include "attendance/notify/webhook_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using attendance::is_blocked_address;

base::IpAddress ip(const std::string& text) {
  auto parsed = base::parse_ip(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(base::IpAddress{});
}

TEST(WebhookGuard, AddressTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.1.2.3", true},          {"127.0.0.1", true},        {"172.31.255.255", true},
      {"192.168.0.1", true},       {"169.254.1.1", true},      {"100.64.0.1", true},
      {"198.19.0.1", true},        {"192.0.0.8", true},        {"224.0.0.1", true},
      {"240.0.0.1", true},         {"255.255.255.255", true},  {"0.1.2.3", true},
      {"203.0.113.9", true},       {"198.51.100.1", true},     {"192.0.2.1", true},
      {"172.32.0.1", false},       {"172.15.0.1", false},      {"100.128.0.1", false},
      {"198.20.0.1", false},       {"192.0.1.1", false},       {"192.88.99.1", false},
      {"8.8.8.8", false},          {"::ffff:10.0.0.1", true},  {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},   {"::1", true},              {"::", true},
      {"::10.0.0.1", true},        {"::8.8.8.8", false},       {"64:ff9b::a00:1", true},
      {"64:ff9b::808:808", false}, {"64:ff9b:1::1", true},     {"fd00::1", true},
      {"fc00::1", true},           {"fe80::1", true},          {"fec0::1", true},
      {"ff02::1", true},           {"2001:db8::1", true},      {"100::1", true},
      {"100:0:0:1::1", false},     {"2001:4860::8888", false}, {"2400:cb00::1", false},
  };
  for (const auto& [text, blocked] : cases) EXPECT_EQ(is_blocked_address(ip(text)), blocked) << text;
}

TEST(WebhookGuard, OnePrivateAddressRefusesTheName) {
  std::vector<std::string> asked;
  attendance::SafeWebhookResolver resolver;
  resolver.lookup = [&](const std::string& host, std::uint16_t)
      -> base::Outcome<std::vector<base::IpAddress>> {
    asked.push_back(host);
    if (host == "mixed.example") return std::vector{ip("8.8.8.8"), ip("192.168.1.5"), ip("10.0.0.1")};
    if (host == "public.example") return std::vector{ip("2400:cb00::1"), ip("8.8.4.4"), ip("8.8.8.8")};
    return base::refuse(base::RefusalKind::unavailable, "no such name");
  };

  auto mixed = resolver.resolve("mixed.example", 443);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().text, "Webhook 目標位址不允許（192.168.1.5）");

  auto pub = resolver.resolve("public.example", 443);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, (std::vector{ip("2400:cb00::1"), ip("8.8.4.4"), ip("8.8.8.8")})) << "same addresses, same order";

  auto missing = resolver.resolve("missing.example", 443);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no such name") << "a failed lookup passes unchanged";
  EXPECT_EQ(asked.size(), 3u);
}

}  // namespace
