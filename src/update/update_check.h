// The update check: asks the central service for the release this site may take and keeps the
// verified manifest, or forgets it when there is none.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/connect.h"

namespace update {

inline constexpr std::string_view kCheckPath = "/api/v1/update";
inline constexpr std::string_view kNotRegisteredText = "尚未註冊雲端服務；註冊後才能線上更新";
inline constexpr std::string_view kCheckRefusedText = "雲端服務拒絕了更新檢查";
inline constexpr std::string_view kAnswerLacksManifestText = "雲端服務的回應缺少版本資訊";

// What a check found: a newer version (its manifest now stored), nothing new, or an update source
// that answers it is on standby (its `standby` is true): it serves nothing yet, and the stored
// manifest is left as it was.
struct UpdateFinding {
  enum class Kind { newer, nothing_new, standby };
  Kind kind = Kind::nothing_new;
  std::string version;  // for `newer`
};

// The finding, or the refusal. The text of every refusal after the database opened is kept in
// `update_last_error`.
base::Outcome<UpdateFinding> check_for_update(const db::Connect& connect, const std::string& db_path);
// The same on a connection already open.
base::Outcome<UpdateFinding> check_for_update(db::Db& db, const std::string& db_path);

}  // namespace update
