/*
 * Tests whether an imported event is already stored and completes a row just added. Events are
 * matched by their values, not by a row id, so the enrichment has to run right after the insert,
 * before another row with the same values arrives.
 */
#include "legacy_migration/legacy_events.h"

#include <optional>

#include "base/strings.h"

namespace legacy_migration {

EventEnrichment new_event_enrichment() { return {}; }

db::Result<bool> legacy_event_exists(db::Db& db, const protocol::EventRecord& e) {
  // A missing port is compared as -1, which the unsigned door number can never equal.
  auto found = db.query_int_cached(
      "SELECT EXISTS(SELECT 1 FROM access_events WHERE node=?1 AND event_time=?2 AND func_code=?3 AND user_no=?4 "
      "AND card_tag=?5 AND COALESCE(port,-1)=?6)",
      static_cast<unsigned>(e.node), protocol::event_datetime_text(e), static_cast<unsigned>(e.func_code),
      static_cast<unsigned>(e.user_no), e.card_tag, static_cast<unsigned>(e.door));
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

// Both updates take MAX(id) among the matching rows, which is the row just stored. Without an
// alias, receipt time or door name nothing is written.
db::Status enrich_imported_event(db::Db& db, const protocol::EventRecord& e, const EventEnrichment& enrichment) {
  std::optional<std::string> receipt;
  if (auto it = enrichment.event_receipt_times.find(legacy::event_key(e)); it != enrichment.event_receipt_times.end())
    receipt = it->second;
  std::optional<std::string> door;
  // A name made only of blanks counts as none and leaves the row's door name alone.
  if (auto it = enrichment.door_names.find(e.node); it != enrichment.door_names.end() && !base::trim_ascii(it->second).empty())
    door = it->second;
  const std::string time = protocol::event_datetime_text(e);
  if (e.user_no != 0) {
    if (auto it = enrichment.alias_by_position.find(e.user_no); it != enrichment.alias_by_position.end()) {
      auto s = db.run_cached(
          "UPDATE access_events SET name_snapshot='',alias_snapshot=?6\n"
          "             WHERE id=(SELECT MAX(id) FROM access_events WHERE node=?1 AND event_time=?2 AND func_code=?3 AND "
          "port=?4 AND user_no=?5)",
          static_cast<unsigned>(e.node), time, static_cast<unsigned>(e.func_code), static_cast<unsigned>(e.door),
          static_cast<unsigned>(e.user_no), it->second);
      if (!s) return std::unexpected(s.error());
    }
  }
  // One statement serves either value: COALESCE keeps created_at when there is no receipt time,
  // and a door name already in the row wins over the imported one.
  if (receipt || door) {
    auto s = db.run_cached(
        "UPDATE access_events SET created_at=COALESCE(?1,created_at),\n"
        "           door_name_snapshot=CASE WHEN COALESCE(door_name_snapshot,'')='' THEN COALESCE(?6,door_name_snapshot) "
        "ELSE door_name_snapshot END\n"
        "         WHERE id=(SELECT MAX(id) FROM access_events WHERE node=?2 AND event_time=?3 AND func_code=?4 AND port=?5)",
        receipt, static_cast<unsigned>(e.node), time, static_cast<unsigned>(e.func_code), static_cast<unsigned>(e.door),
        door);
    if (!s) return std::unexpected(s.error());
  }
  return {};
}

}  // namespace legacy_migration
