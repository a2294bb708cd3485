/*
 * Settles the items of one job and card machine that wait in review by reading the machine back.
 * reconcile_review_items sends person items to verify_apply_item, clears to reconcile_clear and
 * other kinds to reconcile_config, one after the other. A verdict has three values: match moves
 * the item to verified, difference to failed, and none leaves it in review for another try. The
 * handlers return nothing; the state they leave in the item's row is what gets counted at the end.
 */
#include "jobs/apply_reconcile.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "devices/device_records.h"
#include "devices/device_register.h"
#include "devices/positions.h"
#include "jobs/apply_model.h"
#include "jobs/device_checks.h"
#include "jobs/item_recheck.h"
#include "jobs/item_states.h"
#include "timezones/retired_zones.h"
#include "lift/controller.h"
#include "jobs/upload_attempts.h"
#include "protocol/device_clock.h"
#include "protocol/device_params.h"
#include "timezones/editor.h"
#include "timezones/content_fingerprints.h"

namespace jobs {
namespace {

constexpr std::string_view kConfigMatchText = "已讀回核對：卡機資料與電腦相符；沒有重新寫入";
constexpr std::string_view kConfigDiffersText = "已讀回核對：卡機資料與電腦不同；尚未更改卡機，需要時請再按「同步卡機」";
constexpr std::string_view kClearEmptyText = "已讀回核對：此位置已清空；沒有重新寫入";
constexpr std::string_view kClearOccupiedText = "已讀回核對：此位置尚未清空；沒有重新寫入，需要時請再同步";
constexpr std::string_view kSummaryTemplate =
    "讀回核對：{} 筆相符；{} 筆不同（未寫入，需要時再按套用）；{} 筆無法讀取（仍需處理）";
constexpr std::string_view kTimezonesKind = "timezones";
constexpr std::string_view kHolidaysKind = "holidays";
constexpr std::string_view kLiftKind = "lift";
// Below this many whole seconds of drift a clock counts as set.
constexpr std::int64_t kClockMatchLimit = 6;
// Highest position that still fits the 16-bit number passed to verify_slot_cleared.
constexpr std::uint32_t kLastPosition = 65535;

struct ReviewItem {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::string kind;
};

// Whether the card machine holds what the item wanted; none when it could not be read.
using Verdict = std::optional<bool>;

// The state test in the WHERE clause keeps a late verdict from overwriting an item that something
// else has moved out of review while the card machine was being read.
db::Result<int> store_verdict(db::Db& db, std::int64_t item_id, bool match, std::string_view match_text,
                         std::string_view differs_text) {
  return db.run("UPDATE apply_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE id=?3 AND state='review'",
                match ? "verified" : "failed", match ? match_text : differs_text, item_id);
}

Verdict clock_verdict(const devices::ActiveDevice& device) {
  auto clock = protocol::read_device_clock(device.address, device.node);
  if (!clock) return std::nullopt;
  auto drift = device_clock_offset(*clock);
  // An unreadable clock gives none, but a record that is no valid time gives false: it was read
  // and is certainly not set. A drift of -5 matches, 6 does not.
  return drift && std::llabs(*drift) < kClockMatchLimit;
}

Verdict zones_verdict(db::Db& db, const devices::ActiveDevice& device, std::string_view key, bool h) {
  if (timezones::h_series_zone_limit(db, h)) return std::nullopt;
  auto zones = timezones::load_time_zones(db);
  if (!zones) return std::nullopt;
  bool all = true;
  // A differing zone does not end the loop, because a later zone that cannot be read must still
  // turn the whole verdict into none.
  for (const timezones::Zone& zone : *zones) {
    // Zones past the H series' last one are left out of the comparison, though the fingerprint
    // recorded below still covers the full list.
    if (h && zone.idx > timezones::kHLastZone) continue;
    auto same = zone_matches_device(device.address, device.node, h, zone.idx, zone);
    if (!same) return std::nullopt;
    all = all && *same;
  }
  // The fingerprint comes from the same zones that were compared, so an edit made during the read
  // is not recorded as being on the card machine. Retired zones are released only after a full
  // match. Failures of either step are ignored and do not change the verdict.
  if (all) {
    (void)record_config_applied(db, key, kTimezonesKind, timezones::time_zone_fingerprint(*zones));
    (void)timezones::release_retired_time_zones(db);
  }
  return all;
}

Verdict holidays_verdict(db::Db& db, const devices::ActiveDevice& device, std::string_view key, bool h) {
  // Two lists on purpose: the card machine is compared with the cut one, but the fingerprint is
  // taken from the full one, as config_fingerprint does. Recording the cut list's fingerprint
  // would make config_differs report a difference whenever the two lists are not the same.
  auto cut = timezones::device_holiday_list(db);
  auto full = timezones::upcoming_holiday_dates(db);
  if (!cut || !full) return std::nullopt;
  auto same = holidays_match_device(device.address, device.node, h, *cut);
  if (!same) return std::nullopt;
  if (*same) (void)record_config_applied(db, key, kHolidaysKind, timezones::holiday_fingerprint(*full));
  return *same;
}

Verdict lift_verdict(db::Db& db, const devices::ActiveDevice& device, std::string_view key) {
  auto plan = lift::lift_floor_plan(db, key, lift::LiftScope{});
  // Taken before the slow reads, along with the plan. If the floors are edited meanwhile, the
  // older fingerprint is recorded and the newer content still shows as different.
  auto fingerprint = lift::lift_fingerprint(db, key);
  if (!plan || !fingerprint) return std::nullopt;
  const auto blocks = lift::group_lift_blocks(*plan);
  bool all = true;
  for (const auto& [first, pairs] : blocks) {
    auto bytes = protocol::read_device_eeprom(device.address, device.node, lift::lift_block_address(first),
                                              lift::kBlockBytes);
    // A short answer counts as unreadable; comparing it would set the planned floors against the
    // zeros that fill the rest of the block.
    if (!bytes || bytes->size() != lift::kBlockBytes) return std::nullopt;
    lift::LiftBlock read{};
    std::copy(bytes->begin(), bytes->end(), read.begin());
    // The planned pairs are patched into a copy of what was read, and the two are compared. Bytes
    // of the block outside the plan are equal on both sides and cannot cause a difference.
    if (lift::lift_block_differs(read, lift::patch_lift_block(read, first, pairs))) all = false;
  }
  if (all) {
    for (const auto& [first, pairs] : blocks) (void)lift::record_lift_applied(db, key, pairs);
    (void)record_config_applied(db, key, kLiftKind, *fingerprint);
  }
  return all;
}

// Position checks, clear record, verdict and release commit together or not at all.
void reconcile_clear(db::Db& db, const ReviewItem& item, const devices::ActiveDevice& device, std::string_view key,
                     bool h) {
  // Takes the write lock before the checks, so no other connection can give the position to
  // someone between the check and its release. The card machine is read while the lock is held, so
  // other writers wait that long. Each early return below skips the commit and leaves the item in
  // review.
  auto tx = db::Tx::immediate(db);
  if (!tx) return;
  auto position = db.query_int("SELECT user_no FROM apply_items WHERE id=?1", item.id);
  // Refuses a missing number and values such as 0 or 65536 before the narrowing casts, which would
  // turn 65536 into position 0.
  if (!position || !*position || **position < 1 || **position > kLastPosition) return;
  const auto user_no = static_cast<std::uint32_t>(**position);
  auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND COALESCE(card_tag,0)!=0)", user_no);
  // A person with a card holds this position again, so finding it occupied would say nothing about
  // the old clear. No verdict is given.
  if (!taken || taken->value_or(0) != 0) return;
  auto empty = verify_slot_cleared(h, device.address, device.node, static_cast<std::uint16_t>(user_no));
  if (!empty) return;
  // The proof of the clear is recorded before the pending clear is settled, and if either fails
  // the transaction is dropped, so the position is not released without its record.
  if (*empty) {
    if (!jobs::record_verified_clear(db, key, user_no)) return;
    if (!devices::settle_pending_clear(db, user_no, key)) return;
  }
  if (!store_verdict(db, item.id, *empty, kClearEmptyText, kClearOccupiedText)) return;
  if (*empty) {
    if (!reconcile_verified_items(db, item.id)) return;
  } else if (!resume_paused_items(db, key)) {
    return;
  }
  (void)tx->commit();
}

// Unlike a clear, this opens no transaction here, so the reads from the card machine hold no write
// lock taken by this function. A kind not named here, such as purge, gets no verdict and stays in
// review.
void reconcile_config(db::Db& db, const ReviewItem& item, const devices::ActiveDevice& device, std::string_view key,
                      bool h) {
  Verdict verdict;
  if (item.kind == "clock") verdict = clock_verdict(device);
  else if (item.kind == kTimezonesKind) verdict = zones_verdict(db, device, key, h);
  else if (item.kind == kHolidaysKind) verdict = holidays_verdict(db, device, key, h);
  else if (item.kind == kLiftKind) verdict = lift_verdict(db, device, key);
  else return;
  if (!verdict) return;
  if (!store_verdict(db, item.id, *verdict, kConfigMatchText, kConfigDiffersText)) return;
  // A match is passed on to reconcile_verified_items, a difference lets the card machine's paused
  // items resume. Both results are ignored because the item's own verdict is already stored.
  if (*verdict) (void)reconcile_verified_items(db, item.id);
  else (void)resume_paused_items(db, key);
}

}  // namespace

base::Outcome<ReconcileCounts> reconcile_review_items(db::Db& db, std::int64_t job_id, std::string_view device_key) {
  auto rows = db.query_rows(
      "SELECT id,user_no,kind FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state='review' ORDER BY id", job_id,
      device_key);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kNothingToReconcileText);
  std::vector<ReviewItem> items;
  for (const auto& r : *rows)
    items.push_back({r[0].i, static_cast<std::uint32_t>(r[1].i), r[2].s});

  // If the list cannot be read or the card machine is out of service, device stays empty. Person
  // items are still checked, while the others keep their review state and end up counted as
  // unreadable.
  auto active = devices::list_active_devices(db);
  const std::optional<devices::ActiveDevice> device =
      active ? devices::find_active_device(*active, device_key) : std::nullopt;
  const bool h = device && devices::device_model(db, device_key) == "H";

  ReconcileCounts counts;
  for (const ReviewItem& item : items) {
    if (item.kind == "person") {
      // It stores its own verdict; a refusal is counted by the state it leaves.
      (void)verify_apply_item(db, job_id, item.user_no, device_key);
    } else if (device && item.kind == "clear") {
      reconcile_clear(db, item, *device, device_key, h);
    } else if (device) {
      reconcile_config(db, item, *device, device_key, h);
    }
    // Reads the stored state instead of trusting a return value, which treats all handlers alike.
    // Three items ending as verified, failed and review count as 1 matching, 1 different and 1
    // unreadable. An item deleted meanwhile ends the call as not found, without counts.
    auto state = db.query_text("SELECT state FROM apply_items WHERE id=?1", item.id);
    if (!state) return db::refused(state.error());
    if (!*state) return base::refuse(base::RefusalKind::not_found, kNothingToReconcileText);
    if (**state == "verified" || **state == "resolved") ++counts.matching;
    else if (**state == "failed") ++counts.different;
    else ++counts.unreadable;
  }
  return counts;
}

// The arguments fill the template's placeholders by position, so both must keep the order
// matching, different, unreadable.
std::string reconcile_summary_text(const ReconcileCounts& counts) {
  return fmt::format(kSummaryTemplate, counts.matching, counts.different, counts.unreadable);
}

}  // namespace jobs
