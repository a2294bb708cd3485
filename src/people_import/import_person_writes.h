// What an imported row carries beyond the person's own row, written after the person was created
// or updated, always in one order: the older client's profile, lift floors, person kind,
// employment, department and position, access settings. Runs inside the import's transaction;
// the first failure ends (and so rolls back) the whole import.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people_import/people_table.h"

namespace people_import {

// The older client's door groups, for the legacy migration; the people import passes none.
struct LegacyGroupDoor {
  std::uint16_t station = 0;
  std::string door_name;
};
struct LegacyGroupDef {
  std::uint32_t number = 0;  // 1 to 255
  std::string name;
  std::vector<LegacyGroupDoor> doors;
};

struct ImportCounters {
  std::size_t created = 0, updated = 0, skipped = 0;
  std::size_t access_updated = 0;  // rows whose access policy was saved
  std::size_t default_access = 0;  // new people given the default settings
  std::size_t legacy_access = 0;   // new people given the older client's settings
  std::size_t deletions_queued = 0;
  std::vector<std::string> door_group_notes;
};

base::Outcome<void> write_imported_person_details(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no,
                                                  bool created, const std::vector<LegacyGroupDef>& groups,
                                                  ImportCounters& counters);

// The temporary table of card machines the legacy migration adds in its own batch.
db::Status ensure_legacy_batch_devices_table(db::Db& db);

}  // namespace people_import
