// What a person item of the sync queue writes, as a fingerprint, and whether a card machine
// verifiably holds it: the record of upload attempts compared with the person's plan today.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/sha256.h"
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

// The fingerprints of one plan's entries asked one after another, each as apply_item_fingerprint
// gives it: the record's text is written once for the entries that share it (a person's entries
// mostly do), since a pass over everybody asks for a million of them.
// The fingerprint's bytes: its 24 digits are these in lowercase hexadecimal.
using ShortDigest = std::array<std::uint8_t, crypto::kShortDigestBytes>;

class PlanFingerprints {
 public:
  explicit PlanFingerprints(const people::DeviceUserPlan& plan) : plan_(plan) {}
  // `device_key` is format_device_key of the entry's address and node.
  std::string of(const people::DeviceUserEntry& entry, std::string_view device_key);
  ShortDigest digest_of(const people::DeviceUserEntry& entry, std::string_view device_key);

 private:
  // The text apply_item_fingerprint digests.
  const std::string& text_of(const people::DeviceUserEntry& entry, std::string_view device_key);
  const people::DeviceUserPlan& plan_;
  const protocol::CtrlUser* record_ = nullptr;
  std::string prefix_, record_text_, text_;
};

// The same state with the entry's device key at hand and the plan's fingerprints asked of
// `fingerprints`.
SyncState device_sync_state(const UploadAttempt* last, const people::DeviceUserEntry& entry,
                            std::string_view device_key, PlanFingerprints& fingerprints);

}  // namespace jobs
