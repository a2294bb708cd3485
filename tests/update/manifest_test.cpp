// The release description: line and key rules, each refusal in its checking order, the
// signature over the text as received, the stored copy, the installation id and the rollout gate.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <type_traits>

#include "crypto/random.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "update/update.h"
#include "update/update_settings.h"

namespace {

using testing_support::sign_with_development_key;
using testing_support::to_hex;

// Well formed as a digest, 64 hex digits, but tied to no file; these tests never download
// anything.
const std::string kDigest(64, 'a');

// The refusal text, or empty when the call succeeded.
template <class E>
std::string error_of(const E& outcome) {
  // Calls here fail either with a refusal carrying a text or with the text itself. The choice is
  // made at compile time, so the branch that does not fit the error type is not compiled.
  if (outcome) return std::string();
  if constexpr (std::is_same_v<typename E::error_type, base::Refusal>) return outcome.error().text;
  else return outcome.error();
}

// A valid manifest for this platform, each line replaceable (an empty text drops the line).
std::string manifest_text(const std::map<std::string, std::string>& changes = {}) {
  // The list fixes the order of the lines, and the names on the left serve only to find the line
  // to replace.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"format", "format=1"},
      {"product", "product=orvi-access"},
      {"platform", std::string("platform=") + platform::build_platform_name()},
      {"version", "version=0.3.0"},
      {"url", "url=https://dl.example.com/orvi.exe"},
      {"sha256", "sha256=" + kDigest},
      {"size", "size=1024"},
      {"notes", "notes=修正錯誤"},
  };
  std::string text;
  for (const auto& [key, line] : base) {
    auto changed = changes.find(key);
    const std::string& l = changed == changes.end() ? line : changed->second;
    if (!l.empty()) text += l + "\n";
  }
  // Keys outside the list, such as rollout, are added at the end. An empty text does not drop such
  // a line but adds a blank one, which leaves the key just as absent.
  for (const auto& [key, line] : changes)
    if (std::ranges::none_of(base, [&](const auto& b) { return b.first == key; })) text += line + "\n";
  return text;
}

// The domain line goes in front of the text before signing, so a signature over the bare text
// would not be accepted.
std::string sign(std::string_view text) {
  return to_hex(sign_with_development_key(std::string(update::kUpdateDomainLine) + std::string(text)));
}

TEST(UpdateManifest, LinesAndKeys) {
  // Each line tries one rule: a space before or after the key makes it another key, the first
  // exact match wins over a later one, and a value keeps every '=' after the first. Carriage
  // returns, tabs and the wide space U+3000 around a value are cut off.
  const std::string text = "format=1\r\n product=x\nproduct =y\nproduct=orvi-access\nproduct=other\n"
                           "url=https://h/p?a=1&b=2  \r\nnotes=\nsize=\t12\u3000\n";
  EXPECT_EQ(update::manifest_value(text, "format"), "1");
  EXPECT_EQ(update::manifest_value(text, "product"), "orvi-access");  // the spaced lines do not count
  EXPECT_EQ(update::manifest_value(text, "url"), "https://h/p?a=1&b=2");
  EXPECT_EQ(update::manifest_value(text, "notes"), "");
  // Keys are compared in full and by case, so neither another capital nor a mere beginning of the
  // key finds the line.
  EXPECT_EQ(update::manifest_value(text, "Format"), std::nullopt);
  EXPECT_EQ(update::manifest_value(text, "prod"), std::nullopt);
  EXPECT_EQ(update::manifest_value(text, "size"), "12");  // white space of any script around a value
  // The required form turns an absent key into a refusal that names it, while the plain form
  // returns nothing.
  EXPECT_EQ(update::manifest_required_value(text, "rollout").error().text, "版本資訊缺少 rollout");

  // A digest in capitals is accepted and stored in small letters, so later comparisons need only
  // one form. The 100 in the expected value is the share taken when no rollout line is given.
  auto parsed = update::parse_update_manifest(manifest_text({{"sha256", "sha256=" + std::string(64, 'F')}}));
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, (update::UpdateManifest{"0.3.0", "https://dl.example.com/orvi.exe", std::string(64, 'f'), 1024,
                                             100, "修正錯誤"}));
}

TEST(UpdateManifest, RefusalsInCheckingOrder) {
  struct Case {
    std::map<std::string, std::string> changes;
    std::string error;  // empty: accepted
  };
  const std::string other_platform = "版本資訊不是這個平台的（Windows／Linux／macOS 不能互換），已拒絕";
  const std::string bad_url = "更新網址必須是 https://（本機測試可用 http://127.0.0.1）";
  // Several values sit right at a limit: 4294967296 is 2^32, one more than a 32-bit version part
  // holds, 18446744073709551616 is 2^64, and 268435456 bytes is the largest size accepted. Plain
  // http is accepted only when the whole host name is the loopback, not when a longer name merely
  // begins with it.
  const Case cases[] = {
      // A missing format is named before anything else, even a wrong product.
      {{{"format", ""}, {"product", "product=x"}}, "版本資訊缺少 format"},
      {{{"format", "format=2"}}, "版本資訊格式不支援，請先更新到較新的版本"},
      {{{"product", "product=Orvi-Access"}}, "版本資訊不是這個產品的"},
      {{{"product", ""}}, "版本資訊缺少 product"},
      // Without a platform line the package is for the first platform, not this one.
      {{{"platform", ""}}, platform::build_platform_name() == std::string_view("windows-x64") ? "" : other_platform},
      {{{"platform", "platform=windows-arm64"}}, other_platform},
      {{{"version", ""}}, "版本資訊缺少 version"},
      {{{"version", "version=1.2"}}, "版本號格式錯誤"},
      {{{"version", "version=1.2.3.4"}}, "版本號格式錯誤"},
      {{{"version", "version=1.+2.3"}}, "版本號格式錯誤"},
      {{{"version", "version=1.2.4294967296"}}, "版本號格式錯誤"},
      {{{"version", "version=01.002.0003"}}, ""},
      {{{"url", ""}}, "版本資訊缺少 url"},
      {{{"url", "url=HTTPS://dl.example.com/x"}}, bad_url},
      {{{"url", "url=http://dl.example.com/x"}}, bad_url},
      {{{"url", "url=http://127.0.0.1.evil.com/x"}}, bad_url},
      {{{"url", "url=http://localhost.evil.com/x"}}, bad_url},
      {{{"url", "url=http://127.0.0.1:8080/x"}}, ""},
      {{{"url", "url=http://127.0.0.1/x"}}, ""},
      {{{"url", "url=http://localhost/x"}}, ""},
      {{{"url", "url=http://localhost:99/x"}}, ""},
      {{{"sha256", "sha256=" + std::string(63, 'a')}}, "雜湊值格式錯誤"},
      {{{"sha256", "sha256=" + std::string(65, 'a')}}, "雜湊值格式錯誤"},
      {{{"sha256", "sha256=" + std::string(63, 'a') + "g"}}, "雜湊值格式錯誤"},
      {{{"size", "size=abc"}}, "檔案大小格式錯誤"},
      {{{"size", "size=18446744073709551616"}}, "檔案大小格式錯誤"},
      {{{"size", "size=0"}}, "檔案大小超出允許範圍"},
      {{{"size", "size=268435457"}}, "檔案大小超出允許範圍"},
      {{{"size", "size=268435456"}}, ""},
      {{{"size", "size=1"}}, ""},
      {{{"rollout", "rollout=101"}}, "推送比例超出範圍"},
      {{{"rollout", "rollout=255"}}, "推送比例超出範圍"},
      // A url refusal comes before a digest refusal.
      {{{"url", "url=ftp://x"}, {"sha256", "sha256=z"}}, bad_url},
  };
  for (const Case& c : cases) {
    auto r = update::parse_update_manifest(manifest_text(c.changes));
    // An empty error means acceptance, so a table row needs no separate flag.
    if (c.error.empty())
      EXPECT_TRUE(r) << manifest_text(c.changes) << r.error().text;
    else
      EXPECT_EQ(error_of(r), c.error) << manifest_text(c.changes);
  }
}

// A share that cannot be used becomes 0, which offers the release to nobody, instead of refusing
// the manifest. Note the difference to the table above: 101 and 255 are refused, while 300 is read
// as 0. Only an absent line means 100.
TEST(UpdateManifest, RolloutValues) {
  const std::pair<std::string, int> cases[] = {
      {"", 100}, {"rollout=0", 0}, {"rollout=100", 100}, {"rollout=37", 37}, {"rollout=300", 0},
      {"rollout=abc", 0}, {"rollout=", 0}, {"rollout=-5", 0},
  };
  for (const auto& [line, share] : cases) {
    auto r = update::parse_update_manifest(manifest_text({{"rollout", line}}));
    ASSERT_TRUE(r) << line << r.error().text;
    EXPECT_EQ(r->rollout, share) << line;
  }
}

TEST(UpdateManifest, SignatureCoversTheTextAsReceived) {
  // The carriage returns are part of the signed text, so the checks below can show that nothing is
  // normalised before the signature is verified.
  const std::string text = "format=1\r\nproduct=orvi-access\r\n";
  const std::string sig = sign(text);
  const auto keys = update::trusted_update_keys();
  // The calls below use keys[0], so an empty list has to stop the test here.
  ASSERT_EQ(keys.size(), 1u);
  // White space around the stored signature is ignored, in contrast to white space in the text
  // itself.
  EXPECT_TRUE(update::verify_update_manifest(text, "  " + sig + "\n", keys));
  // A key that is no valid point is skipped, not fatal.
  EXPECT_TRUE(update::verify_update_manifest(text, sig, {std::string(32, '\0'), keys[0]}));

  // A signature is 128 hex digits: 126, 130 or a letter outside hex is a format error, while 128
  // zeros have the right form and fail only in the verification.
  const std::pair<std::string, std::string> refused[] = {
      {sig.substr(0, 126), "簽章格式錯誤"},
      {sig + "ab", "簽章格式錯誤"},
      {"zz" + sig.substr(2), "簽章格式錯誤"},
      {std::string(128, '0'), "版本資訊簽章無效，已拒絕"},
  };
  for (const auto& [s, error] : refused) EXPECT_EQ(error_of(update::verify_update_manifest(text, s, keys)), error);
  // One byte changed, or the carriage returns taken out: the signature no longer holds.
  EXPECT_EQ(error_of(update::verify_update_manifest("format=1\r\nproduct=orvi-accesS\r\n", sig, keys)),
            "版本資訊簽章無效，已拒絕");
  EXPECT_EQ(error_of(update::verify_update_manifest("format=1\nproduct=orvi-access\n", sig, keys)),
            "版本資訊簽章無效，已拒絕");
  // With no keys to try, nothing can be verified, and the answer is a refusal and not a pass.
  EXPECT_EQ(error_of(update::verify_update_manifest(text, sig, {})), "版本資訊簽章無效，已拒絕");
}

TEST(UpdateManifest, VersionsCompareByNumber) {
  EXPECT_EQ(update::parse_version("01.002.0003"), (update::Version{1, 2, 3}));
  // Compared as text, "0.10.0" would come before "0.9.9", since '1' sorts below '9'; by number 10
  // is above 9.
  EXPECT_LT(*update::parse_version("0.9.9"), *update::parse_version("0.10.0"));
  // Exactly three parts made of digits are required, and a sign, a trailing space or an empty part
  // gives no version at all.
  for (std::string_view bad : {"", "1..2", "1.2.", ".1.2", "1.2.3 ", "a.b.c", "-1.2.3"})
    EXPECT_EQ(update::parse_version(bad), std::nullopt) << bad;
}

TEST(UpdateManifest, StoredCopyAndInstallId) {
  testing_support::TempDb temp;
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  // The result has two layers: the outer one tells whether reading worked, the inner one whether a
  // release is stored. An empty database is a success without a release.
  auto none = update::load_stored_update(*db);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const std::string text = manifest_text();
  ASSERT_TRUE(update::write_update_setting(*db, update::kManifestKey, text));
  // A manifest without its signature counts as no stored release, not as a failure.
  auto only_manifest = update::load_stored_update(*db);
  ASSERT_TRUE(only_manifest);
  EXPECT_FALSE(*only_manifest);

  ASSERT_TRUE(update::write_update_setting(*db, update::kSignatureKey, sign(text)));
  auto stored = update::load_stored_update(*db);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->manifest.version, "0.3.0");
  EXPECT_EQ((*stored)->manifest_text, text);

  // A stored copy that was changed afterwards is refused with the signature's text.
  ASSERT_TRUE(update::write_update_setting(*db, update::kManifestKey, text + "notes=x\n"));
  EXPECT_EQ(error_of(update::load_stored_update(*db)), "版本資訊簽章無效，已拒絕");
  // This text does not fit the stored signature either, yet the format refusal is the one
  // reported: the format is examined first, so a release in a newer format asks for an update
  // instead of looking forged.
  ASSERT_TRUE(update::write_update_setting(*db, update::kManifestKey, "format=9\n"));
  EXPECT_EQ(error_of(update::load_stored_update(*db)), "版本資訊格式不支援，請先更新到較新的版本");

  auto id = update::ensure_install_id(*db);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_TRUE(std::ranges::all_of(*id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // The second call must return the stored id. A fresh one would move the installation to another
  // rollout bucket.
  EXPECT_EQ(update::ensure_install_id(*db), *id);
  EXPECT_EQ(db::read_app_setting(*db, update::kInstallIdKey).value(), *id);
}

TEST(UpdateGate, VersionsAndBlockedVersion) {
  const std::string id(32, '0');
  // The share of 100 lets every bucket through, so the table tests only the version rules.
  update::UpdateManifest m{"0.3.0", "https://x/", kDigest, 1, 100, ""};
  struct Case {
    std::string version;
    std::optional<std::string> blocked;
    std::string running;
    bool eligible;
  };
  // The release must be above the running version and above the blocked one, both compared by
  // number. So "00.3.0" blocks 0.3.0, and a blocked 0.4.0 also holds back the lower 0.3.0, while
  // 0.2.5 does not. An unreadable blocked version is ignored, but an unreadable release or running
  // version refuses.
  const Case cases[] = {
      {"0.3.0", std::nullopt, "0.2.9", true},
      {"0.3.0", std::nullopt, "0.3.0", false},
      {"0.3.0", std::nullopt, "0.4.0", false},
      {"0.3.0", std::nullopt, "bad", false},
      {"0.3", std::nullopt, "0.2.0", false},
      {"0.3.0", "0.3.0", "0.2.0", false},
      {"0.3.0", "00.3.0", "0.2.0", false},
      {"0.3.0", "0.4.0", "0.2.0", false},
      {"0.3.0", "0.2.5", "0.2.0", true},
      {"0.3.0", "not-a-version", "0.2.0", true},
  };
  for (const Case& c : cases) {
    m.version = c.version;
    EXPECT_EQ(update::update_eligible(m, c.blocked, id, c.running), c.eligible)
        << c.version << " " << c.blocked.value_or("-") << " " << c.running;
  }
  m.version = "0.3.0";
  // No bucket lies below 0, so even a release that passes the version rules reaches nobody.
  m.rollout = 0;
  EXPECT_FALSE(update::update_eligible(m, std::nullopt, id, "0.2.0"));
}

TEST(UpdateGate, RolloutShareIsStablePerInstallation) {
  update::UpdateManifest m{"0.3.0", "https://x/", kDigest, 1, 50, ""};
  constexpr int kIds = 10000;
  int eligible = 0;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = crypto::random_hex(16).value();
    const bool first = update::update_eligible(m, std::nullopt, id, "0.2.0");
    // The same id and version must give the same answer each time, or an installation would drift
    // in and out of a partial rollout.
    ASSERT_EQ(update::update_eligible(m, std::nullopt, id, "0.2.0"), first);
    eligible += first;
  }
  // Half of 10000 ids is 5000, and 300 either way is allowed. The standard deviation is about 50,
  // so random ids practically never fall outside.
  EXPECT_NEAR(eligible, kIds / 2, kIds * 3 / 100);

  // The bucket is the first two digest bytes of "id|version" modulo 100: sha256("x|0.3.0")
  // begins 0xd6 0xb6, which is 54966, bucket 66.
  EXPECT_EQ(update::rollout_bucket("x", "0.3.0"), 66u);
  // The bucket must be strictly below the share: bucket 66 is left out at 66 and let in at 67, so
  // a share of n covers exactly n of the 100 buckets.
  m.rollout = 66;
  EXPECT_FALSE(update::update_eligible(m, std::nullopt, "x", "0.2.0"));
  m.rollout = 67;
  EXPECT_TRUE(update::update_eligible(m, std::nullopt, "x", "0.2.0"));
}

TEST(UpdateFolder, BesideTheDatabase) {
  EXPECT_EQ(update::update_folder("/data/orvi/agent.sqlite"), "/data/orvi/update");
  // A bare file name has no parent folder, so the update folder is placed in the current directory
  // and given as a full path.
  EXPECT_EQ(update::update_folder("agent.sqlite"), (std::filesystem::current_path() / "update").string());
}

}  // namespace
