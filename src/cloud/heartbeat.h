// The heartbeat to the central cloud service: the site's facts go out, the settings, brand and
// custom host that the cloud pushes come back into the cloud state, and the two dealer images
// beside `cloud.json` follow the brand's digests. The custom-host and feedback calls share the
// exchange-and-apply step.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cloud/cloud_state.h"
#include "db/connect.h"

namespace cloud {

inline constexpr std::string_view kHeartbeatPath = "/api/v1/heartbeat";
inline constexpr std::string_view kBrandImagePath = "/api/v1/brand/image?kind=";
inline constexpr std::string_view kSyncedText = "已和雲端服務同步";
inline constexpr std::string_view kNotRegisteredText = "尚未註冊雲端服務";
inline constexpr std::string_view kAppliedFallbackText = "完成";
inline constexpr std::string_view kLogoKind = "logo";
inline constexpr std::string_view kLineQrKind = "line_qr";
inline constexpr std::size_t kMaxBrandImageBytes = 102400;
inline constexpr std::uint64_t kMaxHeartbeatHours = 168;

// The whole heartbeat: "已和雲端服務同步", or the failure text of cloud_post_and_apply.
base::Outcome<std::string> send_heartbeat(const std::string& db_path, const db::Connect& connect);

// Whether a call's failure or refusal is recorded in `last_try` and `last_error`: the heartbeat's
// are, other calls' leave its bookkeeping alone.
enum class CloudFailures { recorded, not_recorded };

// One POST with the site token under the cloud state lock (held across the call) and, when the
// cloud accepts, its answer applied and saved: the cloud's `msg` or "完成".
base::Outcome<std::string> cloud_post_and_apply(const std::string& db_path, std::string_view base_url,
                                                std::string_view path, const base::json::Value& body,
                                                CloudFailures failures);

// Applies an accepted answer in memory; `now` becomes `last_ok` and `last_try`.
void apply_heartbeat(State& state, const base::json::Value& answer, std::uint64_t now);

// "image/png", "image/jpeg" or "image/webp" by the leading bytes, or none.
std::optional<std::string_view> brand_image_type(std::string_view bytes);

// "brand-<kind>.img" in the folder of `cloud.json`.
std::string brand_image_path(const std::string& db_path, std::string_view kind);

// Deletes an image whose digest is now empty and fetches one that is missing or differs.
// Failures are silent: the next heartbeat tries again.
void refresh_brand_images(const std::string& db_path, const State& state);

}  // namespace cloud
