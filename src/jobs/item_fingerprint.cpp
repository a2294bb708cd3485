#include "jobs/item_fingerprint.h"

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "devices/endpoints.h"
#include "jobs/apply_model.h"

namespace jobs {

std::string apply_item_fingerprint(const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry) {
  std::string text = fmt::format("v1|{}|{}|{}|{}|{}|{}", plan.user_no, plan.alias,
                                 devices::format_device_key(entry.address, entry.node), entry.allowed ? "true" : "false",
                                 entry.record.doors, people::ctrl_user_text(entry.record));
  if (entry.lift) text += fmt::format("|lift={}", *entry.lift);
  return crypto::sha256_short_hex(text);
}

SyncState device_sync_state(const std::optional<UploadAttempt>& last, const people::DeviceUserPlan& plan,
                            const people::DeviceUserEntry& entry) {
  if (!last) return entry.record.access_mode != 0 || entry.allowed ? SyncState::pending : SyncState::synced;
  if (last->state != "verified") return SyncState::failed;
  if (!last->fingerprint) return SyncState::pending;
  return *last->fingerprint == apply_item_fingerprint(plan, entry) ? SyncState::synced : SyncState::pending;
}

}  // namespace jobs
