/*
 * Decides whether a reviewer may act on a request by comparing the pending row's owner with the
 * session, by position number and by person id. Either match makes the request the reviewer's own;
 * a holder of the "system" permission then gets true, and anyone else a forbidden refusal.
 */
#include "api/own_request.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "attendance/requests/approval_settings.h"
#include "attendance/requests/request_review.h"

namespace api {
namespace {

// SQL cannot bind a table name, so it is formatted in; the id stays a bound value.
constexpr std::string_view kPendingOwnerSql = "SELECT user_no,person_id FROM {} WHERE id=?1 AND status='pending'";

}  // namespace

base::Outcome<bool> check_not_own_request(db::Db& db, const auth::AccountSession& session,
                                                       std::string_view kind, std::int64_t request_id) {
  // The table comes from the fixed kind map, never from the request.
  auto table = attendance::request_table_of_kind(kind);
  if (!table) return false;
  auto rows = db.query_rows(fmt::format(kPendingOwnerSql, *table), request_id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return false;
  const db::Row& row = rows->front();
  // The range check must precede the cast below, where 4294967297 would wrap to 1 and match
  // position 1.
  if (row[0].type != db::Value::Type::Integer || row[0].i < 0 ||
      row[0].i > std::numeric_limits<std::uint32_t>::max() ||
      (row[1].type != db::Value::Type::Integer && !row[1].is_null()))
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "user_no"});
  const bool own_position = session.user_no && *session.user_no == static_cast<std::uint32_t>(row[0].i);
  const bool own_identity = session.person_id && !row[1].is_null() && *session.person_id == row[1].i;
  if (!own_position && !own_identity) return false;
  const auto& p = session.permissions;
  if (std::find(p.begin(), p.end(), "system") != p.end()) return true;
  return base::refuse(base::RefusalKind::forbidden, attendance::kOwnRequestAsStaffText);
}

}  // namespace api
