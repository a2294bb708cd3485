/*
 * Builds the sync page's JSON answer in one pass over the card machines that are not retired. One
 * query brings the fixed columns and link times, a tally keyed by device key adds people pending
 * and failed, and fingerprint comparisons decide which configuration kinds still differ. link_of
 * reads the row by column position, so the column order of kRowsSql and the indexes used below
 * must change together. The first database error ends the request, so no half-filled table is
 * sent, with the lift fingerprint as the one exception.
 */
#include "jobs/sync_status.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/parse.h"
#include "jobs/apply_model.h"
#include "jobs/door_group_sql.h"
#include "jobs/item_states.h"
#include "jobs/sync_state.h"
#include "lift/controller.h"
#include "lift/floors.h"

namespace jobs {
namespace {

// Besides event collection's state and when the machine last answered it, the newest connection
// check and the newest write that found the machine silent, for the link.
const std::string kRowsSql = fmt::format(
    "SELECT d.device_key,COALESCE(d.name,''),COALESCE(d.door_name,''),COALESCE(d.direction,''),COALESCE(d.area,''),"
    "COALESCE(d.model,'E'),d.apply_target!=0,h.state,"
    "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state IN ('queued','running','paused')),"
    "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state='review'),"
    "(SELECT COUNT(DISTINCT p.user_no) FROM pending_clear p WHERE p.device_key=d.device_key AND p.state!='verified'),"
    JOBS_NO_DOOR_GROUP_SQL("d.device_key") ","
    "COALESCE(d.power_saver,0)!=0,h.checked_at,p.state,p.checked_at,({}),h.last_response_at "
    "FROM configured_devices d LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
    "LEFT JOIN device_probe_health p ON p.device_key=d.device_key "
    "WHERE d.retired_at IS NULL ORDER BY d.area,d.name,d.device_key",
    silent_at_sql("d.device_key"));

// The values the page gets as "link". Unknown is left for a machine with no event-collection state
// and no newer check or write that tells more.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kOnline = "online";

// NULL turns into the empty text, which sorts before every real time and so reads as never seen.
// The view points into the row, which must outlive it.
std::string_view text_or_empty(const db::Value& v) { return v.type == db::Value::Type::Text ? std::string_view(v.s) : ""; }

// Event collection's state decides, unless something newer says otherwise: a write or a check
// that found the machine silent after it last answered, or a check that heard it after the last poll.
std::string_view link_of(const db::Row& r) {
  // Times are compared as text throughout, which holds only while they are all stored in one
  // format that sorts by time.
  const LinkTimes t{.answered_at = text_or_empty(r[17]), .probe = text_or_empty(r[14]),
                    .probed_at = text_or_empty(r[15]), .silent_at = text_or_empty(r[16])};
  // Silence is tested first, so a poll state that still looks good cannot hide it: last answer
  // 10:00, failed write 10:05, gives offline.
  if (silent_since_answer(t)) return kOffline;
  // A check answered at 10:05 after a poll at 10:00 that ended in transport_error gives online.
  // Without any poll the poll time is empty, so an answered check wins here as well.
  if (t.probe == "response" && t.probed_at > text_or_empty(r[13])) return kOnline;
  if (r[7].is_null()) return kUnknown;
  return r[7].s == "transport_error" ? kOffline : kOnline;
}

}  // namespace

// The text carries no parentheses of its own, so a caller that uses it as a column wraps it, as
// kRowsSql does. The key is pasted in as SQL and must be a column or parameter name, not a value.
// With no matching item MAX gives NULL.
std::string silent_at_sql(std::string_view key) {
  return fmt::format("SELECT MAX(i.updated_at) FROM apply_items i WHERE i.state IN ('failed','skipped') "
                     "AND i.device_key={} AND {}",
                     key, kNeverWrittenSql);
}

bool silent_since_answer(const LinkTimes& t) {
  const bool heard = t.probe == "response";
  // Only a check with the state "response" counts as an answer; any other state that is not empty
  // counts as silence, and an empty one as neither. Answered 10:00, check answered 10:05 and
  // silent write 10:03 compare as 10:03 against 10:05, so the machine is not silent.
  const std::string_view last_answer = std::max(t.answered_at, heard ? t.probed_at : std::string_view());
  const std::string_view last_silence =
      std::max(t.silent_at, !t.probe.empty() && !heard ? t.probed_at : std::string_view());
  // Strictly later, so equal times, or no times at all, do not make a machine silent.
  return last_silence > last_answer;
}

db::Result<base::Document> apply_status_api(db::Db& db) {
  // One read transaction around all the queries, so that the counts, fingerprints and rows
  // describe the same state of the database.
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // The people pending and failed per card machine, as kept until the sync state changes: the
  // sync page asks every few seconds, and everybody's states cost a pass over every person.
  auto tally = tally_sync_states(db);
  if (!tally) return std::unexpected(tally.error());
  struct Counts {
    std::int64_t pending = 0, failed = 0;
  };
  std::map<std::string, Counts> counts;
  for (const auto& d : tally->devices) counts[d.device_key] = {d.pending, d.failed};
  // Time zones and holidays have one fingerprint for all machines, so each is computed once before
  // the loop; the lift fingerprint depends on the machine and is computed inside it.
  auto zones_fp = config_fingerprint(db, kind_text(ApplyItemKind::timezones));
  if (!zones_fp) return std::unexpected(zones_fp.error());
  auto holidays_fp = config_fingerprint(db, kind_text(ApplyItemKind::holidays));
  if (!holidays_fp) return std::unexpected(holidays_fp.error());
  auto rows = db.query_rows(kRowsSql);
  if (!rows) return std::unexpected(rows.error());

  // Written in the member order the sync page reads.
  std::string devices;
  base::json::Writer w(devices);
  w.open_array();
  std::vector<std::string_view> pending_kinds;
  for (const auto& r : *rows) {
    const std::string& key = r[0].s;
    // A machine the tally does not list shows zero pending and zero failed.
    const auto c = counts.contains(key) ? counts.at(key) : Counts{};
    pending_kinds.clear();
    auto zones = config_differs(db, key, kind_text(ApplyItemKind::timezones), *zones_fp);
    if (!zones) return std::unexpected(zones.error());
    if (*zones) pending_kinds.push_back(kind_text(ApplyItemKind::timezones));
    auto holidays = config_differs(db, key, kind_text(ApplyItemKind::holidays), *holidays_fp);
    if (!holidays) return std::unexpected(holidays.error());
    if (*holidays) pending_kinds.push_back(kind_text(ApplyItemKind::holidays));
    const bool is_lift = lift::device_has_h_lift(db, key);
    if (is_lift) {
      auto fp = lift::lift_fingerprint(db, key);
      // Without a lift fingerprint the comparison runs against an empty text, and the request goes
      // on.
      auto lift = config_differs(db, key, kind_text(ApplyItemKind::lift), fp ? *fp : std::string());
      if (!lift) return std::unexpected(lift.error());
      if (*lift) pending_kinds.push_back(kind_text(ApplyItemKind::lift));
    }
    // The key is split at its last '@': "a@b@3" gives address "a@b" and node 3. A key without '@'
    // gives an empty address and node 0, and a node that does not parse as an 8-bit number also
    // gives 0.
    const auto at = key.rfind('@');
    const std::string address = at == std::string::npos ? std::string() : key.substr(0, at);
    const std::uint8_t node =
        at == std::string::npos ? 0 : base::parse_u8(std::string_view(key).substr(at + 1)).value_or(0);
    const std::string_view link = link_of(r);
    const std::string& model = r[5].s;
    w.open_object()
        .member("key", key)
        .member("address", address)
        .member("node", node)
        .member("name", r[1].s)
        .member("door_name", r[2].s)
        .member("direction", r[3].s)
        .member("area", r[4].s)
        .member("model", model)
        .member("power_saver", r[12].i != 0 && model == "H")
        .member("is_lift", is_lift)
        .member("apply_target", r[6].i != 0)
        .member("link", link)
        .member("pending", c.pending)
        .member("failed", c.failed)
        .open_array("config_pending");
    for (std::string_view kind : pending_kinds) w.value(kind);
    w.close_array()
        .member("active", r[8].i)
        .member("review", r[9].i)
        .member("removals", r[10].i)
        .member("no_group", r[11].i != 0)
        .close_object();
  }
  // The highest job id of any run, whether that job is still working or has ended.
  auto last = db.query_int("SELECT MAX(job_id) FROM apply_run_devices");
  if (!last) return std::unexpected(last.error());
  // The array must be closed before its text is moved into the answer, where it is placed as JSON
  // already written.
  w.close_array();
  return base::answer_with_ok(true, base::json::ordered({{"devices", base::json::written(std::move(devices))},
                                                         {"last_job", *last}}));
}

}  // namespace jobs
