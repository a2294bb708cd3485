#include "auth/audit.h"

#include "auth/held_writes.h"

namespace auth {

db::Status write_audit(db::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                       std::string_view target, std::string_view outcome) {
  // A file written no more keeps its rows in memory for the database that takes its place.
  if (writes_held(db)) {
    hold_audit_row(actor_id, action, target, outcome);
    return {};
  }
  auto r = db.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?1,?2,?3,?4)", actor_id, action, target,
                  outcome);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace auth
