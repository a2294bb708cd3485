// The member settings: plans and the words the console uses for members.
#pragma once

#include "base/json.h"
#include "db/sqlite.h"

namespace members {

inline constexpr std::string_view kMemberSettingsKey = "member_settings_v1";

// The settings document with every default: the four terms, `recycle_days` 7, `anonymize_days`
// 90, `share_link` true and the six plan templates.
base::json::Value default_member_settings();

// The stored document when it is a JSON object, else the defaults; never fails, never writes.
base::json::Value load_member_settings(db::Db& db);

// The member terms the console shows ("會員", "會員方案", "入會日", "到期日" by default).
base::json::Value member_terms(db::Db& db);

}  // namespace members
