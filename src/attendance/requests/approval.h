// Who approves a person's attendance requests at the manager stage: an override account, the
// accounts that include the person in their list, and the nearest department up the tree with a
// usable manager or co-approver. One rule, answered for one person with a few queries, or for
// everybody at once from one read of each table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "auth/account_list.h"
#include "db/sqlite.h"

namespace attendance {

// A manager or co-approver of one department, seen from the person whose approvers are sought.
struct DepartmentCandidate {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> account_id;  // the account linked to that person
  bool enabled = false;                    // false without an account or an account row
  bool excluded = false;                   // the account has an "exclude" entry for the person
};

// The person's approver account ids, ascending, without repeats; possibly empty.
db::Result<std::vector<std::int64_t>> approvers_of_person(db::Db& db, std::uint32_t user_no);

// Every person of `users` with their approvers (an entry for each, possibly empty), equal to
// `approvers_of_person` for each of them.
db::Result<auth::ApproverMap> build_approver_map(db::Db& db);

// Makes this connection's temporary `approval_team` (account_id, user_no) hold every pair of the
// approver map, or nothing when `fill` is false, so that later queries on the connection can keep
// the people one account approves.
db::Status build_approval_team(db::Db& db, bool fill);

}  // namespace attendance
