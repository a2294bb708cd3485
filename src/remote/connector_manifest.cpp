#include "remote/connector_manifest.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "cloud/central_signing.h"
#include "crypto/ed25519.h"
#include "platform/build_target.h"

namespace remote {
namespace {

constexpr auto kProductTemplate = "cloudflared-{}-amd64";
constexpr std::string_view kFormat = "1";
constexpr std::size_t kDigestHexDigits = 64;

// A manifest or signature that does not fit what a connector release must carry.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string connector_product() { return fmt::format(kProductTemplate, platform::build_os_name()); }

base::Outcome<std::string> connector_manifest_value(std::string_view text, std::string_view key) {
  if (auto v = update::manifest_value(text, key)) return *v;
  return base::refuse(base::RefusalKind::invalid_input, fmt::format(kConnectorKeyMissingText, key));
}

base::Outcome<update::UpdateManifest> parse_connector_manifest(std::string_view text) {
  auto format = connector_manifest_value(text, "format");
  if (!format) return std::unexpected(format.error());
  if (*format != kFormat) return base::refuse(base::RefusalKind::invalid_input, kConnectorFormatText);
  auto product = connector_manifest_value(text, "product");
  if (!product) return std::unexpected(product.error());
  if (*product != connector_product()) return base::refuse(base::RefusalKind::invalid_input, kConnectorFormatText);

  update::UpdateManifest m;
  auto version = connector_manifest_value(text, "version");
  if (!version) return std::unexpected(version.error());
  if (version->empty() || version->size() > kMaxConnectorVersionChars ||
      !std::ranges::all_of(*version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return base::refuse(base::RefusalKind::invalid_input, kConnectorVersionText);
  m.version = std::move(*version);

  auto url = connector_manifest_value(text, "url");
  if (!url) return std::unexpected(url.error());
  if (auto ok = update::check_update_url(*url); !ok) return std::unexpected(ok.error());
  m.url = std::move(*url);

  auto digest = connector_manifest_value(text, "sha256");
  if (!digest) return std::unexpected(digest.error());
  m.sha256 = base::ascii_lower(*digest);
  if (m.sha256.size() != kDigestHexDigits || !std::ranges::all_of(m.sha256, is_hex_digit))
    return base::refuse(base::RefusalKind::invalid_input, update::kBadDigestText);

  auto size_text = connector_manifest_value(text, "size");
  if (!size_text) return std::unexpected(size_text.error());
  const bool digits_only = !size_text->empty() && std::ranges::all_of(*size_text, [](char c) { return c >= '0' && c <= '9'; });
  auto size = digits_only ? base::parse_u64(*size_text) : std::nullopt;
  if (!size) return base::refuse(base::RefusalKind::invalid_input, update::kBadSizeText);
  if (*size < 1 || *size > update::kMaxPackageBytes) return base::refuse(base::RefusalKind::invalid_input, update::kSizeRangeText);
  m.size = *size;
  m.rollout = 100;
  return m;
}

base::Outcome<void> verify_connector_signature(std::string_view manifest_text,
                                                            std::string_view signature_text,
                                                            const std::vector<std::string>& keys) {
  auto signature = cloud::decode_hex(base::trim_ascii(signature_text));
  if (!signature || signature->size() != crypto::kEd25519SignatureBytes) return base::refuse(base::RefusalKind::invalid_input, kConnectorSignatureFormText);
  std::string message(kConnectorDomainLine);
  message += manifest_text;
  for (const std::string& key : keys)
    if (crypto::ed25519_verify(*signature, message, key)) return {};
  return base::refuse(base::RefusalKind::invalid_input, kConnectorSignatureText);
}

}  // namespace remote
