// Proof that data was issued by the central cloud service: compact tokens (payload in hex, a
// full stop, the Ed25519 signature in hex) signed over a domain line that names their purpose,
// checked against the public key built into the program.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace cloud {

inline constexpr std::string_view kBrokenCentralKeyText = "中央伺服器公鑰設定錯誤";
inline constexpr std::string_view kBadCentralSignatureText = "中央簽章無效";
inline constexpr std::string_view kSupportDomainLine = "Orvi-Access-support-v1\n";

using CentralKey = std::array<unsigned char, 32>;

// Hexadecimal text (upper, lower or mixed case, an even count) as bytes; none otherwise.
std::optional<std::string> decode_hex(std::string_view text);

// The built-in central key.
base::Outcome<CentralKey> central_public_key();
// The same decoding for a given key text.
base::Outcome<CentralKey> central_public_key_from(std::string_view key_text);

// The payload bytes of a token signed over `domain_line` followed by the payload. Every refusal
// (too long, malformed, wrongly signed) carries the one text kBadCentralSignatureText.
base::Outcome<std::string> verify_central_token(std::string_view token, std::string_view domain_line,
                                                             std::size_t max_length, const CentralKey& key);

// The payload of a support pass (at most auth::kSupportPassMaxBytes) signed with the built-in
// key over kSupportDomainLine; none for anything else or when the key is broken.
std::optional<std::string> open_support_pass(std::string_view ticket);

}  // namespace cloud
