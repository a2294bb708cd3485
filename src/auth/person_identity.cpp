/*
 * Gives a user position a current identity row, adding one only when none is current, after
 * checking that no clearing of that position is still open.
 */
#include "auth/person_identity.h"

namespace auth {

db::Status ensure_person_identity(db::Db& db, std::uint32_t user_no) {
  auto clearing = db.query_int("SELECT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?1 AND state<>'verified')", user_no);
  if (!clearing) return std::unexpected(clearing.error());
  if (clearing->value_or(0) != 0) return std::unexpected(db::invalid_parameter(kPositionStillClearing));
  // A current row makes this insert add nothing, which still counts as success.
  auto r = db.run(
      "INSERT INTO person_identity(user_no,created_at) SELECT ?1,datetime('now') "
      "WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL)",
      user_no);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace auth
