// New versions of workbench shifts and plans. A save never edits a stored version: it appends
// one to its family (or founds a family numbered by its own id), so assignments keep the exact
// version they were made with. The document is read and checked before any transaction; the
// save runs inside the caller's immediate transaction, which rolls back on any refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kShiftVersionKind = "shift";
inline constexpr std::string_view kPlanVersionKind = "plan";
inline constexpr std::string_view kVersionFamilyMissingText = "找不到原設定版本";
inline constexpr std::string_view kVersionSavedText = "已保存新版本，既有指派與歷史設定不變；可從指定日期重新指派。";
inline constexpr std::string_view kVersionAuditAction = "attendance_workbench_version";

struct VersionRequest {
  std::string kind;     // kShiftVersionKind or kPlanVersionKind
  std::string name;
  std::string payload;  // the checked document, written out again in its stored form
  std::optional<std::int64_t> family;  // none: a new family
  std::int64_t revision = -1;          // -1 when the console sent none, which never matches
};

// `payload`, `family` and `revision` of the request document; a payload that does not read or
// validate is refused with its message.
base::Outcome<VersionRequest> read_version_request(const base::json::Value& doc, std::string_view kind);

struct VersionSaved {
  std::int64_t id = 0;
  std::int64_t revision = 0;
};

base::Outcome<VersionSaved> save_workbench_version(db::Db& db, const VersionRequest& request,
                                                   std::int64_t actor);

}  // namespace attendance
