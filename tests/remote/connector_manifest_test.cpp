#include "remote/connector_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_cloud.h"
#include "update/update.h"

namespace {

const std::string kDigest(64, 'a');

std::string manifest_with(const std::string& replace_key, const std::string& line) {
  const std::pair<std::string, std::string> fields[] = {
      {"format", "format=1"},
      {"product", "product=" + remote::connector_product()},
      {"version", "version=2024.6.1"},
      {"url", "url=https://downloads.example.com/cloudflared"},
      {"sha256", "sha256=" + kDigest},
      {"size", "size=1024"},
  };
  std::string text;
  for (const auto& [key, default_line] : fields) {
    const std::string& chosen = key == replace_key ? line : default_line;
    if (!chosen.empty()) text += chosen + "\n";
  }
  return text;
}

TEST(ConnectorManifest, ReadsTheFieldsIntoAnUpdateManifest) {
  // Carriage returns, blanks and an upper-case digest as a server on another system may send.
  std::string text = "comment line\r\nformat=1\r\nproduct= " + remote::connector_product() +
                     " \r\nversion=2024.6.1\r\nurl=https://d.example.com/c\r\nsha256=" + std::string(64, 'A') +
                     "\r\nsize=4096\r\nsize=1\r\n";
  auto m = remote::parse_connector_manifest(text);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->version, "2024.6.1");
  EXPECT_EQ(m->url, "https://d.example.com/c");
  EXPECT_EQ(m->sha256, std::string(64, 'a'));
  EXPECT_EQ(m->size, 4096u) << "the first line of a key counts";
  EXPECT_EQ(m->rollout, 100);
  EXPECT_EQ(m->notes, "");
  EXPECT_EQ(remote::connector_manifest_value(text, "version").value(), "2024.6.1");
}

TEST(ConnectorManifest, RefusesEachFaultWithItsOwnText) {
  struct Case {
    std::string key, line, text;
  };
  const Case cases[] = {
      {"size", "", "連線程式清單缺少 size"},
      {"format", "", "連線程式清單缺少 format"},
      {"format", "format=2", "連線程式清單格式不支援"},
      {"product", "product=cloudflared-other-amd64", "連線程式清單格式不支援"},
      {"version", "version=2024.6a", "連線程式版本格式錯誤"},
      {"version", "version=2024-6", "連線程式版本格式錯誤"},
      {"version", "version=", "連線程式版本格式錯誤"},
      {"version", "version=" + std::string(21, '1'), "連線程式版本格式錯誤"},
      {"url", "url=http://downloads.example.com/c", std::string(update::kBadUrlText)},
      {"sha256", "sha256=" + std::string(63, 'a'), "雜湊值格式錯誤"},
      {"sha256", "sha256=" + std::string(63, 'a') + "g", "雜湊值格式錯誤"},
      {"size", "size=12x", "檔案大小格式錯誤"},
      {"size", "size=+12", "檔案大小格式錯誤"},
      {"size", "size=0", "檔案大小超出允許範圍"},
      {"size", "size=268435457", "檔案大小超出允許範圍"},
  };
  for (const Case& c : cases) {
    auto m = remote::parse_connector_manifest(manifest_with(c.key, c.line));
    ASSERT_FALSE(m) << c.line;
    EXPECT_EQ(m.error().text, c.text) << c.line;
  }
  EXPECT_TRUE(remote::parse_connector_manifest(manifest_with("version", "version=" + std::string(20, '1'))));
  EXPECT_TRUE(remote::parse_connector_manifest(manifest_with("size", "size=268435456")));
  EXPECT_TRUE(remote::parse_connector_manifest(manifest_with("url", "url=http://127.0.0.1:8080/c")));
}

TEST(ConnectorManifest, SignatureOverTheDomainLineAndTheTextAsStored) {
  const std::string text = manifest_with("", "");
  const std::string good = testing_support::to_hex(
      testing_support::sign_with_development_key(std::string(remote::kConnectorDomainLine) + text));
  const auto keys = update::trusted_update_keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_TRUE(remote::verify_connector_signature(text, "  " + good + "\n", keys));

  const std::string update_sig =
      testing_support::to_hex(testing_support::sign_with_development_key(std::string(update::kUpdateDomainLine) + text));
  struct Case {
    std::string manifest, sig, text;
  };
  const Case cases[] = {
      {text, good.substr(1), "連線程式清單簽章格式錯誤"},
      {text, good.substr(0, 126), "連線程式清單簽章格式錯誤"},
      {text, "zz" + good.substr(2), "連線程式清單簽章格式錯誤"},
      {text + "\n", good, "連線程式清單簽章無效，已拒絕"},
      {text, update_sig, "連線程式清單簽章無效，已拒絕"},
  };
  for (const Case& c : cases) {
    auto v = remote::verify_connector_signature(c.manifest, c.sig, keys);
    ASSERT_FALSE(v) << c.sig;
    EXPECT_EQ(v.error().text, c.text);
  }
  // A key that is no key is passed over, not trusted.
  EXPECT_TRUE(remote::verify_connector_signature(text, good, {std::string("short"), keys.front()}));
  EXPECT_FALSE(remote::verify_connector_signature(text, good, {std::string(32, '\0')}));
}

}  // namespace
