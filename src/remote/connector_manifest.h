// The signed manifest of the tunnel connector program that the cloud hands over with a tunnel:
// key=value lines like an update manifest, checked into an update manifest so that the update
// download and its digest check apply to the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace remote {

inline constexpr std::string_view kConnectorDomainLine = "Orvi-Access-connector-v1\n";
inline constexpr auto kConnectorKeyMissingText = "連線程式清單缺少 {}";
inline constexpr std::string_view kConnectorFormatText = "連線程式清單格式不支援";
inline constexpr std::string_view kConnectorVersionText = "連線程式版本格式錯誤";
inline constexpr std::string_view kConnectorSignatureFormText = "連線程式清單簽章格式錯誤";
inline constexpr std::string_view kConnectorSignatureText = "連線程式清單簽章無效，已拒絕";
inline constexpr std::size_t kMaxConnectorVersionChars = 20;

// The connector build this program asks for: "cloudflared-<system>-amd64".
std::string connector_product();

// The value of the first line that begins with the key and "=", trimmed; or "連線程式清單缺少 "
// and the key.
base::Outcome<std::string> connector_manifest_value(std::string_view text, std::string_view key);

// Checks format, product, version, url, sha256 and size in that order, the first refusal ending
// the check; the result has empty notes and rollout 100.
base::Outcome<update::UpdateManifest> parse_connector_manifest(std::string_view text);

// The signature text (hexadecimal, blanks around it allowed) over the domain line and the
// manifest text as stored, tried with each key; a key that is no Ed25519 key is skipped.
base::Outcome<void> verify_connector_signature(std::string_view manifest_text,
                                                            std::string_view signature_text,
                                                            const std::vector<std::string>& keys);

}  // namespace remote
