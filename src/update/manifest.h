// The signed release description of the central service (key=value lines), its signature, the
// version rule, the locally kept copy of the last verified one and the rollout gate.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace update {

inline constexpr std::string_view kUpdateDomainLine = "Orvi-Access-update-v1\n";
inline constexpr std::string_view kManifestFormat = "1";
inline constexpr std::string_view kProductName = "orvi-access";
// What a manifest without a platform line is for.
inline constexpr std::string_view kDefaultPlatform = "windows-x64";
inline constexpr std::uint64_t kMaxPackageBytes = 268435456;

inline constexpr std::string_view kMissingKeyPrefix = "版本資訊缺少 ";
inline constexpr std::string_view kBadFormatText = "版本資訊格式不支援，請先更新到較新的版本";
inline constexpr std::string_view kOtherProductText = "版本資訊不是這個產品的";
inline constexpr std::string_view kOtherPlatformText = "版本資訊不是這個平台的（Windows／Linux／macOS 不能互換），已拒絕";
inline constexpr std::string_view kBadVersionText = "版本號格式錯誤";
inline constexpr std::string_view kBadUrlText = "更新網址必須是 https://（本機測試可用 http://127.0.0.1）";
inline constexpr std::string_view kBadDigestText = "雜湊值格式錯誤";
inline constexpr std::string_view kBadSizeText = "檔案大小格式錯誤";
inline constexpr std::string_view kSizeRangeText = "檔案大小超出允許範圍";
inline constexpr std::string_view kRolloutRangeText = "推送比例超出範圍";
inline constexpr std::string_view kBadSignatureFormText = "簽章格式錯誤";
inline constexpr std::string_view kBadSignatureText = "版本資訊簽章無效，已拒絕";

struct UpdateManifest {
  std::string version;  // as written, trimmed
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  std::uint8_t rollout = 100;  // percent of installations
  std::string notes;
  bool operator==(const UpdateManifest&) const = default;
};

struct StoredUpdate {
  UpdateManifest manifest;
  std::string manifest_text;
  std::string signature_text;
};

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The running program's version text.
std::string_view running_version();

// The first line that begins with exactly `key` and "=" gives the rest of the line, trimmed;
// a carriage return before the line feed is not part of the line.
std::optional<std::string> manifest_value(std::string_view text, std::string_view key);
// The same, or "版本資訊缺少 " and the key.
base::Outcome<std::string> manifest_required_value(std::string_view text, std::string_view key);

// Checks the keys in a fixed order and stops at the first refusal (invalid input, as are the
// signature and address refusals below). The platform must be the one
// this program was built for.
base::Outcome<UpdateManifest> parse_update_manifest(std::string_view text);

// Ed25519 over the domain line followed by the manifest text as received, tried with each key.
base::Outcome<void> verify_update_manifest(std::string_view manifest_text, std::string_view signature_text,
                                           const std::vector<std::string>& keys);

// Three full-stop separated unsigned 32-bit decimal parts.
std::optional<Version> parse_version(std::string_view text);

// "https://", or a loopback address for local tests.
base::Outcome<void> check_update_url(std::string_view url);

// None when nothing is stored; the database failure, or the parse or signature refusal when the
// stored copy no longer passes (checked against the built-in keys).
base::Outcome<std::optional<StoredUpdate>> load_stored_update(db::Db& db);

// The installation's 32-hex-digit id, made and stored on first use (unavailable without a
// secure random source).
base::Outcome<std::string> ensure_install_id(db::Db& db);

// Newer than the running version, newer than a blocked version that reads as one, and inside
// the rollout share for this installation id (stable per id and version).
bool update_eligible(const UpdateManifest& manifest, const std::optional<std::string>& blocked_version,
                     std::string_view install_id, std::string_view running = running_version());

// The rollout bucket 0..99 of an installation for a version.
unsigned rollout_bucket(std::string_view install_id, std::string_view version);

// "update" in the database file's folder (the current folder for a bare file name).
std::string update_folder(const std::string& db_path);

}  // namespace update
