/*
 * Serves the change from the older server to this system: it reports how far the switch has come,
 * finds or sets the models of retired devices, and refuses to go on while the older server runs.
 * Detection passes from detect_retired_models, which groups devices by address, through
 * detect_endpoint_models, which opens a database connection for one address, to detect_one, which
 * probes a device and stores the outcome. A manual choice in choose_model ends in the same
 * update_model as a detection, so both confirm a model under the same condition.
 */
#include "legacy_migration/switchover.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <map>

#include "auth/audit.h"
#include "backup_restore/collection_hold.h"
#include "db/settings.h"
#include "devices/probe_health.h"
#include "machine_console/probes.h"
#include "home/legacy_server.h"
#include "legacy_migration/switch_source.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "protocol/transport.h"
#include "timezones/holidays.h"

namespace legacy_migration {
namespace {

namespace json = base::json;

constexpr std::string_view kNothingToDetect = "沒有停用中的卡機要偵測";
constexpr auto kSomeSilent = "{} 台讀到型號；{} 台沒有回應，請檢查連線或直接選型號";
constexpr auto kAllRead = "{} 台都讀到型號，已自動確認";
constexpr std::string_view kDeviceGone = "找不到這台卡機，請重新整理";
constexpr std::string_view kAlreadyCollecting = "已在收取中，不必偵測";
constexpr std::string_view kNoAnswer = "沒有回應：請確認卡機電源、連線與站號；也可以直接選型號";
constexpr auto kModelRead = "讀到 {} 系列，型號已確認";
constexpr std::string_view kPickModel = "請選 E 或 H 系列";
constexpr std::string_view kNotRetired = "找不到這台停用中的卡機；已在收取中的卡機請到卡機頁修改型號";
constexpr auto kModelChosen = "已設為 {} 系列（手動確認）";
constexpr std::string_view kModelAudit = "switch_model_manual";


// The one write that confirms a model: an H keeps its power saver, every other model drops it.
db::Result<int> update_model(db::Db& db, std::string_view key, std::string_view model) {
  // The retired_at condition keeps a device that is already collecting unchanged, even if it left
  // retirement after the caller looked. The count returned is of matched rows, so choosing the
  // model a device already has still gives 1, and 0 means that no retired device has this key.
  return db.run(
      "UPDATE configured_devices SET model=?2,model_confirmed=1,power_saver=CASE WHEN ?2='H' THEN power_saver ELSE 0 "
      "END WHERE device_key=?1 AND retired_at IS NOT NULL",
      key, model);
}

// Reads the columns by position, so it has to change together with the device query in
// switchover_status.
json::Value device_json(const db::Row& r) {
  const std::string address = r[2].s;
  json::Value probe;
  // The state comes from a LEFT JOIN and is NULL for a device without a health row; its probe then
  // stays null, which differs from a probe that failed.
  if (!r[7].is_null()) {
    probe = json::Object{{"ok", r[7].s == "response"}, {"detail", r[8].s}, {"at", r[9].s}};
  }
  return json::Object{{"key", r[0].s},
                      {"name", r[1].s},
                      {"address", address},
                      {"node", r[3].i},
                      {"model", r[4].s},
                      {"model_confirmed", r[5].i != 0},
                      {"retired", r[6].i != 0},
                      {"serial", protocol::is_serial_port_name(address)},
                      {"branch", protocol::parse_branch_address(address).has_value()},
                      {"probe", std::move(probe)}};
}

// Column positions follow the recent-events query in switchover_status. The device name saved with
// the event wins, and the device's present name fills in when that is empty.
json::Value recent_json(const db::Row& r) {
  json::Value user_no;
  if (!r[6].is_null()) user_no = json::Value(static_cast<long long>(r[6].i));
  return json::Object{{"id", r[0].i},
                      {"time", r[1].s},
                      {"event", r[2].s},
                      {"name", r[3].s},
                      {"device", r[4].s.empty() ? r[5].s : r[4].s},
                      {"user_no", std::move(user_no)}};
}

std::int64_t event_baseline(db::Db& db) {
  auto text = db::read_app_setting(db, kSwitchoverBaselineKey);
  if (text && *text) {
    if (auto n = base::parse_i64(**text)) return *n;
  }
  // No event id is greater than this maximum, so without a readable baseline the list of recent
  // events stays empty instead of showing events from before the switch.
  return std::numeric_limits<std::int64_t>::max();
}

std::string setting_or_empty(db::Db& db, std::string_view key) {
  auto text = db::read_app_setting(db, key);
  return text && *text ? **text : std::string();
}

DetectResult failed(const std::string& key, std::string msg) { return DetectResult{.key = key, .msg = std::move(msg)}; }

// Probes one device and stores the result. Failures come back as a result with a message, so one
// silent device does not stop the others of its address.
DetectResult detect_one(db::Db& db, const std::string& key) {
  auto rows = db.query_rows("SELECT address,node,retired_at FROM configured_devices WHERE device_key=?1", key);
  if (!rows) return failed(key, rows.error().display());
  if (rows->empty()) return failed(key, std::string(kDeviceGone));
  const db::Row& row = rows->front();
  // A device that is collecting is not probed. The result is ok but skipped, which keeps it out of
  // both the read and the silent count.
  if (row[2].is_null()) return DetectResult{.key = key, .ok = true, .skipped = true, .msg = std::string(kAlreadyCollecting)};
  const auto node = static_cast<std::uint8_t>(row[1].i);
  auto probed = protocol::probe_device_model(row[0].s, node, protocol::kProbeTimeout);
  // The result has two layers: an outer error means the probe itself failed and brings its own
  // text, while an empty inner value means that nothing answered. Both are recorded as a failed
  // probe.
  if (!probed) {
    const std::string text = probed.error().message;
    if (auto s = devices::record_probe_health(db, key, false, text); !s) return failed(key, s.error().display());
    return failed(key, text);
  }
  if (!*probed) {
    if (auto s = devices::record_probe_health(db, key, false, kNoAnswer); !s) return failed(key, s.error().display());
    return failed(key, std::string(kNoAnswer));
  }
  const protocol::ModelProbe& m = **probed;
  // The model is stored before the health row, so a failed update never leaves a successful probe
  // on record.
  if (auto u = update_model(db, key, m.family); !u) return failed(key, u.error().display());
  if (auto s = devices::record_probe_health(db, key, true, m.detail); !s) return failed(key, s.error().display());
  return DetectResult{.key = key, .ok = true, .model = m.family, .msg = fmt::format(kModelRead, m.family)};
}

}  // namespace

// None means the caller may go on. A check that could not be made refuses as well, because the
// older server might still be running.
std::optional<base::Refusal> legacy_server_gate() {
  auto running = home::legacy_server_running();
  if (!running) return running.error();
  if (*running) return base::Refusal{base::RefusalKind::conflict, std::string(kLegacyServerRunningText)};
  return std::nullopt;
}

base::Outcome<base::Document> switchover_status(db::Db& db) {
  // A failure here does not end the status: mcu_running becomes null and mcu_error carries the
  // text, while the rest is still reported.
  auto mcu = home::legacy_server_running();
  // The expression retired_at IS NULL sorts as 0 or 1, so retired devices come first and
  // collecting ones after them.
  auto devices = db.query_rows(
      "SELECT d.device_key,d.name,d.address,d.node,d.model,d.model_confirmed,d.retired_at IS NOT NULL,h.state,h.detail,"
      "h.checked_at FROM configured_devices d LEFT JOIN device_probe_health h ON h.device_key=d.device_key "
      "ORDER BY d.retired_at IS NULL,d.node,d.device_key");
  if (!devices) return db::refused(devices.error());
  auto unbound = db.query_rows("SELECT area,node,name FROM legacy_unbound_controllers ORDER BY area,node");
  if (!unbound) return db::refused(unbound.error());
  const auto record = read_switch_source(db);

  json::Array device_list;
  bool unconfirmed = false;
  for (const auto& r : *devices) {
    // Counts collecting devices too, not just the retired ones.
    unconfirmed = unconfirmed || r[5].i == 0;
    device_list.push_back(device_json(r));
  }
  json::Array unbound_list;
  for (const auto& r : *unbound) {
    unbound_list.push_back(json::Object{{"area", r[0].i}, {"node", r[1].i}, {"name", r[2].s}});
  }
  // One sign of an older installation is enough: an import record, an unbound controller, an
  // unconfirmed model or a mapped access group.
  const bool legacy = record.has_value() || !unbound_list.empty() || unconfirmed ||
                      query_count(db, "SELECT COUNT(*) FROM legacy_access_group_map") > 0;

  auto paused = backup_restore::legacy_install_hold_pending(db);
  if (!paused) return std::unexpected(paused.error());
  const std::int64_t baseline = event_baseline(db);
  // The baseline itself is excluded: with a baseline of 1200, event 1201 is listed and 1200 is
  // not. The inner join also leaves out events whose source device is retired or no longer
  // configured.
  auto recent = db.query_rows(
      "SELECT e.id,e.event_time,e.event_name,e.name_snapshot,e.device_name_snapshot,d.name,e.user_no FROM access_events e "
      "JOIN configured_devices d ON d.device_key=e.source_device WHERE d.retired_at IS NULL AND e.id>?1 "
      "ORDER BY e.id DESC LIMIT 5",
      baseline);
  if (!recent) return db::refused(recent.error());
  json::Array recent_list;
  for (const auto& r : *recent) recent_list.push_back(recent_json(r));

  const json::Value empty;
  const json::Value& rec = record ? *record : empty;
  json::Value mcu_running = mcu ? json::Value(*mcu) : json::Value();
  json::Value mcu_error = mcu ? json::Value() : json::Value(mcu.error().text);
  return base::answer_with_ok(true, json::Object{
      {"legacy", legacy},
      {"server_dir", base::json_text_member(rec, "server_dir")},
      {"imported_on", base::json_text_member(rec, "imported_on")},
      {"caught_up_on", base::json_text_member(rec, "caught_up_on")},
      {"catch_up_from", catch_up_start_date(record, timezones::local_today())},
      {"mcu_running", std::move(mcu_running)},
      {"mcu_error", std::move(mcu_error)},
      {"devices", std::move(device_list)},
      {"unbound", std::move(unbound_list)},
      {"missing_group_doors", query_count(db, "SELECT COUNT(*) FROM legacy_group_missing_doors")},
      {"people", query_count(db, "SELECT COUNT(*) FROM users WHERE employment_status!='inactive'")},
      {"collection_paused", *paused},
      {"switched_at", setting_or_empty(db, kSwitchoverDoneAtKey)},
      {"recent", std::move(recent_list)},
  });
}

// The keys are probed one after another over one connection, which is opened here so that
// concurrent addresses do not share the caller's. If it cannot be opened, each key still gets a
// result with the error text.
std::vector<DetectResult> detect_endpoint_models(const std::vector<std::string>& keys, const db::Connect& connect) {
  std::vector<DetectResult> out;
  auto db = connect();
  if (!db) {
    for (const auto& key : keys) out.push_back(failed(key, db.error().display()));
    return out;
  }
  for (const auto& key : keys) out.push_back(detect_one(*db, key));
  return out;
}

base::Outcome<Detection> detect_retired_models(db::Db& db, const db::Connect& connect) {
  auto rows =
      db.query_rows("SELECT device_key,address FROM configured_devices WHERE retired_at IS NOT NULL ORDER BY address,node");
  if (!rows) return db::refused(rows.error());
  // Devices behind one address share a connection path, so they go into one body and are probed in
  // turn; each address gets a body of its own.
  std::map<std::string, std::vector<std::string>> by_address;  // byte order of the addresses
  for (const auto& r : *rows) {
    if (protocol::parse_branch_address(r[1].s)) continue;  // a branch probes its own card machines
    by_address[r[1].s].push_back(r[0].s);
  }
  std::vector<std::function<std::vector<DetectResult>()>> bodies;
  for (const auto& [address, keys] : by_address) {
    // The body holds references to the key list inside by_address and to connect, so the map must
    // stay alive and unchanged until the bodies have run.
    bodies.push_back([&keys, &connect] { return detect_endpoint_models(keys, connect); });
  }
  Detection d;
  for (auto& part : machine_console::run_probe_threads(bodies)) {
    for (auto& r : part) d.results.push_back(std::move(r));
  }
  std::size_t read = 0, silent = 0;
  // Of five results with three models read, one failure and one skipped device, the message
  // reports 3 read and 1 silent. A device can be skipped here when it leaves retirement between
  // the query above and its turn.
  for (const auto& r : d.results) {
    if (r.ok && !r.skipped) ++read;
    if (!r.ok) ++silent;
  }
  // Also the case when the retired devices all sit behind branches, since those were left out
  // above.
  if (d.results.empty()) {
    d.msg = kNothingToDetect;
  } else {
    d.msg = silent > 0 ? fmt::format(kSomeSilent, read, silent) : fmt::format(kAllRead, read);
  }
  return d;
}

base::Document detection_json(const Detection& detection) {
  json::Array results;
  // The members skipped and model appear just when they apply, so a reader has to treat them as
  // optional.
  for (const auto& r : detection.results) {
    json::Members m{{"key", r.key}, {"ok", r.ok}};
    if (r.skipped) m.emplace_back("skipped", true);
    if (r.model) m.emplace_back("model", *r.model);
    m.emplace_back("msg", r.msg);
    results.push_back(json::ordered(std::move(m)));
  }
  return base::answer_with_ok(true, json::ordered({{"results", std::move(results)}, {"msg", detection.msg}}));
}

// The confirmation by hand, for a device that does not answer a probe. The result of the audit
// entry is discarded, so a failure to write it does not turn the stored choice into a refusal.
base::Outcome<std::string> choose_model(db::Db& db, std::string_view key, std::string_view model, std::optional<std::int64_t> actor) {
  if (model != "E" && model != "H") return base::refuse(base::RefusalKind::conflict, kPickModel);
  auto changed = update_model(db, key, model);
  if (!changed) return db::refused(changed.error());
  // No row matched: the key is unknown or the device is already collecting, and the one text
  // covers both.
  if (*changed == 0) return base::refuse(base::RefusalKind::conflict, kNotRetired);
  (void)auth::write_audit(db, actor, kModelAudit, key, auth::AuditOutcome::detail(model));
  return fmt::format(kModelChosen, model);
}

}  // namespace legacy_migration
