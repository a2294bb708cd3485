// The time-zone workspace: everything the time-zone page edits, read in one consistent state with
// the token that proves an edit was made on what the page showed, the edits themselves (one
// document saved, a zone or chain copied, a zone deleted with its people moved to a replacement,
// a whole plan restored) and the named plans. Removed zone numbers stay held as closed
// placeholders until every live card machine is proven clean of them.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "timezones/editor.h"

namespace timezones {

// One person's zone choice (0 unrestricted).
struct ZoneUser {
  std::uint16_t user_no = 0;
  std::string name;
  std::uint8_t zone = 0;
  std::uint8_t zone2 = 0;
};

// Retired zone number to whether it may be used again.
using RetiredMap = std::map<std::uint8_t, bool>;

// Zone numbers 0 to 255.
using NumberSet = std::bitset<256>;

struct TimezonePlan {
  std::int64_t id = 0;
  std::string name;
};

db::Result<std::vector<ZoneUser>> load_zone_users(db::Db& db);
db::Result<RetiredMap> load_retired_numbers(db::Db& db);
// Every `time_zones` row, retired placeholders included, read strictly.
base::Outcome<std::vector<Zone>> load_zone_rows(db::Db& db);
db::Result<std::vector<TimezonePlan>> list_timezone_plans(db::Db& db);

// SHA-256 hex over the zone rows, the documents, the people's zone choices and the retired map.
base::Outcome<std::string> workspace_token(db::Db& db);

// The smallest number 1 to 63 outside the set, which joins it.
base::Outcome<std::uint8_t> allocate_zone_number(NumberSet& occupied);

// Whether the document still describes the zones it names.
bool editor_matches_zones(const std::vector<Zone>& zones, const Editor& editor);

// The answer of GET /api/timezones/workspace: limits, members, ok, plans, retired, snapshot, token.
base::Outcome<base::Document> timezone_workspace(db::Db& db);

// The people who still exist and may carry a retired number on a live card machine.
db::Result<std::vector<std::int64_t>> list_retired_zone_holders(db::Db& db);

// One edit or plan operation of POST /api/timezones/edit, in one immediate transaction: the
// answer object, or the refusal text (nothing written).
base::Outcome<base::Document> timezone_plan_action(db::Db& db, const base::json::Value& request);

}  // namespace timezones
