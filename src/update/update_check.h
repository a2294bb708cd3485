// The update check: asks the central service for the release this site may take and keeps the
// verified manifest, or forgets it when there is none.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connect.h"

namespace update {

inline constexpr std::string_view kCheckPath = "/api/v1/update";
inline constexpr std::string_view kNotRegisteredText = "尚未註冊雲端服務；註冊後才能線上更新";
inline constexpr std::string_view kCheckRefusedText = "雲端服務拒絕了更新檢查";
inline constexpr std::string_view kAnswerLacksManifestText = "雲端服務的回應缺少版本資訊";

// The version of a newly stored manifest, none when the service has nothing new, or the failure
// text. Every failure after the database opened is kept in `update_last_error`.
std::expected<std::optional<std::string>, std::string> check_for_update(const db::Connect& connect,
                                                                        const std::string& db_path);
// The same on a connection already open.
std::expected<std::optional<std::string>, std::string> check_for_update(db::Db& db, const std::string& db_path);

}  // namespace update
