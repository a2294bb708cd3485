// What an import of the older software would do, shown before anything is written: people to
// create, update and skip, new punches and history events, the zones, holidays and card machines
// found, what is left out and why, and the user capacity the people need. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "legacy/zone_files.h"
#include "legacy_migration/legacy_scan.h"

namespace legacy_migration {

// (date "YYYY-MM-DD", time "HH:MM", user position) of a new punch event of the history.
using EventPunchKey = std::tuple<std::string, std::string, std::uint32_t>;
using EventPunchKeys = std::set<EventPunchKey>;

// {"ok":…,"users":…,"punches":…}: the people import's preview and the punch counts.
// Not completed unless both tables were read.
base::Document legacy_preview_people_punches(db::Db& db, std::string_view people_text, std::string_view punch_text,
                                            bool update, const EventPunchKeys& event_punches);

// The people and punch document of the texts as sent.
base::Document legacy_folder_preview(db::Db& db, std::string_view people_text, std::string_view punch_text, bool update);

// The preview document of a whole installation (not completed when a table was refused), or the
// error text.
base::Outcome<base::Document> legacy_install_preview(db::Db& db, const LegacyScanRequest& request, bool update);
base::Outcome<base::Document> legacy_install_preview(db::Db& db, const LegacyScanRequest& request, bool update,
                                                  const legacy::AreaConnectionReader& read_area);

// The document of a plan already built (the request gives the dates as it sent them).
base::Outcome<base::Document> preview_document(db::Db& db, const LegacyImportPlan& plan,
                                            const LegacyScanRequest& request, bool update);

}  // namespace legacy_migration
