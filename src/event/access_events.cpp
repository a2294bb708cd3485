#include "event/access_events.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/parse.h"
#include "db/atomic_write.h"
#include "access/door_commands.h"
#include "base/json.h"
#include "punches/punch_writer.h"
#include "devices/change_seq.h"

namespace event {
namespace {

constexpr std::uint8_t kCardNotMatching = 0;
constexpr std::uint8_t kCardInvalid = 3;
constexpr std::uint8_t kGrantedCard = 11;
constexpr std::uint8_t kExitButton = 16;
constexpr std::uint8_t kPowerSaver = 49;
constexpr std::uint16_t kNoUser = 65535;
constexpr std::uint32_t kNoCardAllBits = 4294967295u;
constexpr const char* kNoDoorReason = "no_door";
constexpr size_t kListLimit = 100;

bool usable_card(std::uint32_t card) { return card != 0 && card != kNoCardAllBits; }

// The person an event is about: 0 when none.
db::Result<std::int64_t> resolve_person(db::Db& db, const protocol::EventRecord& e) {
  if (e.func_code == kCardNotMatching || e.func_code == kCardInvalid) {
    // The reported position means nothing for these refusals; the card says who it was.
    if (!usable_card(e.card_tag)) return 0;
    auto n = db.query_int_cached("SELECT MIN(user_no) FROM users WHERE card_tag=?1", e.card_tag);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
  }
  if (e.func_code == kExitButton || e.user_no == kNoUser) return 0;
  return e.user_no;
}

// True when an H-series machine refused a card because the person's group gives no door there.
db::Result<bool> h_series_lacks_door(db::Db& db, std::string_view device_key, std::int64_t person) {
  auto r = db.query_int_cached(
      "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND model='H') AND EXISTS("
      "SELECT 1 FROM user_access ua LEFT JOIN users u ON u.user_no=ua.user_no "
      "LEFT JOIN access_groups g ON g.id=ua.group_id "
      "WHERE ua.user_no=?2 AND ua.mode<>0 AND COALESCE(u.employment_status,'active')<>'inactive' "
      "AND COALESCE(g.builtin,'')<>'all' AND NOT EXISTS(SELECT 1 FROM access_group_devices agd "
      "WHERE agd.group_id=ua.group_id AND agd.device_key=?1 AND agd.door_bits<>0))",
      device_key, static_cast<long long>(person));
  if (!r) return std::unexpected(r.error());
  return r->value_or(0) != 0;
}

// The person and card-machine snapshots of a row, read in the write transaction that stores it,
// so the row never mixes the state of two moments. A separate read, because an INSERT ... SELECT
// on a table with triggers goes through a temporary table on every event.
constexpr const char* kEventSnapshot =
    "SELECT u.name,COALESCE(c.name,?3||?1),COALESCE(c.node,?1),COALESCE(c.direction,'single'),"
    "COALESCE(u.alias,''),COALESCE(u.emp_id,''),COALESCE(a.department_id,0),COALESCE(d.name,''),"
    "COALESCE(p.name,''),COALESCE(c.door_name,''),COALESCE(c.area,'') "
    "FROM (SELECT 1) AS one "
    "LEFT JOIN users u ON u.user_no=?2 AND ?2>0 "
    "LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments a ON a.person_id=pi.id "
    "LEFT JOIN hr_departments d ON d.id=a.department_id "
    "LEFT JOIN hr_positions p ON p.id=a.position_id "
    "LEFT JOIN configured_devices c ON c.device_key=?4";
constexpr int kSnapshotColumns = 11;

constexpr const char* kInsertEvent =
    "INSERT OR IGNORE INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
    "port,source_device,person_no_snapshot,deny_reason_snapshot,"
    "name_snapshot,device_name_snapshot,device_node_snapshot,device_direction_snapshot,"
    "alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,title_snapshot,"
    "door_name_snapshot,area_snapshot) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)";
constexpr int kFirstSnapshotParam = 12;

db::Result<bool> store_in_scope(db::Db& db, const protocol::EventRecord& e, std::optional<std::string_view> device_key,
                            std::string_view source) {
  auto person = resolve_person(db, e);
  if (!person) return std::unexpected(person.error());

  std::optional<std::string> deny_reason;
  if (device_key && e.func_code == kCardInvalid && *person > 0) {
    auto lacks = h_series_lacks_door(db, *device_key, *person);
    if (!lacks) return std::unexpected(lacks.error());
    if (*lacks) deny_reason = kNoDoorReason;
  }

  const db::Value key = device_key ? db::Value(*device_key) : db::Value();
  auto snapshot = db.query_rows_cached(kEventSnapshot, static_cast<unsigned>(e.node), static_cast<long long>(*person),
                                       access_rights::kDeletedDevicePrefix, key);
  if (!snapshot) return std::unexpected(snapshot.error());
  const db::Row& snapshot_row = snapshot->front();  // the one row of the (SELECT 1) base

  auto st = db.prepare_cached(kInsertEvent);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(static_cast<unsigned>(e.node), protocol::event_datetime_text(e),
                            static_cast<unsigned>(e.func_code), protocol::event_label(e.func_code, e.detail_code),
                            static_cast<unsigned>(e.user_no), e.card_tag, base::card_code_text(e.card_tag),
                            static_cast<unsigned>(e.door), key, static_cast<long long>(*person), deny_reason);
      !b)
    return std::unexpected(b.error());
  for (int col = 0; col < kSnapshotColumns; ++col)
    if (auto b = (*st)->bind(kFirstSnapshotParam + col, snapshot_row[static_cast<std::size_t>(col)]); !b)
      return std::unexpected(b.error());
  if (auto s = (*st)->step(); !s) return std::unexpected(s.error());
  if (db.changes() == 0) return false;

  if (e.func_code == kGrantedCard) {
    const std::int64_t event_id = db.last_insert_rowid();
    const std::string date = protocol::event_date_text(e), time = protocol::event_time_text(e);
    // A punch at the same minute may exist already; the link is written either way.
    // Inside this event's own transaction: the punch lands with the row or not at all.
    auto added = punches::insert_punch_in_transaction(db, e.user_no, date, time, source);
    if (!added) return std::unexpected(added.error());
    auto link = db.run_cached("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(?1,?2,?3,?4)",
                       static_cast<long long>(event_id), static_cast<unsigned>(e.user_no), date, time);
    if (!link) return std::unexpected(link.error());
    // A new punch is seen by the kept day rows on its own; a link to an earlier one is not.
    if (!*added)
      if (auto s = punches::note_position_changed(db, e.user_no); !s) return std::unexpected(s.error());
  }
  return true;
}

struct ListEntry {
  std::string key;
  base::json::Value json;
};

}  // namespace

std::string person_no_expr(std::string_view alias) {
  return fmt::format("COALESCE({0}.person_no_snapshot,CASE WHEN {0}.func_code IN (0,3) THEN 0 ELSE COALESCE({0}.user_no,0) END)",
                     alias);
}

db::Result<bool> store_access_event(db::Db& db, const protocol::EventRecord& e, std::optional<std::string_view> device_key,
                                std::string_view source) {
  auto scope = db::AtomicWrite::begin(db);
  if (!scope) return std::unexpected(scope.error());
  auto stored = store_in_scope(db, e, device_key, source);
  if (!stored) return stored;
  if (auto s = scope->commit(); !s) return std::unexpected(s.error());
  if (*stored && e.func_code == kPowerSaver) devices::bump_change_seq();
  return stored;
}

db::Result<std::string> list_access_events(db::Db& db) {
  std::vector<ListEntry> entries;

  auto commands = db.prepare(
      "SELECT created_at,device_key,COALESCE(device_node_snapshot,node),door,actor_name,state,"
      "COALESCE(NULLIF(device_name_snapshot,''),?1||node) FROM door_commands ORDER BY id DESC LIMIT 100");
  if (!commands) return std::unexpected(commands.error());
  if (auto b = commands->bind(1, db::Value(access_rights::kDeletedDevicePrefix)); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = commands->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    entries.push_back(ListEntry{
        commands->text(0),
        base::json::ordered({{"time", commands->text(0)},
                             {"node", commands->opt_int64(2)},
                             {"user_no", 0},
                             {"card", "—"},
                             {"name", commands->text(4)},
                             {"event", access_rights::door_command_state_text(commands->text(3), commands->text(5))},
                             {"source_device", commands->text(1)},
                             {"device_name", commands->text(6)},
                             {"source_known", true},
                             {"origin", "system"},
                             {"func_code", nullptr},
                             {"card_assigned", false}})});
  }

  auto events = db.prepare(fmt::format(
      "SELECT e.event_time,COALESCE(e.device_node_snapshot,e.node),{},e.card_display,e.name_snapshot,e.func_code,"
      "e.source_device,COALESCE(NULLIF(e.device_name_snapshot,''),?1||COALESCE(e.node,0)),"
      "COALESCE(e.created_at,e.event_time,''),"
      "(e.card_tag IS NOT NULL AND e.card_tag NOT IN (0,4294967295) AND EXISTS(SELECT 1 FROM users u WHERE u.card_tag=e.card_tag)) "
      "FROM access_events e ORDER BY e.id DESC LIMIT 100",
      person_no_expr("e")));
  if (!events) return std::unexpected(events.error());
  if (auto b = events->bind(1, db::Value(access_rights::kDeletedDevicePrefix)); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = events->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto code = events->opt_int64(5);
    entries.push_back(ListEntry{
        events->text(8),
        base::json::ordered({{"time", events->text(0)},
                             {"node", events->opt_int64(1)},
                             {"user_no", events->int64(2)},
                             {"card", events->text(3)},
                             {"name", events->text(4)},
                             // Recomputed from the code: the list names the function, not the power-saver sub-event.
                             {"event", code ? protocol::event_name(*code) : protocol::event_name(-1)},
                             {"source_device", events->text(6)},
                             {"device_name", events->text(7)},
                             {"source_known", !events->is_null(6)},
                             {"func_code", code},
                             {"card_assigned", events->int64(9) != 0}})});
  }

  std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) { return a.key > b.key; });
  if (entries.size() > kListLimit) entries.resize(kListLimit);
  base::json::Array out;
  for (auto& entry : entries) out.push_back(std::move(entry.json));
  return base::json::dump(base::json::Array(std::move(out)), base::json::TextEscape::list);
}

}  // namespace event
