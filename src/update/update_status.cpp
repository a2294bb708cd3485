/*
 * Keeps the in-memory state of a running installation and builds the answers that show it beside
 * the stored offer. An installation claims its turn with try_claim_install, reports its phase and
 * progress, and ends with release_install; this state does not outlive the process. update_offer
 * and update_status share offer_before_last_error, so both decide availability the same way. Where
 * both mutexes are needed, g_busy_change_mutex is taken before g_phase_mutex, an order new code
 * must keep to avoid a deadlock.
 */
#include "update/update_status.h"

#include <atomic>
#include <mutex>

#include "base/json.h"
#include "base/parse.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "platform/service_host.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/update.h"
#include "update/update_settings.h"

namespace update {
namespace {

constexpr int kShownRuns = 5;

std::atomic<bool> g_busy{false};
std::atomic<std::uint32_t> g_progress{0};
std::mutex g_phase_mutex;
std::string g_phase;
// Busy changes only under this lock, and the status answer holds it from its read of busy to its
// read of the last error: an installation stores its failure before it lets go of busy, so the
// answer never shows an idle installation without the error it ended with. Nothing waits for the
// database under it but that one answer's few reads.
std::mutex g_busy_change_mutex;

// The blocked version, shown only while it is the offered one and newer than what runs.
std::string shown_blocked(const std::optional<std::string>& blocked, std::string_view latest) {
  if (!blocked || latest.empty() || *blocked != latest) return "";
  const auto current = parse_version(running_version());
  const auto version = parse_version(*blocked);
  // With 1.5.0 blocked and offered, the block shows while 1.4.0 runs and disappears once 1.5.0
  // runs. If the running version does not parse, the block is shown anyway.
  if (current && !(version && *version > *current)) return "";
  return *blocked;
}

}  // namespace

InstallStatus install_status() {
  InstallStatus s;
  // Separate reads, not one snapshot: a caller without g_busy_change_mutex can see busy from
  // before a release and the phase from after it.
  s.busy = g_busy.load();
  s.progress = g_progress.load();
  std::lock_guard lock(g_phase_mutex);
  s.phase = g_phase;
  return s;
}

bool try_claim_install() {
  std::lock_guard change(g_busy_change_mutex);
  // exchange returns the previous value, so only the caller that found false gets true, and that
  // caller owes a release_install.
  return !g_busy.exchange(true);
}

void release_install() {
  std::lock_guard change(g_busy_change_mutex);
  {
    std::lock_guard lock(g_phase_mutex);
    g_phase.clear();
  }
  g_progress.store(0);
  // Dropped last, so a reader that finds busy false does not pick up this installation's old phase
  // or progress.
  g_busy.store(false);
}

void set_install_phase(std::string_view phase) {
  std::lock_guard lock(g_phase_mutex);
  g_phase = phase;
}

void set_install_progress(std::uint32_t progress) { g_progress.store(progress); }

base::Outcome<std::optional<std::string>> restart_block_reason(db::Db& db) {
  auto pending = device_work_pending(db);
  // A failed query or a device-work reason is passed on unchanged, so device work wins when an
  // installation is running as well.
  if (!pending || *pending) return pending;
  if (g_busy.load()) return std::optional<std::string>(std::string(kInstallRunningReason));
  return std::optional<std::string>{};
}

namespace {

// The offer up to its last error, which the status reads later, beside busy.
base::Outcome<UpdateOffer> offer_before_last_error(db::Db& db) {
  auto settings = read_update_settings(db);
  if (!settings) return db::refused(settings.error());
  // A stored copy that no longer parses or verifies only empties what it would show.
  std::optional<StoredUpdate> stored;
  if (auto s = load_stored_update(db); s && *s) stored = std::move(**s);
  auto blocked = db::read_app_setting(db, kBlockedVersionKey);
  if (!blocked) return db::refused(blocked.error());
  // Fetched even with no stored update, so reading the offer can write to the database and can
  // fail on that write.
  auto install_id = ensure_install_id(db);
  if (!install_id) return std::unexpected(install_id.error());
  UpdateOffer offer{.current = std::string(running_version()), .mode = settings->mode, .window = settings->window};
  if (stored) {
    offer.latest = stored->manifest.version;
    offer.notes = stored->manifest.notes;
    offer.available = update_eligible(stored->manifest, *blocked, *install_id);
  }
  offer.blocked = std::move(*blocked);
  return offer;
}

base::Outcome<std::string> read_last_error(db::Db& db) {
  auto last_error = db::read_app_setting(db, kLastErrorKey);
  if (!last_error) return db::refused(last_error.error());
  return last_error->value_or("");
}

}  // namespace

base::Outcome<UpdateOffer> update_offer(db::Db& db) {
  auto offer = offer_before_last_error(db);
  if (!offer) return offer;
  // Needs no lock, because this answer does not carry busy.
  auto last_error = read_last_error(db);
  if (!last_error) return std::unexpected(last_error.error());
  offer->last_error = std::move(*last_error);
  return offer;
}

base::Outcome<base::Document> update_status(db::Db& db) {
  auto offer = offer_before_last_error(db);
  if (!offer) return std::unexpected(offer.error());
  // Newest first by id. A run without a finish time gets 0, which the answer passes on as `ended`.
  auto rows = db.query_rows(
      "SELECT from_version,to_version,trigger,state,detail,datetime(started_at,'unixepoch','localtime'),"
      "COALESCE(finished_at,0) FROM update_runs ORDER BY id DESC LIMIT ?1",
      kShownRuns);
  if (!rows) return db::refused(rows.error());
  auto last_check = db::read_app_setting(db, kLastCheckKey);
  if (!last_check) return db::refused(last_check.error());
  // The queries that need not agree with busy ran above, which keeps the hold short. The early
  // returns below unlock through the destructor.
  std::unique_lock change(g_busy_change_mutex);
  const InstallStatus install = install_status();
  auto retry_at = db::read_app_setting(db, kRetryAtKey);
  if (!retry_at) return db::refused(retry_at.error());
  bool registered = false;
  // A file name or cloud state that cannot be read shows as not registered instead of failing the
  // whole answer.
  if (auto file = db.main_file_name(); file && !file->empty()) registered = cloud::load_cloud_state(*file).has_value();
  auto last_error = read_last_error(db);
  if (!last_error) return std::unexpected(last_error.error());
  // The rest works on local copies, so an installation need not wait while the JSON is built.
  change.unlock();

  const bool available = offer->available;
  // Missing or unreadable text becomes 0. The answer shows the time only while an update is
  // available and the time lies ahead: at 1000, a stored 1500 is shown and 900 becomes 0.
  const std::uint64_t retry = base::parse_u64(retry_at->value_or("")).value_or(0);
  base::json::Array runs;
  for (const db::Row& r : *rows)
    runs.push_back(base::json::ordered({{"from", r[0].s},
                                        {"to", r[1].s},
                                        {"trigger", r[2].s},
                                        {"state", r[3].s},
                                        {"detail", r[4].s},
                                        {"at", r[5].s},
                                        {"ended", static_cast<long long>(r[6].i)}}));
  return base::answer_with_ok(
      true, base::json::ordered({
                {"current", offer->current},
                {"source", kSourceCentral},
                {"registered", registered},
                {"mode", offer->mode},
                {"window", offer->window},
                {"latest", offer->latest},
                {"notes", offer->notes},
                {"available", available},
                {"blocked", shown_blocked(offer->blocked, offer->latest)},
                {"last_check", static_cast<long long>(base::parse_i64(last_check->value_or("")).value_or(0))},
                {"last_error", *last_error},
                {"retry_at", static_cast<unsigned long long>(available && retry > db::unix_now() ? retry : 0)},
                {"busy", install.busy},
                {"phase", install.phase},
                {"progress", install.progress},
                {"can_install", platform::service_host::running_as_service()},
                {"runs", base::json::Value(std::move(runs))},
            }));
}

}  // namespace update
