// Publishing of payroll: the sign-off (`payroll_publish_signoff_v1`), one record for the whole
// system saying who confirmed that the approved figures were reconciled person by person against
// a real month, and the publication of one approved version to employees. The sign-off never
// expires: once recorded, every later approved version may be published. Both changes run inside
// the caller's BEGIN IMMEDIATE transaction and write their audit row there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kPublishSignoffKey = "payroll_publish_signoff_v1";
inline constexpr std::string_view kSignoffSavedText = "已記錄簽認；定稿版本現在可以發布給員工";
inline constexpr std::string_view kPublishedText = "已發布；員工可在「我的薪資單」查看";
inline constexpr std::string_view kAlreadyPublishedText = "這個版本已經發布過";

// The stored sign-off unchanged, or none when missing, not JSON or without a non-empty `signer`.
db::Result<std::optional<base::json::Value>> read_publish_signoff(db::Db& db);

// The sign-off as sent, trimmed; `confirmed` when the box was ticked.
struct PublishSignoffForm {
  std::string signer;
  std::string date;
  std::string note;
  bool confirmed = false;
};

// Records the sign-off, replacing any earlier one.
base::Outcome<std::string> save_publish_signoff(db::Db& db, const PublishSignoffForm& form, std::int64_t actor);

// Publishes an approved, unpublished version; the update itself carries both conditions, so a
// version is published once even when two requests race.
base::Outcome<std::string> publish_payroll_run(db::Db& db, std::int64_t run_id, std::int64_t actor);

}  // namespace payroll
