/*
 * Lets an administrator set aside the oldest event of a held machine when collection cannot
 * account for it, and shows which records wait for that decision. The approval, the changed
 * receipt and the planned removal are committed together before the machine is told to remove
 * anything; the result is recorded only once the removal is confirmed. The stored bytes of the
 * receipt are compared with the machine's head before the removal, so a different event is not
 * taken in its place. The line's lock is held from the first look to the final record. A failure
 * while journaling or removing writes a new hold reason.
 */
#include "event/isolation.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "auth/audit.h"
#include "db/settings.h"
#include "devices/device_register.h"
#include "event/holds.h"
#include "event/queue_advance.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "event/work_gate.h"
#include "platform/clock.h"
#include "protocol/device_session.h"
#include "protocol/events.h"
#include "protocol/exchange.h"
#include "base/json.h"
#include "base/strings.h"

namespace event {
namespace {


constexpr const char* kGateClosed = "系統更新準備中，請稍後重試";
constexpr const char* kNotCandidate = "這筆事件已變更，或不是等待人工處理的事件";
constexpr const char* kNotActive = "只允許對仍啟用、站號相符的卡機執行此操作";
constexpr const char* kNotHeldForReceipt = "設備目前不是因未核對事件而暫停";
constexpr const char* kUnsettledRemoval = "設備有尚未核對的移除工作；先完成唯讀狀態確認";
constexpr const char* kSessionStuck = "佇列工作階段已停住；不可自動略過或重送";
constexpr const char* kHeadMoved = "卡機最舊事件已變更；維持暫停，沒有移除任何事件";
constexpr const char* kUnproven = "移除結果未能核實，設備維持暫停：";
// Some of these words are more than answers to the caller: a refusal from journal_isolation is
// also stored as the machine's hold reason.
constexpr std::string_view kNotKept = "receipt_not_kept_for_person";
constexpr std::string_view kAdminRequired = "admin_required_for_event_isolation";
constexpr std::string_view kSessionNotActive = "queue_session_not_active";
constexpr std::string_view kAdvanceUnresolved = "queue_advance_unresolved";
constexpr std::string_view kNotConfirmed = "queue_advance_not_confirmed";
constexpr std::string_view kFinalizeConflict = "receipt_isolation_finalize_conflict";
constexpr std::string_view kApproveAction = "event_receipt_isolate_approve";
constexpr std::string_view kResultAction = "event_receipt_isolate_result";
constexpr std::string_view kUnconfirmedPrefix = "unconfirmed:";
// Spliced into the SQL text because a list cannot be bound as one parameter. resolve_queue_hold
// abandons the same four states; a state added to one list belongs in the other too.
constexpr const char* kUnresolvedStates = "('prepared','inflight','acknowledged','uncertain')";

using base::RefusalKind;

// A receipt or card machine that is gone answers with the database's own text for a missing row.
std::string missing_row_text() { return db::Error{db::ErrorKind::NoRows, 0, {}}.display(); }

// These are the same three reasons by which list_held_receipts selects machines, so a listed
// record is not refused here for its hold reason.
bool is_held_for_receipt(const std::optional<std::string>& reason) {
  if (!reason) return false;
  const base::Refusal held = stored_refusal(*reason);
  return is_reason(held, Reason::receipt_not_verified) || is_reason(held, Reason::receipt_source_mismatch) ||
         is_reason(held, Reason::receipt_kept_for_person);
}

// A copy of one stored row. The node is the one that was asked, which can differ from the node
// written inside the event; raw is compared byte for byte with the machine's head.
struct Receipt {
  std::string device;
  protocol::Bytes raw;
  std::uint8_t node = 0;
  std::string state, detail;
};

// An error means the database failed; an empty optional means there is no such receipt. Callers
// answer the two differently.
db::Result<std::optional<Receipt>> read_receipt(db::Db& db, std::int64_t id) {
  auto rows = db.query_rows("SELECT source_device,raw_frame,requested_node,state,detail FROM event_receipts WHERE id=?1",
                            static_cast<long long>(id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Receipt>{};
  const auto& r = rows->front();
  // The indexes follow the SELECT list and the values follow the order of the struct's fields, so
  // all three must change together.
  return std::optional<Receipt>{Receipt{r[0].s, event::bytes_of(r[1].s), static_cast<std::uint8_t>(r[2].i), r[3].s, r[4].s}};
}

bool is_candidate(const Receipt& r) { return event::needs_person(r.state, r.detail); }

// A kept unreadable reply is set aside as it came; any other record must be an event that
// collection cannot account for.
base::Outcome<void> aside_eligible(const protocol::Bytes& raw, std::uint8_t node, std::string_view detail) {
  // An unreadable reply cannot be judged as an event, so the only demand is that it has bytes to
  // compare with the head.
  if (detail == kReplyUnreadable) {
    if (raw.empty()) return base::refuse(RefusalKind::invalid_input, kInvalidQueueEvidence);
    return {};
  }
  return set_aside_eligible(raw, node);
}

// A missing account, another role and a disabled account all give false; an error is left for a
// failed query.
db::Result<bool> is_enabled_admin(db::Db& db, std::int64_t account) {
  auto n = db.query_int("SELECT 1 FROM auth_accounts WHERE id=?1 AND role='admin' AND enabled=1",
                        static_cast<long long>(account));
  if (!n) return std::unexpected(n.error());
  return n->has_value();
}

// Model letter, process id and wall-clock time to the millisecond keep separate runs apart. For
// model H, process 4321 and 05:06:07.089, the text starts with "H-isolate-4321-" and ends with
// "050607.089".
std::string isolation_epoch(std::string_view model_letter) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(platform::wall_now());
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  return fmt::format("{}-isolate-{}-{:04}{:02}{:02}{:02}{:02}{:02}.{:03}", model_letter, static_cast<long>(::getpid()),
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

// The evidence stage: journals the removal in one transaction, or returns why not.
base::Outcome<std::int64_t> journal_isolation(db::Db& db, std::int64_t receipt_id, std::int64_t approver,
                                               std::int64_t session, const QueueObservation& obs) {
  // The function opens its own transaction, so it cannot run inside another. The position must
  // leave room for its successor in a signed 64-bit column, and an empty queue has nothing to
  // remove.
  if (db.in_transaction() || obs.position >= std::numeric_limits<std::int64_t>::max() || !obs.head) {
    return base::refuse(RefusalKind::conflict, kInvalidQueueEvidence);
  }
  // Taking the write lock at the start keeps the rows checked below from changing before the
  // commit. The receipt is read again because the caller read it before talking to the machine.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto receipt = read_receipt(db, receipt_id);
  if (!receipt) return db::refused(receipt.error());
  if (!*receipt || !is_candidate(**receipt)) return base::refuse(RefusalKind::conflict, kNotKept);
  const Receipt& r = **receipt;
  auto admin = is_enabled_admin(db, approver);
  if (!admin) return db::refused(admin.error());
  if (!*admin) return base::refuse(RefusalKind::forbidden, kAdminRequired);
  if (auto ok = aside_eligible(r.raw, r.node, r.detail); !ok) return base::refuse(RefusalKind::conflict, ok.error().text);
  // Both the device and the exact bytes must agree; an approval for one record must not remove
  // another that has since become the oldest.
  if (obs.device != r.device || *obs.head != r.raw) return base::refuse(RefusalKind::conflict, kHeadOrSessionMismatch);
  // Written in the same transaction as the advance, so a refusal further down leaves no approval
  // behind in the audit.
  if (auto a = auth::write_audit(db, approver, kApproveAction, std::to_string(receipt_id), auth::AuditWord::approved);
      !a) {
    return db::refused(a.error());
  }
  // Set aside by the person: from now on it is removed like a settled non-event, and kept.
  auto aside = db.run("UPDATE event_receipts SET state=?2 WHERE id=?1", static_cast<long long>(receipt_id), event::kIsolated);
  if (!aside) return db::refused(aside.error());
  // Must come after the update: within this transaction it sees the receipt in its new state. If
  // it refuses, the update is not committed.
  if (auto v = verify_receipt(db, receipt_id); !v) return base::refuse(RefusalKind::conflict, v.error().text);
  // The id alone is not enough: the session must also belong to this device and epoch and still be
  // active.
  auto active = db.query_int("SELECT 1 FROM queue_sessions WHERE id=?1 AND device=?2 AND epoch=?3 AND state='active'",
                             static_cast<long long>(session), obs.device, obs.epoch);
  if (!active) return db::refused(active.error());
  if (!*active) return base::refuse(RefusalKind::conflict, kSessionNotActive);
  // While the outcome of an earlier removal is open, the queue's true position is in doubt, so a
  // second one is not planned on top of it.
  auto open = db.query_int(fmt::format("SELECT 1 FROM queue_advances WHERE device=?1 AND state IN {}", kUnresolvedStates),
                           obs.device);
  if (!open) return db::refused(open.error());
  if (*open) return base::refuse(RefusalKind::conflict, kAdvanceUnresolved);
  // A position that does not continue from the last removal suggests that something else moved the
  // queue, so this stops before anything is sent.
  auto follows = follows_last_removal(db, obs.device, obs.epoch, session, obs.position);
  if (!follows) return db::refused(follows.error());
  if (!*follows) return base::refuse(RefusalKind::conflict, kNonconsecutiveOccurrence);
  auto put = db.run(
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7)",
      static_cast<long long>(session), static_cast<long long>(receipt_id), obs.device, obs.epoch,
      static_cast<long long>(obs.position), event::blob_of(r.raw), db::utc_now_text());
  if (!put) return db::refused(put.error());
  // Read before any further insert on this connection, since the value is that of the latest
  // insert. The audit entry was written earlier and does not disturb it.
  const std::int64_t id = db.last_insert_rowid();
  // The caller sends the removal only after this commit, so an interruption during sending still
  // leaves a row that tells what was attempted.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return id;
}

// Records the result once the removal is confirmed; the receipt stays, set aside, as evidence.
base::Outcome<void> finalize(db::Db& db, std::int64_t advance_id, std::int64_t approver, std::int64_t receipt_id) {
  // Runs after the machine has been dealt with. A refusal here withholds the result entry in the
  // audit but does not undo the removal.
  auto a = load_queue_advance(db, advance_id);
  if (!a) return db::refused(a.error());
  if (a->state != "confirmed") return base::refuse(RefusalKind::conflict, kNotConfirmed);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto admin = is_enabled_admin(db, approver);
  if (!admin) return db::refused(admin.error());
  if (!*admin) return base::refuse(RefusalKind::forbidden, kAdminRequired);
  auto kept = db.query_int("SELECT 1 FROM event_receipts WHERE id=?1 AND source_device=?2 AND state=?3",
                           static_cast<long long>(a->receipt_id), a->device, event::kIsolated);
  if (!kept) return db::refused(kept.error());
  // The receipt must still be set aside for this device, and the advance must carry the discard
  // prefix; a removal confirmed in another way is not recorded as an isolation.
  if (!*kept || !a->reason.starts_with(kDiscardedPrefix)) return base::refuse(RefusalKind::conflict, kFinalizeConflict);
  if (auto w = auth::write_audit(db, approver, kResultAction, std::to_string(receipt_id),
                                 auth::AuditWord::confirmed_and_kept);
      !w) {
    return db::refused(w.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace

db::Result<base::Document> list_held_receipts(db::Db& db) {
  // The newest receipt of each machine held for a receipt: the record its queue waits behind.
  auto rows = db.query_rows(
      "SELECT r.id,r.source_device,r.requested_node,r.raw_frame,r.state,r.detail FROM event_receipts r "
      "JOIN queue_holds h ON h.device=r.source_device "
      "WHERE h.reason IN (?1,?2,?3) AND r.id=(SELECT MAX(id) FROM event_receipts n WHERE n.source_device=r.source_device) "
      "ORDER BY r.id",
      kReceiptNotVerified, kReceiptSourceMismatch, kReceiptKeptForPerson);
  if (!rows) return std::unexpected(rows.error());
  base::json::Array items;
  for (const auto& r : *rows) {
    const auto raw = event::bytes_of(r[3].s);
    const auto node = static_cast<std::uint8_t>(r[2].i);
    // Only the newest receipt of a machine was selected, so with receipts 7 and 9 a failed test on
    // 9 lists nothing for it; 7 is not offered instead.
    if (!event::needs_person(r[4].s, r[5].s) || !aside_eligible(raw, node, r[5].s)) continue;
    // An unreadable reply says nothing but itself.
    if (r[5].s == kReplyUnreadable) {
      items.push_back(base::json::ordered({{"id", r[0].i},
                                           {"device", r[1].s},
                                           {"node", r[2].i},
                                           {"detail", r[5].s},
                                           {"raw", base::hex_lower(raw)}}));
      continue;
    }
    // The decoded results are used without another check, so this depends on aside_eligible having
    // accepted the frame. Loosening that test would need a check here.
    auto frame = protocol::decode_short_frame(raw);
    auto e = protocol::parse_event_record(*frame);
    // node is the machine that was asked and source_node is what the event itself says; showing
    // both makes a mismatch visible.
    items.push_back(base::json::ordered({{"id", r[0].i},
                                         {"device", r[1].s},
                                         {"node", r[2].i},
                                         {"source_node", static_cast<unsigned>(e->node)},
                                         {"time", protocol::event_datetime_text(*e)},
                                         {"event", protocol::event_label(e->func_code, e->detail_code)},
                                         {"user_no", static_cast<unsigned>(e->user_no)},
                                         {"card_tag", static_cast<std::int64_t>(e->card_tag)},
                                         {"door", static_cast<unsigned>(e->door)},
                                         {"detail", r[5].s},
                                         {"raw", base::hex_lower(raw)}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"receipts", std::move(items)}}));
}

// True is the cautious answer, given whenever the question cannot be settled: no receipt, a
// database error, a changed or retired device, or a failed read. False needs a successful look
// that finds the queue empty or another event at its head.
bool still_held_behind_kept_record(db::Db& db, std::string_view device_key) {
  auto newest = db.query_int("SELECT MAX(id) FROM event_receipts WHERE source_device=?1", device_key);
  if (!newest || !*newest) return true;
  auto receipt = read_receipt(db, **newest);
  if (!receipt || !*receipt || !is_candidate(**receipt)) return true;
  const Receipt& r = **receipt;
  auto configs = devices::load_device_configs(db);
  if (!configs) return true;
  auto device = std::find_if(configs->begin(), configs->end(),
                             [&](const devices::DeviceConfig& c) { return c.device_key == device_key; });
  // A machine now set to another node would answer for a different queue, so its head would prove
  // nothing about this receipt.
  if (device == configs->end() || device->node != r.node || device->retired_at) return true;
  auto line = protocol::device_session(device->address);
  std::lock_guard held(*line);
  // The look has no session and a new epoch that is not stored; it opens nothing and plans no
  // removal. Any model other than H is treated as E.
  QueueContext ctx{std::nullopt, r.device, isolation_epoch(device->model == "H" ? "H" : "E"), &db, device->address,
                   true, r.node};
  ctx.read_tries = protocol::kReadTries;
  // The stored bytes of an unreadable reply are its only identity, so the head has to be taken raw
  // for the comparison below.
  ctx.raw_head = r.detail == kReplyUnreadable;
  auto obs = observe_queue_head(ctx, r.device);
  return !obs || (obs->head && *obs->head == r.raw);
}

base::Outcome<void> isolate_event_receipt(db::Db& db, std::int64_t receipt_id, std::int64_t approver_id) {
  // The guard stays alive until the function returns, so the gate covers the whole removal and the
  // recording of its result.
  auto gate = collection_guard();
  if (!gate) return base::refuse(RefusalKind::unavailable, kGateClosed);

  auto receipt = read_receipt(db, receipt_id);
  if (!receipt) return db::refused(receipt.error());
  if (!*receipt) return base::refuse(RefusalKind::not_found, missing_row_text());
  if (!is_candidate(**receipt)) return base::refuse(RefusalKind::conflict, kNotCandidate);
  const Receipt r = **receipt;
  // These early checks refuse before the machine is contacted. They hold no transaction, so
  // journal_isolation repeats the ones on the receipt, the approver and open removals.
  if (auto ok = aside_eligible(r.raw, r.node, r.detail); !ok) return base::refuse(RefusalKind::conflict, ok.error().text);
  const bool raw_head = r.detail == kReplyUnreadable;

  auto configs = devices::load_device_configs(db);
  if (!configs) return db::refused(configs.error());
  auto device = std::find_if(configs->begin(), configs->end(),
                             [&](const devices::DeviceConfig& c) { return c.device_key == r.device; });
  if (device == configs->end()) return base::refuse(RefusalKind::not_found, missing_row_text());
  // The removal goes to the node stored in the receipt, so the device's present setting must still
  // agree with it.
  if (device->node != r.node || device->retired_at) return base::refuse(RefusalKind::conflict, kNotActive);
  const std::string letter = device->model == "H" ? "H" : "E";
  auto reason = hold_reason(db, r.device);
  if (!reason) return db::refused(reason.error());
  if (!is_held_for_receipt(*reason)) return base::refuse(RefusalKind::conflict, kNotHeldForReceipt);
  auto open = db.query_int(fmt::format("SELECT 1 FROM queue_advances WHERE device=?1 AND state IN {}", kUnresolvedStates),
                           r.device);
  if (!open) return db::refused(open.error());
  if (*open) return base::refuse(RefusalKind::conflict, kUnsettledRemoval);

  auto line = protocol::device_session(device->address);
  // Held to the end, so that other users of this lock cannot talk on the line between the look at
  // the head and the removal it justifies.
  std::lock_guard held(*line);

  auto live = db.query_rows(
      "SELECT id,epoch,state FROM queue_sessions WHERE device=?1 AND state IN ('active','blocked') ORDER BY id DESC LIMIT 1",
      r.device);
  if (!live) return db::refused(live.error());
  std::int64_t session = 0;
  std::string epoch;
  // A blocked session is waiting for its own earlier work to be settled; starting a new one beside
  // it would bypass that.
  if (!live->empty() && (*live)[0][2].s == "blocked") return base::refuse(RefusalKind::conflict, kSessionStuck);
  // Opening a session takes an observation, so the first look is made without a session id.
  // Nothing is opened unless the head is this very receipt.
  if (live->empty()) {
    epoch = isolation_epoch(letter);
    QueueContext first{std::nullopt, r.device, epoch, &db, device->address, true, r.node};
    first.read_tries = protocol::kReadTries;
    first.raw_head = raw_head;
    auto obs = observe_queue_head(first, r.device);
    if (!obs) return base::refuse(RefusalKind::unavailable, obs.error().text);
    if (!obs->head || *obs->head != r.raw) return base::refuse(RefusalKind::conflict, kHeadMoved);
    auto opened = open_queue_session(db, *obs);
    if (!opened) return base::refuse(RefusalKind::storage, opened.error().text);
    session = *opened;
  } else {
    // The existing epoch is kept because journal_isolation looks for the session by id, device and
    // epoch together.
    session = (*live)[0][0].i;
    epoch = (*live)[0][1].s;
  }

  QueueContext ctx{session, r.device, epoch, &db, device->address, true, r.node};
  ctx.read_tries = protocol::kReadTries;
  ctx.raw_head = raw_head;
  // Observed with the session id in place, also when the session was opened a moment ago; this
  // observation is the one that gets journaled.
  auto obs = observe_queue_head(ctx, r.device);
  if (!obs) return base::refuse(RefusalKind::unavailable, obs.error().text);
  if (!obs->head || *obs->head != r.raw || obs->epoch != epoch) return base::refuse(RefusalKind::conflict, kHeadMoved);

  auto advance = journal_isolation(db, receipt_id, approver_id, session, *obs);
  if (!advance) {
    // Nothing was sent yet. The refusal becomes the hold reason, and if that cannot be stored, the
    // database error is returned instead.
    if (auto h = hold_queue(db, r.device, advance.error().text); !h) return db::refused(h.error());
    return std::unexpected(advance.error());
  }
  if (auto removed = advance_queue(db, *advance, ctx); !removed) {
    // The removal may or may not have reached the machine, so the hold is written first. The audit
    // entry is an extra whose own failure is ignored, as the caller is told of the unproven
    // removal anyway.
    if (auto h = hold_queue(db, r.device, removed.error().text); !h) return db::refused(h.error());
    (void)auth::write_audit(db, approver_id, kResultAction, std::to_string(receipt_id),
                            auth::AuditOutcome::detail(std::string(kUnconfirmedPrefix) + removed.error().text));
    return base::refuse(RefusalKind::unavailable, kUnproven + removed.error().text);
  }
  return finalize(db, *advance, approver_id, receipt_id);
}

}  // namespace event
