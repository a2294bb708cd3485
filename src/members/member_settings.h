// The member settings: the words the console uses for members, the plan templates passes are
// issued from, how long expired members are kept, and whether passes may be shared as links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace members {

inline constexpr std::string_view kMemberSettingsKey = "member_settings_v1";

// The settings document with every default: the four terms, `recycle_days` 7, `anonymize_days`
// 90, `share_link` true and the six plan templates.
base::json::Value default_member_settings();

// The document in its normal form (all five keys, four terms, eight keys a plan), or the first
// refusal sentence. Reads the database only to test that a plan's door group exists.
base::Outcome<base::json::Value> normalize_member_settings(db::Db& db, const base::json::Value& value);

// A trimmed text of 1 to `limit` characters without < > " \, or the refusal naming `label`.
base::Outcome<std::string> normalize_term_text(const base::json::Value& value, std::size_t limit,
                                               std::string_view label);

// The stored document in normal form, else the defaults; never fails, never writes. A plan whose
// door group was deleted since the save reads as inactive, so the stored periods still hold.
base::json::Value load_member_settings(db::Db& db);

// The `hours` of the first plan with this id, active or not; 0 when none.
std::int64_t plan_hours(db::Db& db, std::string_view plan_id);

// An integer member of the settings (`recycle_days`, `anonymize_days`), or `fallback`.
std::int64_t settings_int(const base::json::Value& settings, std::string_view key, std::int64_t fallback);

// The member terms the console shows ("會員", "會員方案", "入會日", "到期日" by default).
base::json::Value member_terms(db::Db& db);

}  // namespace members
