/*
 * Writes one entry of a person's plan as a text, digests it, and compares the digest with the one
 * stored at the last upload attempt to tell whether the card machine is up to date.
 * apply_item_fingerprint formats the whole text anew, while PlanFingerprints puts the same text
 * together from parts it keeps between calls. The two texts must stay equal byte for byte, since
 * both device_sync_state overloads compare against stored fingerprints.
 */
#include "jobs/item_fingerprint.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "devices/endpoints.h"
#include "jobs/apply_model.h"

namespace jobs {

namespace {

// Decides whether the kept record text may be used again. A field that ctrl_user_text writes must
// also be compared here, or two different records would share one fingerprint.
bool same_record(const protocol::CtrlUser& a, const protocol::CtrlUser& b) {
  auto fields = [](const protocol::CtrlUser& u) {
    return std::tie(u.user_addr, u.card_tag, u.pin, u.access_mode, u.zone, u.doors, u.expire, u.level, u.zone2,
                    u.patrol, u.fp_card_omit, u.card_fp_omit, u.expire_enable, u.guest, u.pwd_change, u.antipassback);
  };
  return fields(a) == fields(b);
}

}  // namespace

std::string apply_item_fingerprint(const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry) {
  std::string text = fmt::format("v1|{}|{}|{}|{}|{}|{}", plan.user_no, plan.alias,
                                 devices::format_device_key(entry.address, entry.node), entry.allowed ? "true" : "false",
                                 entry.record.doors, people::ctrl_user_text(entry.record));
  // Added only when present, so an entry without lift and one with lift bits of 0 get different
  // fingerprints.
  if (entry.lift) text += fmt::format("|lift={}", *entry.lift);
  return crypto::sha256_short_hex(text);
}

std::string PlanFingerprints::of(const people::DeviceUserEntry& entry, std::string_view device_key) {
  return crypto::sha256_short_hex(text_of(entry, device_key));
}

ShortDigest PlanFingerprints::digest_of(const people::DeviceUserEntry& entry, std::string_view device_key) {
  const crypto::Sha256Digest full = crypto::sha256(text_of(entry, device_key));
  ShortDigest out{};
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

const std::string& PlanFingerprints::text_of(const people::DeviceUserEntry& entry, std::string_view device_key) {
  // record_ points into the entry of an earlier call, so that entry must still be alive and
  // unchanged when the next one is asked.
  if (!record_ || !same_record(*record_, entry.record)) {
    record_text_ = people::ctrl_user_text(entry.record);
    record_ = &entry.record;
  }
  // The text apply_item_fingerprint writes, put together by hand: the plan's part once, numbers in
  // decimal as the format writes them.
  if (prefix_.empty()) prefix_ = fmt::format("v1|{}|{}|", plan_.user_no, plan_.alias);
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of the 24 bytes.
  const auto decimal = [&](std::uint64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    text_.append(digits, end);
  };
  // Starts over in the same buffer, so the reference returned earlier now shows the new text.
  text_.assign(prefix_);
  text_.append(device_key).append(entry.allowed ? "|true|" : "|false|");
  decimal(entry.record.doors);
  text_.push_back('|');
  text_.append(record_text_);
  if (entry.lift) {
    text_.append("|lift=");
    decimal(*entry.lift);
  }
  return text_;
}

SyncState device_sync_state(const std::optional<UploadAttempt>& last, const people::DeviceUserPlan& plan,
                            const people::DeviceUserEntry& entry) {
  if (!last) return entry.record.access_mode != 0 || entry.allowed ? SyncState::pending : SyncState::synced;
  if (last->state != "verified") return SyncState::failed;
  if (!last->fingerprint) return SyncState::pending;
  return *last->fingerprint == apply_item_fingerprint(plan, entry) ? SyncState::synced : SyncState::pending;
}

SyncState device_sync_state(const UploadAttempt* last, const people::DeviceUserEntry& entry,
                            std::string_view device_key, PlanFingerprints& fingerprints) {
  // The tests and their order match the overload above; change both together.
  if (!last) return entry.record.access_mode != 0 || entry.allowed ? SyncState::pending : SyncState::synced;
  if (last->state != "verified") return SyncState::failed;
  if (!last->fingerprint) return SyncState::pending;
  return *last->fingerprint == fingerprints.of(entry, device_key) ? SyncState::synced : SyncState::pending;
}

}  // namespace jobs
