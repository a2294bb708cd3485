// The member records the housekeeping loop works on: the member list with access expiry dates,
// share-link revocation and the members revoked automatically on a date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace members {

struct MemberRow {
  std::uint32_t user_no = 0;
  std::string name;
  std::string phone;
  std::string plan_name;
  std::string employment_start;
  std::int64_t access_mode = 0;
  std::optional<std::string> access_expiry;  // "YYYY-MM-DD", only when expiry is enabled
  bool has_card = false;
  std::string employment_status;
  std::optional<std::string> valid_until;
};

// Every person of kind member, by user number.
db::Result<std::vector<MemberRow>> list_members(db::Db& db);

// Every share link of the member not yet revoked gets the current local time as its revocation.
db::Status revoke_member_share_links(db::Db& db, std::uint32_t user_no);

// Members whose `auto_revoked_at` lies on `date` ("YYYY-MM-DD").
db::Result<std::vector<std::uint32_t>> members_revoked_on(db::Db& db, std::string_view date);

}  // namespace members
