/*
 * Turns a signed key=value release description into a decision about whether this installation may
 * take it. parse_update_manifest yields typed fields, while verify_update_manifest checks the
 * signature over the raw text; parsing alone proves nothing about origin, so load_stored_update
 * runs both on the stored copy. update_eligible then combines version order, a blocked version and
 * a bucket hashed from the id that ensure_install_id keeps in the database.
 */
#include "update/manifest.h"

#include <algorithm>
#include <filesystem>

#include "auth/secrets.h"
#include "base/parse.h"
#include "base/strings.h"
#include "cloud/central_signing.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "update/update.h"
#include "update/update_settings.h"

namespace update {
namespace {

constexpr std::size_t kInstallIdBytes = 16;
constexpr std::size_t kDigestHexDigits = 64;
constexpr std::uint8_t kMaxRollout = 100;
constexpr std::string_view kUrlPrefixes[] = {"https://", "http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                                             "http://localhost/"};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string_view running_version() { return ORVI_VERSION; }

std::optional<std::string> manifest_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length test keeps line[key.size()] in range, and the equals sign stops `size` from
    // matching `sizes=1`. A line `notes=` yields an empty string, not the nullopt of a missing
    // key.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(base::trim_space(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

base::Outcome<std::string> manifest_required_value(std::string_view text, std::string_view key) {
  if (auto v = manifest_value(text, key)) return *v;
  return base::refuse(base::RefusalKind::invalid_input, std::string(kMissingKeyPrefix) + std::string(key));
}

base::Outcome<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto format = manifest_required_value(text, "format");
  if (!format) return std::unexpected(format.error());
  if (*format != kManifestFormat) return base::refuse(base::RefusalKind::invalid_input, kBadFormatText);
  auto product = manifest_required_value(text, "product");
  if (!product) return std::unexpected(product.error());
  if (*product != kProductName) return base::refuse(base::RefusalKind::invalid_input, kOtherProductText);
  // Another platform's program would not even start here, so a missing line means the platform
  // the first releases were made for and is refused on any other.
  if (manifest_value(text, "platform").value_or(std::string(kDefaultPlatform)) != platform::build_platform_name())
    return base::refuse(base::RefusalKind::invalid_input, kOtherPlatformText);

  UpdateManifest m;
  auto version = manifest_required_value(text, "version");
  if (!version) return std::unexpected(version.error());
  if (!parse_version(*version)) return base::refuse(base::RefusalKind::invalid_input, kBadVersionText);
  m.version = std::move(*version);

  auto url = manifest_required_value(text, "url");
  if (!url) return std::unexpected(url.error());
  if (auto ok = check_update_url(*url); !ok) return std::unexpected(ok.error());
  m.url = std::move(*url);

  auto digest = manifest_required_value(text, "sha256");
  if (!digest) return std::unexpected(digest.error());
  m.sha256 = base::ascii_lower(*digest);
  // The length test is needed beside all_of, which accepts empty text.
  if (m.sha256.size() != kDigestHexDigits || !std::ranges::all_of(m.sha256, is_hex_digit)) return base::refuse(base::RefusalKind::invalid_input, kBadDigestText);

  auto size_text = manifest_required_value(text, "size");
  if (!size_text) return std::unexpected(size_text.error());
  auto size = base::parse_u64(*size_text);
  if (!size) return base::refuse(base::RefusalKind::invalid_input, kBadSizeText);
  if (*size < 1 || *size > kMaxPackageBytes) return base::refuse(base::RefusalKind::invalid_input, kSizeRangeText);
  m.size = *size;

  // An unreadable share reaches nobody rather than refusing the release.
  if (auto rollout = manifest_value(text, "rollout")) {
    // No line keeps the default of 100, text that does not parse gives 0, and a readable number
    // above the limit, such as 101, refuses the whole manifest.
    m.rollout = base::parse_u8(*rollout).value_or(0);
    if (m.rollout > kMaxRollout) return base::refuse(base::RefusalKind::invalid_input, kRolloutRangeText);
  }
  m.notes = manifest_value(text, "notes").value_or("");
  return m;
}

base::Outcome<void> verify_update_manifest(std::string_view manifest_text, std::string_view signature_text,
                                           const std::vector<std::string>& keys) {
  // Only the signature text is trimmed. The manifest text must stay byte for byte as signed, since
  // even a changed line ending makes verification fail.
  auto signature = cloud::decode_hex(base::trim_ascii(signature_text));
  if (!signature || signature->size() != crypto::kEd25519SignatureBytes) return base::refuse(base::RefusalKind::invalid_input, kBadSignatureFormText);
  std::string message(kUpdateDomainLine);
  message += manifest_text;
  // One matching key is enough; an empty key list refuses the manifest.
  for (const std::string& key : keys)
    if (crypto::ed25519_verify(*signature, message, key)) return {};
  return base::refuse(base::RefusalKind::invalid_input, kBadSignatureText);
}

std::optional<Version> parse_version(std::string_view text) {
  const auto parts = base::split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  std::uint32_t numbers[3];
  // all_of is true for empty text, so the separate empty test is what refuses 1..3. A part of
  // 4294967296 passes the digit test but does not fit 32 bits.
  for (std::size_t i = 0; i < 3; ++i) {
    // Only digits: the general number reader would also take a leading "+".
    if (parts[i].empty() || !std::ranges::all_of(parts[i], [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto n = base::parse_u32(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

base::Outcome<void> check_update_url(std::string_view url) {
  for (std::string_view prefix : kUrlPrefixes)
    if (url.starts_with(prefix)) return {};
  return base::refuse(base::RefusalKind::invalid_input, kBadUrlText);
}

base::Outcome<std::optional<StoredUpdate>> load_stored_update(db::Db& db) {
  auto manifest = db::read_app_setting(db, kManifestKey);
  if (!manifest) return db::refused(manifest.error());
  auto signature = db::read_app_setting(db, kSignatureKey);
  if (!signature) return db::refused(signature.error());
  // A manifest without its signature, or the reverse, counts as nothing stored rather than as an
  // error.
  if (!*manifest || !*signature) return std::optional<StoredUpdate>{};
  auto parsed = parse_update_manifest(**manifest);
  if (!parsed) return std::unexpected(parsed.error());
  // Repeated on each load, so a copy changed in the database, or signed with a key no longer in
  // the list, stops being offered.
  if (auto v = verify_update_manifest(**manifest, **signature, trusted_update_keys()); !v)
    return std::unexpected(v.error());
  return StoredUpdate{std::move(*parsed), std::move(**manifest), std::move(**signature)};
}

base::Outcome<std::string> ensure_install_id(db::Db& db) {
  auto stored = db::read_app_setting(db, kInstallIdKey);
  if (!stored) return db::refused(stored.error());
  if (*stored) return **stored;
  auto id = crypto::random_hex(kInstallIdBytes);
  if (!id) return base::refuse(base::RefusalKind::unavailable, auth::kNoSecureRandom);
  // The id is handed out only once stored: rollout_bucket hashes it, so an unsaved id would give
  // way to another one, and usually another bucket, on the next call.
  if (auto w = write_update_setting(db, kInstallIdKey, *id); !w) return std::unexpected(w.error());
  return *id;
}

unsigned rollout_bucket(std::string_view install_id, std::string_view version) {
  std::string text(install_id);
  text += '|';
  text += version;
  const auto digest = crypto::sha256(text);
  // The first two digest bytes form a number from 0 to 65535: 0x12 and 0x34 give 4660, and 4660 %
  // 100 is bucket 60. Because the version is hashed too, an installation's place changes from
  // release to release.
  return ((static_cast<unsigned>(digest[0]) << 8) | digest[1]) % 100;
}

bool update_eligible(const UpdateManifest& manifest, const std::optional<std::string>& blocked_version,
                     std::string_view install_id, std::string_view running) {
  const auto offered = parse_version(manifest.version);
  const auto current = parse_version(running);
  // Parts compare as numbers, major first, so 1.10.0 is newer than 1.9.0. An equal version is not
  // an update.
  if (!offered || !current || *offered <= *current) return false;
  // A block covers older releases too: with 1.4.0 blocked, 1.3.9 and 1.4.0 are held back and 1.4.1
  // passes. Blocked text that does not parse blocks nothing.
  if (blocked_version)
    if (auto blocked = parse_version(*blocked_version); blocked && *offered <= *blocked) return false;
  // Strictly below: a share of 0 admits no bucket, 100 admits 0 to 99, and bucket 60 needs at
  // least 61.
  return rollout_bucket(install_id, manifest.version) < manifest.rollout;
}

std::string update_folder(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  std::error_code ignored;
  // If the current folder cannot be read either, the path stays empty and the result is the
  // relative `update`.
  if (folder.empty()) folder = std::filesystem::current_path(ignored);
  return (folder / "update").string();
}

}  // namespace update
