/*
 * Assembles the status document from the device rows, the to-do count, the paused total, the share
 * state and the offered update. The SQL decides whether a machine answered recently, and the loop
 * in device_status_overview turns each row into one list entry and the counters. The to-do count
 * comes from a process-wide slot behind a mutex, because the status is polled far more often than
 * the list needs rebuilding. A failed device or paused query ends the call with its error, while a
 * failed to-do list or update lookup only yields 0 or an empty text.
 */
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "cloud/share_target.h"
#include "cloud/site_identity.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "todos/todos.h"
#include "tray_status/tray_status.h"
#include "update/manifest.h"
#include "update/update_settings.h"

namespace tray_status {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::string_view kServiceRunning = "running";
constexpr std::string_view kStateDisabled = "disabled";
constexpr std::string_view kStateOnline = "online";
constexpr std::string_view kStateOffline = "offline";

// A held machine's transport is parked, so its probe is what shows it still answers.
constexpr std::string_view kDeviceQuery =
    "SELECT d.node,d.name,d.retired_at IS NOT NULL,"
    "CASE WHEN (h.state='response' AND ?1-CAST(strftime('%s',h.checked_at) AS INTEGER)<=?2) OR "
    "(q.device IS NOT NULL AND p.state='response' AND ?1-CAST(strftime('%s',p.checked_at) AS INTEGER)<=?2) "
    "THEN 1 ELSE 0 END,"
    "q.device IS NOT NULL "
    "FROM configured_devices d "
    "LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
    "LEFT JOIN device_probe_health p ON p.device_key=d.device_key "
    "LEFT JOIN queue_holds q ON q.device=d.device_key "
    "ORDER BY d.node,d.name";

// Adds unlike things: paused items count singly, a hold counts as one. Two paused apply items, one
// paused fingerprint item and one hold give 4. Holds on retired machines are included here, though
// the held counter leaves them out.
constexpr std::string_view kPausedQuery =
    "SELECT (SELECT COUNT(*) FROM apply_items WHERE state='paused')"
    "+(SELECT COUNT(*) FROM fingerprint_job_items WHERE state='paused')"
    "+(SELECT COUNT(*) FROM queue_holds)";

struct TodoCount {
  platform::WallTime taken;
  std::int64_t count = 0;
};

// Guards g_todo_count; every read, store and reset of the slot takes it.
std::mutex g_todo_mutex;
std::optional<TodoCount> g_todo_count;

std::optional<std::int64_t> cached_todo_count(platform::WallTime now) {
  std::lock_guard lock(g_todo_mutex);
  if (!g_todo_count) return std::nullopt;
  // The cast drops fractions, so a count 29.9 seconds old is still reused and one of exactly 30
  // seconds is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - g_todo_count->taken).count();
  // A clock set back makes the slot's age negative; counting again is the safe reading.
  if (age < 0 || age >= kTodoCountReuseSeconds) return std::nullopt;
  return g_todo_count->count;
}

// Counts for a viewer with access and system rights but no attendance right, approver role or
// linked person, so the number can differ from what a signed-in user sees on the home page.
std::int64_t count_todos(db::Db& db, platform::WallTime now) {
  todos::TodoScope scope;
  scope.access = true;
  scope.system = true;
  todos::TodoBuild build = todos::build_todos(db, scope);
  // The list is passed as complete only when no source failed; otherwise items absent through a
  // failed read would be taken for vanished and their stored decisions deleted.
  auto view = todos::list_todos(db, scope.access, scope.system, std::move(build.items), build.errors.empty(), now);
  return view ? static_cast<std::int64_t>(view->todos.size()) : 0;
}

// Counting runs outside the lock: two trays may count at once and the later store wins.
std::int64_t todo_count(db::Db& db) {
  // One time serves the check and the store, so the age runs from before the counting: a count
  // that takes 5 seconds is reused for about 25 more.
  const platform::WallTime now = platform::wall_now();
  if (auto cached = cached_todo_count(now)) return *cached;
  const std::int64_t count = count_todos(db, now);
  std::lock_guard lock(g_todo_mutex);
  g_todo_count = TodoCount{now, count};
  return count;
}

// Empty text means no update to show, whether none is stored, a read failed or the version is not
// eligible for this installation.
std::string offered_update(db::Db& db) {
  auto stored = update::load_stored_update(db);
  if (!stored || !*stored) return {};
  auto blocked = db::read_app_setting(db, update::kBlockedVersionKey);
  if (!blocked) return {};
  auto install_id = update::ensure_install_id(db);
  if (!install_id) return {};
  const update::UpdateManifest& manifest = (*stored)->manifest;
  return update::update_eligible(manifest, *blocked, *install_id) ? manifest.version : std::string();
}

}  // namespace

void forget_todo_count_for_tests() {
  std::lock_guard lock(g_todo_mutex);
  g_todo_count.reset();
}

db::Result<base::Document> device_status_overview(db::Db& db) {
  // With the window of 90 seconds, a check answered at 1000 still counts at 1090 but not at 1091.
  // A machine without any health row falls to the ELSE branch and is offline.
  auto rows = db.query_rows_cached(kDeviceQuery, static_cast<std::int64_t>(db::unix_now()),
                                   static_cast<std::int64_t>(kOnlineWindowSeconds));
  if (!rows) return std::unexpected(rows.error());
  std::int64_t disabled = 0, held = 0, offline = 0, online = 0;
  Array devices;
  for (const db::Row& r : *rows) {
    const bool retired = r[2].i != 0, is_online = r[3].i != 0, is_held = r[4].i != 0;
    std::string_view state;
    // Retirement wins over the other flags: such a machine counts as disabled only, even if it is
    // held or answered just now.
    if (retired) {
      ++disabled;
      state = kStateDisabled;
    } else {
      // Held overlaps with online and offline, so only disabled, online and offline add up to the
      // number of devices.
      if (is_held) ++held;
      if (is_online) ++online;
      else ++offline;
      state = is_online ? kStateOnline : kStateOffline;
    }
    Object entry;
    entry["name"] = fmt::format("{}-{}", r[0].i, r[1].s);
    entry["state"] = state;
    devices.emplace_back(std::move(entry));
  }
  const std::int64_t todos = todo_count(db);
  auto paused = db.query_int_cached(kPausedQuery);
  if (!paused) return std::unexpected(paused.error());

  Object counts;
  counts["disabled"] = disabled;
  counts["held"] = held;
  counts["offline"] = offline;
  counts["online"] = online;
  counts["paused"] = paused->value_or(0);
  counts["todos"] = todos;
  Object status;
  status["counts"] = std::move(counts);
  status["devices"] = std::move(devices);
  status["hw_code"] = cloud::hardware_code();
  status["service_state"] = kServiceRunning;
  status["share"] = cloud::share_status(db, false);
  status["update"] = offered_update(db);
  status["version"] = ORVI_VERSION;
  return base::answer_with_ok(true, std::move(status));
}

}  // namespace tray_status
