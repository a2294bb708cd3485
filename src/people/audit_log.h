// The audit page's list: rows of the audit table newest first, filtered by action, day range and
// a search text that matches literally.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace people {

inline constexpr std::uint32_t kAuditPageDefault = 100;
inline constexpr std::uint32_t kAuditPageMax = 500;
inline constexpr std::uint32_t kAuditOffsetMax = 1'000'000;

struct AuditLogQuery {
  std::string search;  // inside the action, the target or the actor's name
  std::string action;  // exact, or empty for all
  std::string from;    // "YYYY-MM-DD", the first day, or empty
  std::string to;      // the last day, included, or empty
  std::uint32_t limit = kAuditPageDefault;
  std::uint32_t offset = 0;
};

// {"ok":true,"rows":[{"id","created_at","actor","action","target","outcome"},…]}
db::Result<std::string> audit_log_list(db::Db& db, const AuditLogQuery& query);

}  // namespace people
