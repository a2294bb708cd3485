// What a person item of the sync queue writes, as a fingerprint, and whether a card machine
// verifiably holds it: the record of upload attempts compared with the person's plan today.
#pragma once

#include <optional>
#include <string>

#include "people/device_user_record.h"

namespace jobs {

// "v1|position|name field|device key|allowed|doors|CtrlUser text" (and "|lift=bits" for a lift
// controller), SHA-256, the first 12 bytes as 24 lowercase hexadecimal digits.
std::string apply_item_fingerprint(const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry);

// The last upload attempt of a person's live identity on one card machine.
struct UploadAttempt {
  std::string state;
  std::optional<std::string> fingerprint;
};

enum class SyncState { synced = 0, pending = 1, failed = 2 };

// No attempt: pending when the entry writes an access mode or lets the person pass, else synced;
// an attempt not exactly "verified": failed; verified: synced when its fingerprint equals the
// entry's today, pending otherwise (also without one).
SyncState device_sync_state(const std::optional<UploadAttempt>& last, const people::DeviceUserPlan& plan,
                            const people::DeviceUserEntry& entry);

}  // namespace jobs
