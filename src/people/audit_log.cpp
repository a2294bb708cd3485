#include "people/audit_log.h"

#include <algorithm>

#include "base/json.h"
#include "db/like_pattern.h"

namespace people {
namespace {

// A negative actor id stands for the remote-support session of that id negated. The actor's name
// is matched through the two small tables once, not joined for every audit row scanned.
constexpr std::string_view kAuditQuery =
    "SELECT x.id,COALESCE(x.created_at,''),COALESCE(a.username,'廠商遠端協助：'||h.operator,'系統'),x.action,x.target,"
    "x.outcome FROM auth_audit x LEFT JOIN auth_accounts a ON a.id=x.actor_id "
    "LEFT JOIN auth_support_sessions h ON -h.id=x.actor_id "
    "WHERE (?1='' OR x.action=?1) AND (?2='' OR x.created_at>=?2) AND (?3='' OR x.created_at<datetime(?3,'+1 day')) "
    "AND (?4='' OR x.action LIKE ?7 ESCAPE '\\' OR x.target LIKE ?7 ESCAPE '\\' "
    "OR x.actor_id IN (SELECT id FROM auth_accounts WHERE username LIKE ?7 ESCAPE '\\' "
    "UNION ALL SELECT -id FROM auth_support_sessions WHERE operator LIKE ?7 ESCAPE '\\')) "
    "ORDER BY x.id DESC LIMIT ?5 OFFSET ?6";

bool names_a_call(std::string_view action) {
  return action == "request" || action == "result" || action == "permission_denied" || action == "support_request";
}

}  // namespace

db::Result<std::string> audit_log_list(db::Db& db, const AuditLogQuery& query) {
  auto stmt = db.prepare(kAuditQuery);
  if (!stmt) return std::unexpected(stmt.error());
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit, 1, kAuditPageMax);
  const std::uint32_t offset = std::min(query.offset, kAuditOffsetMax);
  if (auto bound = stmt->bind_all(query.action, query.from, query.to, query.search, limit, offset,
                                  db::like_contains_pattern(query.search));
      !bound) {
    return std::unexpected(bound.error());
  }
  base::json::Array rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    const std::string action = stmt->text(3);
    const std::string target = stmt->text(4);
    const std::string_view operation =
        query.operation_of && names_a_call(action) ? query.operation_of(target) : std::string_view{};
    rows.push_back(base::json::ordered({{"id", stmt->int64(0)},
                                        {"created_at", stmt->text(1)},
                                        {"actor", stmt->text(2)},
                                        {"action", action},
                                        {"target", target},
                                        {"outcome", stmt->text(5)},
                                        {"operation", std::string(operation)}}));
  }
  return base::json::dump(base::json::ordered({{"ok", true}, {"rows", std::move(rows)}}));
}

}  // namespace people
