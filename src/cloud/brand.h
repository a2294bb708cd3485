// The dealer card that the cloud pushes with the heartbeat: its texts and the two images beside
// `cloud.json`, served without a login, and the lookup of a dealer by the code an installer types.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"

namespace cloud {

inline constexpr std::string_view kDealerNotFoundText = "查不到這個代碼";
inline constexpr std::string_view kDealerLaterText = "暫時查不到，請稍後再試";

// The card: `email`, `line`, `line_qr`, `logo`, `name`, `ok`, `phone`, `v`. Never fails.
base::Document brand_card_api(const std::string& db_path);

struct BrandImage {
  std::string bytes;
  std::string_view content_type;
};
// The image of kind "logo" or "line_qr" when its file still matches the brand's digest.
std::optional<BrandImage> serve_brand_image(const std::string& db_path, std::string_view kind);

// The dealer's name, or one of the failure texts (or the cloud's own `msg`).
base::Outcome<std::string> lookup_dealer_code(std::string_view code);

}  // namespace cloud
