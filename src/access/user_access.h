// A person's access settings (`user_access`, one row a person): how, when, where and until when
// the person may pass, with the option flags of the card machine's person record.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace access_rights {

inline constexpr std::string_view kRetiredZoneText = "所選時段已移除，請重新載入人員並改選有效時段";

struct UserAccess {
  std::uint8_t mode = 0;  // 0 no access, 1 card alone, 2 card or PIN, 3 card and PIN
  std::uint8_t zone = 0;  // 0: not limited by time
  std::int64_t group_id = 0;
  std::uint8_t zone2 = 0;  // the Wiegand port's zone; 0 none
  bool patrol = false;
  bool fp_card_omit = false;  // fingerprint or face alone opens
  bool card_fp_omit = false;  // the card alone opens
  bool expire_enable = false;
  bool guest = false;
  bool pwd_change = false;
  bool antipassback = false;
  std::uint8_t expire_y = 0;  // year minus 2000
  std::uint8_t expire_m = 0;
  std::uint8_t expire_d = 0;
  bool operator==(const UserAccess&) const = default;
};

// Writes the person's whole row (insert or replace every column) on the caller's connection and
// transaction. A zone or second zone that a time-zone edit retired is refused as a conflict with
// kRetiredZoneText, and nothing is written. Ranges and the group's existence are the caller's to
// check.
base::Outcome<void> save_user_access(db::Db& db, std::int32_t user_no, const UserAccess& access);

// A new person's settings: the built-in group, card alone, not limited by time, fingerprint or
// card alone both allowed, nothing else. Fails when the built-in group cannot be read.
db::Result<UserAccess> default_person_access(db::Db& db);

}  // namespace access_rights
