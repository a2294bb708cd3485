/*
 * Turns hexadecimal keys and tokens into bytes and checks Ed25519 signatures over them. A token
 * passes through length check, split at the full stop, hex decoding and signature check in that
 * order, and its payload is handed out after the last step has succeeded. Opening a support pass
 * chains the built-in key to that check and reduces each failure to none. Nothing is cached, so
 * the key text is decoded again on each call.
 */
#include "cloud/central_signing.h"

#include "auth/support.h"
#include "cloud/cloud_build.h"
#include "crypto/ed25519.h"

namespace cloud {
namespace {

// An Ed25519 signature is 64 bytes, two digits each.
constexpr std::size_t kSignatureHexLength = 128;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

// Each pair becomes one byte: "4a" is 4 * 16 + 10 = 74. Empty text decodes to empty bytes, not to
// none, so callers that need a length must check it themselves.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

base::Outcome<CentralKey> central_public_key_from(std::string_view key_text) {
  auto raw = decode_hex(key_text);
  // The decoded size must be exactly 32 bytes, so 64 digits; the copy loop below relies on it to
  // stay within raw.
  if (!raw || raw->size() != CentralKey{}.size())
    return base::refuse(base::RefusalKind::unavailable, kBrokenCentralKeyText);
  CentralKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*raw)[i]);
  return key;
}

base::Outcome<CentralKey> central_public_key() {
  return central_public_key_from(central_public_key_text());
}

base::Outcome<std::string> verify_central_token(std::string_view token, std::string_view domain_line,
                                                             std::size_t max_length, const CentralKey& key) {
  // Comes before any decoding, so the caller's limit also bounds the work and memory spent on a
  // token. It counts the characters of the whole token, not the payload bytes.
  if (token.size() > max_length) return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  // The split is at the first full stop. A second one would land in the signature part, where hex
  // decoding refuses it.
  const std::size_t stop = token.find('.');
  if (stop == std::string_view::npos) return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  const std::string_view signature_hex = token.substr(stop + 1);
  if (signature_hex.size() != kSignatureHexLength)
    return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  auto payload = decode_hex(token.substr(0, stop));
  if (!payload) return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  auto signature = decode_hex(signature_hex);
  if (!signature) return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  // The signature covers the domain line and the decoded payload, not its hex text. A token signed
  // for one purpose therefore fails under another purpose's line.
  std::string message(domain_line);
  message += *payload;
  const std::string_view key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // The strict verifier also refuses a key that is not a valid point of large order.
  if (!crypto::ed25519_verify(*signature, message, key_bytes))
    return base::refuse(base::RefusalKind::forbidden, kBadCentralSignatureText);
  return std::move(*payload);
}

std::optional<std::string> open_support_pass(std::string_view ticket) {
  auto key = central_public_key();
  if (!key) return std::nullopt;
  auto payload = verify_central_token(ticket, kSupportDomainLine, auth::kSupportPassMaxBytes, *key);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace cloud
