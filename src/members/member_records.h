// The member query every part of the members module reads, the share links (one live link per
// member, only the token's hash stored) and what a link's public page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "members/share_record.h"

namespace members {

struct MemberRow {
  std::uint32_t user_no = 0;
  std::string name;
  std::string phone;
  std::string plan_name;
  std::string join_date;             // `employment_start` as stored
  std::int64_t access_mode = 0;      // 0: no access row, no access, or the person has left
  std::optional<base::Date> end_date;  // the last day of access, when an expiry is set and valid
  bool has_card = false;
  std::string valid_until;  // the exact end moment as stored, empty when none
};

// Every person of kind member, by user position.
db::Result<std::vector<MemberRow>> list_member_rows(db::Db& db);

// That member's row, the database error's text, or "#n 不是會員".
base::Outcome<MemberRow> find_member_row(db::Db& db, std::uint32_t user_no);

// Lower-case hexadecimal SHA-256 of the token's bytes: the only form of a token that is stored.
std::string share_token_hash(std::string_view token);

// Every live link of the member gets the current local time as its revocation; how many.
db::Result<int> revoke_member_share_links(db::Db& db, std::uint32_t user_no);

// What the link's page shows, or none for a dead link (also on any database failure). Never writes.
std::optional<MemberShareCard> member_share_page(db::Db& db, std::string_view token, base::Date today);

// The masked form of a name on the public page ("王＊明").
std::string masked_member_name(std::string_view name);

}  // namespace members
