// The account administration screen: every console account with what an administrator needs
// to judge it, and one action applied to many accounts at once.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"
#include "base/answer.h"
#include "db/sqlite.h"

namespace auth {

// Person user position -> the account ids that review that person, as the approval rules
// give them (`build_approver_map` of the approval routing).
using ApproverMap = std::map<std::uint32_t, std::vector<std::int64_t>>;

// The `user_no` values of the account's review-scope rows of one mode ("include" or
// "exclude"), ascending.
db::Result<std::vector<std::uint32_t>> approval_people_of_account(db::Db& db, std::int64_t account_id,
                                                                  std::string_view mode);

// GET /api/auth/accounts: {"accounts":[...],"departments":[...],"groups":[...],"ok":true}, every
// object's keys in byte order. Reads only.
db::Result<base::Document> list_auth_accounts(db::Db& db, const ApproverMap& approvers);

// POST /api/auth/accounts/batch: "add_group", "remove_group", "disable" or "enable" for 1 to 500
// accounts, all or none, in one transaction; the success message or a refusal.
base::Outcome<std::string> batch_update_accounts(db::Db& db, const AccountSession& session,
                                                 std::string_view action,
                                                 const std::vector<std::int64_t>& ids,
                                                 std::optional<std::int64_t> group_id);

}  // namespace auth
