#include "people/audit_log.h"

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "db/like_pattern.h"

namespace people {
namespace {

// A negative actor id stands for the remote-support session of that id negated. The actor's name
// is matched through the two small tables once, not joined for every audit row scanned.
constexpr std::string_view kAuditColumns =
    "SELECT x.id,COALESCE(x.created_at,''),COALESCE(a.username,'廠商遠端協助：'||h.operator,'系統'),x.action,x.target,"
    "x.outcome ";
constexpr std::string_view kActorJoins =
    "LEFT JOIN auth_accounts a ON a.id=x.actor_id LEFT JOIN auth_support_sessions h ON -h.id=x.actor_id ";
constexpr std::string_view kAuditFilters =
    "(?1='' OR x.action=?1) AND (?2='' OR x.created_at>=?2) AND (?3='' OR x.created_at<datetime(?3,'+1 day')) ";
constexpr std::string_view kTextMatches = "(x.action LIKE ?7 ESCAPE '\\' OR x.target LIKE ?7 ESCAPE '\\')";

const std::string& scan_query() {
  static const std::string sql =
      std::string(kAuditColumns) + "FROM auth_audit x " + std::string(kActorJoins) + "WHERE " +
      std::string(kAuditFilters) + "AND (?4='' OR " + std::string(kTextMatches) +
      " OR x.actor_id IN (SELECT id FROM auth_accounts WHERE username LIKE ?7 ESCAPE '\\' "
      "UNION ALL SELECT -id FROM auth_support_sessions WHERE operator LIKE ?7 ESCAPE '\\')) "
      "ORDER BY x.id DESC LIMIT ?5 OFFSET ?6";
  return sql;
}

// The rows the trigram index offers, newest first, each checked again with the exact match (the
// index folds more letters than LIKE does). ?4 is unused here, bound for the same binding order.
const std::string& indexed_query() {
  static const std::string sql =
      std::string(kAuditColumns) + "FROM auth_audit_search s JOIN auth_audit x ON x.id=s.rowid " +
      std::string(kActorJoins) + "WHERE s.auth_audit_search MATCH ?8 AND " + std::string(kAuditFilters) +
      "AND " + std::string(kTextMatches) + " ORDER BY s.rowid DESC LIMIT ?5 OFFSET ?6";
  return sql;
}

constexpr std::string_view kActorMatchesSql =
    "SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE username LIKE ?1 ESCAPE '\\') OR "
    "EXISTS(SELECT 1 FROM auth_support_sessions WHERE operator LIKE ?1 ESCAPE '\\')";

// The trigram index finds texts of three characters and more.
constexpr std::size_t kIndexedChars = 3;

// The search text as one phrase of the index's query language.
std::string phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

}  // namespace

db::Result<std::string> audit_log_list(db::Db& db, const AuditLogQuery& query) {
  const std::string pattern = db::like_contains_pattern(query.search);
  // Rows of a matching actor are found by the actor, which the index does not hold.
  bool indexed = base::char_count(query.search) >= kIndexedChars;
  if (indexed) {
    auto actor = db.query_int(kActorMatchesSql, pattern);
    if (!actor) return std::unexpected(actor.error());
    indexed = actor->value_or(0) == 0;
  }
  auto stmt = db.prepare(indexed ? indexed_query() : scan_query());
  if (!stmt) return std::unexpected(stmt.error());
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit, 1, kAuditPageMax);
  const std::uint32_t offset = std::min(query.offset, kAuditOffsetMax);
  auto bound = stmt->bind_all(query.action, query.from, query.to, query.search, limit, offset, pattern);
  if (bound && indexed) bound = stmt->bind(8, phrase(query.search));
  if (!bound) {
    return std::unexpected(bound.error());
  }
  base::json::Array rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    rows.push_back(base::json::ordered({{"id", stmt->int64(0)},
                                        {"created_at", stmt->text(1)},
                                        {"actor", stmt->text(2)},
                                        {"action", stmt->text(3)},
                                        {"target", stmt->text(4)},
                                        {"outcome", stmt->text(5)}}));
  }
  return base::json::dump(base::json::ordered({{"ok", true}, {"rows", std::move(rows)}}));
}

}  // namespace people
