// History events of the older server as the system stores them: whether one is already stored,
// and what an import adds to a new row (the older server's receipt time, the door name and the
// alias of a person who had no name there).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "db/sqlite.h"
#include "legacy/history_records.h"
#include "protocol/events.h"

namespace legacy_migration {

inline constexpr std::string_view kMessageSource = "701Server.msg";
inline constexpr std::string_view kPunchFileSource = "701Server.dut";

struct EventEnrichment {
  legacy::EventReceiptTimes event_receipt_times;
  std::map<std::uint16_t, std::string> door_names;
  std::map<std::uint16_t, std::string> alias_by_position;
};

EventEnrichment new_event_enrichment();

// Stored with the same node, time, code, position, card and port, whatever its source. A stored
// event without a port matches none.
db::Result<bool> legacy_event_exists(db::Db& db, const protocol::EventRecord& e);

// For an event just stored: the alias of a nameless person, then the receipt time as the row's
// creation time and the door name where the row has none.
db::Status enrich_imported_event(db::Db& db, const protocol::EventRecord& e, const EventEnrichment& enrichment);

}  // namespace legacy_migration
