#include "jobs/sync_state.h"

#include <map>
#include <utility>

#include "devices/device_records.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"

namespace jobs {
namespace {

people::DeviceSyncState people_state(SyncState s) {
  switch (s) {
    case SyncState::synced: return people::DeviceSyncState::Synced;
    case SyncState::pending: return people::DeviceSyncState::Pending;
    case SyncState::failed: return people::DeviceSyncState::Failed;
  }
  return people::DeviceSyncState::Pending;
}

}  // namespace

db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos) {
  std::vector<std::uint32_t> everybody;
  if (!user_nos) {
    auto rows = db.query_rows("SELECT user_no FROM users ORDER BY user_no");
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows) everybody.push_back(static_cast<std::uint32_t>(r[0].i));
    user_nos = &everybody;
  }
  std::vector<people::PersonSyncStates> out;
  if (user_nos->empty()) return out;
  // One snapshot for every read; the people lists call this inside their own.
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto active = devices::list_active_devices(db);
  if (!active) return std::unexpected(active.error());
  if (active->empty()) {
    for (std::uint32_t u : *user_nos) out.push_back({u, std::vector<people::DeviceSyncState>{}});
    return out;
  }
  // The last attempt of each person's live identity per card machine; former occupants of a
  // position never count.
  auto attempts = db.query_rows(
      "SELECT p.user_no,a.device_key,a.state,a.fingerprint,MAX(a.id) FROM device_upload_attempts a "
      "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL GROUP BY p.user_no,a.device_key");
  if (!attempts) return std::unexpected(attempts.error());
  std::map<std::pair<std::uint32_t, std::string>, UploadAttempt> last;
  for (auto& r : *attempts) {
    UploadAttempt a{r[2].s, r[3].is_null() ? std::nullopt : std::optional<std::string>(r[3].s)};
    last.emplace(std::make_pair(static_cast<std::uint32_t>(r[0].i), r[1].s), std::move(a));
  }
  for (std::uint32_t u : *user_nos) {
    auto plan = people::build_device_user_record(db, *active, u);
    if (!plan) {
      out.push_back({u, std::nullopt});
      continue;
    }
    std::vector<people::DeviceSyncState> states;
    for (const auto& entry : plan->entries) {
      auto it = last.find({u, devices::format_device_key(entry.address, entry.node)});
      const std::optional<UploadAttempt> attempt =
          it == last.end() ? std::nullopt : std::optional<UploadAttempt>(it->second);
      states.push_back(people_state(device_sync_state(attempt, *plan, entry)));
    }
    out.push_back({u, std::move(states)});
  }
  return out;
}

}  // namespace jobs
