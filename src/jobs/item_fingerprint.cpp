#include "jobs/item_fingerprint.h"

#include <iterator>
#include <tuple>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "devices/endpoints.h"
#include "jobs/apply_model.h"

namespace jobs {

namespace {

// "v1|position|name field|device key|allowed|doors|CtrlUser text", then "|lift=bits" when set.
void fingerprint_text(std::string& text, const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry,
                      std::string_view device_key, std::string_view record_text) {
  text.clear();
  fmt::format_to(std::back_inserter(text), "v1|{}|{}|{}|{}|{}|{}", plan.user_no, plan.alias, device_key,
                 entry.allowed ? "true" : "false", entry.record.doors, record_text);
  if (entry.lift) fmt::format_to(std::back_inserter(text), "|lift={}", *entry.lift);
}

bool same_record(const protocol::CtrlUser& a, const protocol::CtrlUser& b) {
  auto fields = [](const protocol::CtrlUser& u) {
    return std::tie(u.user_addr, u.card_tag, u.pin, u.access_mode, u.zone, u.doors, u.expire, u.level, u.zone2,
                    u.patrol, u.fp_card_omit, u.card_fp_omit, u.expire_enable, u.guest, u.pwd_change, u.antipassback);
  };
  return fields(a) == fields(b);
}

}  // namespace

std::string apply_item_fingerprint(const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry) {
  std::string text;
  fingerprint_text(text, plan, entry, devices::format_device_key(entry.address, entry.node),
                   people::ctrl_user_text(entry.record));
  return crypto::sha256_short_hex(text);
}

std::string PlanFingerprints::of(const people::DeviceUserEntry& entry, std::string_view device_key) {
  if (!record_ || !same_record(*record_, entry.record)) {
    record_text_ = people::ctrl_user_text(entry.record);
    record_ = &entry.record;
  }
  fingerprint_text(text_, plan_, entry, device_key, record_text_);
  return crypto::sha256_short_hex(text_);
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
  if (!last) return entry.record.access_mode != 0 || entry.allowed ? SyncState::pending : SyncState::synced;
  if (last->state != "verified") return SyncState::failed;
  if (!last->fingerprint) return SyncState::pending;
  return *last->fingerprint == fingerprints.of(entry, device_key) ? SyncState::synced : SyncState::pending;
}

}  // namespace jobs
