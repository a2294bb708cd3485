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
constexpr std::string_view kNotKept = "receipt_not_kept_for_person";
constexpr std::string_view kAdminRequired = "admin_required_for_event_isolation";
constexpr std::string_view kSessionNotActive = "queue_session_not_active";
constexpr std::string_view kAdvanceUnresolved = "queue_advance_unresolved";
constexpr std::string_view kNotConfirmed = "queue_advance_not_confirmed";
constexpr std::string_view kFinalizeConflict = "receipt_isolation_finalize_conflict";
constexpr std::string_view kApproveAction = "event_receipt_isolate_approve";
constexpr std::string_view kResultAction = "event_receipt_isolate_result";
constexpr std::string_view kApproved = "approved";
constexpr std::string_view kConfirmedAndKept = "confirmed_and_kept";
constexpr std::string_view kUnconfirmedPrefix = "unconfirmed:";
constexpr const char* kUnresolvedStates = "('prepared','inflight','acknowledged','uncertain')";

using Failure = std::unexpected<std::string>;
Failure refuse(std::string_view text) { return Failure(std::string(text)); }
Failure refuse(const db::Error& e) { return Failure(e.display()); }

bool is_held_for_receipt(const std::optional<std::string>& reason) {
  return reason && (*reason == kReceiptNotVerified || *reason == kReceiptSourceMismatch || *reason == kReceiptKeptForPerson);
}

struct Receipt {
  std::string device;
  protocol::Bytes raw;
  std::uint8_t node = 0;
  std::string state, detail;
};

db::Result<std::optional<Receipt>> read_receipt(db::Db& db, std::int64_t id) {
  auto rows = db.query_rows("SELECT source_device,raw_frame,requested_node,state,detail FROM event_receipts WHERE id=?1",
                            static_cast<long long>(id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Receipt>{};
  const auto& r = rows->front();
  return std::optional<Receipt>{Receipt{r[0].s, event::bytes_of(r[1].s), static_cast<std::uint8_t>(r[2].i), r[3].s, r[4].s}};
}

bool is_candidate(const Receipt& r) { return event::needs_person(r.state, r.detail); }

db::Result<bool> is_enabled_admin(db::Db& db, std::int64_t account) {
  auto n = db.query_int("SELECT 1 FROM auth_accounts WHERE id=?1 AND role='admin' AND enabled=1",
                        static_cast<long long>(account));
  if (!n) return std::unexpected(n.error());
  return n->has_value();
}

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
Reasoned<std::int64_t> journal_isolation(db::Db& db, std::int64_t receipt_id, std::int64_t approver,
                                             std::int64_t session, const QueueObservation& obs) {
  if (db.in_transaction() || obs.position >= std::numeric_limits<std::int64_t>::max() || !obs.head) {
    return refuse(kInvalidQueueEvidence);
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return refuse(tx.error());
  auto receipt = read_receipt(db, receipt_id);
  if (!receipt) return refuse(receipt.error());
  if (!*receipt || !is_candidate(**receipt)) return refuse(kNotKept);
  const Receipt& r = **receipt;
  auto admin = is_enabled_admin(db, approver);
  if (!admin) return refuse(admin.error());
  if (!*admin) return refuse(kAdminRequired);
  if (auto ok = set_aside_eligible(r.raw, r.node); !ok) return std::unexpected(ok.error());
  if (obs.device != r.device || *obs.head != r.raw) return refuse(kHeadOrSessionMismatch);
  if (auto a = auth::write_audit(db, approver, kApproveAction, std::to_string(receipt_id), kApproved); !a) {
    return refuse(a.error());
  }
  // Set aside by the person: from now on it is removed like a settled non-event, and kept.
  auto aside = db.run("UPDATE event_receipts SET state=?2 WHERE id=?1", static_cast<long long>(receipt_id), event::kIsolated);
  if (!aside) return refuse(aside.error());
  if (auto v = verify_receipt(db, receipt_id); !v) return std::unexpected(v.error());
  auto active = db.query_int("SELECT 1 FROM queue_sessions WHERE id=?1 AND device=?2 AND epoch=?3 AND state='active'",
                             static_cast<long long>(session), obs.device, obs.epoch);
  if (!active) return refuse(active.error());
  if (!*active) return refuse(kSessionNotActive);
  auto open = db.query_int(fmt::format("SELECT 1 FROM queue_advances WHERE device=?1 AND state IN {}", kUnresolvedStates),
                           obs.device);
  if (!open) return refuse(open.error());
  if (*open) return refuse(kAdvanceUnresolved);
  auto follows = follows_last_removal(db, obs.device, obs.epoch, session, obs.position);
  if (!follows) return refuse(follows.error());
  if (!*follows) return refuse(kNonconsecutiveOccurrence);
  auto put = db.run(
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7)",
      static_cast<long long>(session), static_cast<long long>(receipt_id), obs.device, obs.epoch,
      static_cast<long long>(obs.position), event::blob_of(r.raw), db::utc_now_text());
  if (!put) return refuse(put.error());
  const std::int64_t id = db.last_insert_rowid();
  if (auto c = tx->commit(); !c) return refuse(c.error());
  return id;
}

// Records the result once the removal is confirmed; the receipt stays, set aside, as evidence.
std::expected<void, std::string> finalize(db::Db& db, std::int64_t advance_id, std::int64_t approver,
                                          std::int64_t receipt_id) {
  auto a = load_queue_advance(db, advance_id);
  if (!a) return refuse(a.error());
  if (a->state != "confirmed") return refuse(kNotConfirmed);
  auto tx = db::Tx::immediate(db);
  if (!tx) return refuse(tx.error());
  auto admin = is_enabled_admin(db, approver);
  if (!admin) return refuse(admin.error());
  if (!*admin) return refuse(kAdminRequired);
  auto kept = db.query_int("SELECT 1 FROM event_receipts WHERE id=?1 AND source_device=?2 AND state=?3",
                           static_cast<long long>(a->receipt_id), a->device, event::kIsolated);
  if (!kept) return refuse(kept.error());
  if (!*kept || !a->reason.starts_with(kDiscardedPrefix)) return refuse(kFinalizeConflict);
  if (auto w = auth::write_audit(db, approver, kResultAction, std::to_string(receipt_id), kConfirmedAndKept); !w) {
    return refuse(w.error());
  }
  if (auto c = tx->commit(); !c) return refuse(c.error());
  return {};
}

}  // namespace

db::Result<std::string> list_held_receipts(db::Db& db) {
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
    if (!event::needs_person(r[4].s, r[5].s) || !set_aside_eligible(raw, node)) continue;
    auto frame = protocol::decode_short_frame(raw);
    auto e = protocol::parse_event_record(*frame);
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
  return base::json::dump(base::json::ordered({{"ok", true}, {"receipts", std::move(items)}}));
}

std::expected<void, std::string> isolate_event_receipt(db::Db& db, std::int64_t receipt_id, std::int64_t approver_id) {
  auto gate = collection_guard();
  if (!gate) return refuse(kGateClosed);

  auto receipt = read_receipt(db, receipt_id);
  if (!receipt) return refuse(receipt.error());
  if (!*receipt) return refuse(db::Error{db::ErrorKind::NoRows, 0, {}});
  if (!is_candidate(**receipt)) return refuse(kNotCandidate);
  const Receipt r = **receipt;
  if (auto ok = set_aside_eligible(r.raw, r.node); !ok) return ok;

  auto configs = devices::load_device_configs(db);
  if (!configs) return refuse(configs.error());
  auto device = std::find_if(configs->begin(), configs->end(),
                             [&](const devices::DeviceConfig& c) { return c.device_key == r.device; });
  if (device == configs->end()) return refuse(db::Error{db::ErrorKind::NoRows, 0, {}});
  if (device->node != r.node || device->retired_at) return refuse(kNotActive);
  const std::string letter = device->model == "H" ? "H" : "E";
  auto reason = hold_reason(db, r.device);
  if (!reason) return refuse(reason.error());
  if (!is_held_for_receipt(*reason)) return refuse(kNotHeldForReceipt);
  auto open = db.query_int(fmt::format("SELECT 1 FROM queue_advances WHERE device=?1 AND state IN {}", kUnresolvedStates),
                           r.device);
  if (!open) return refuse(open.error());
  if (*open) return refuse(kUnsettledRemoval);

  auto line = protocol::device_session(device->address);
  std::lock_guard held(*line);

  auto live = db.query_rows(
      "SELECT id,epoch,state FROM queue_sessions WHERE device=?1 AND state IN ('active','blocked') ORDER BY id DESC LIMIT 1",
      r.device);
  if (!live) return refuse(live.error());
  std::int64_t session = 0;
  std::string epoch;
  if (!live->empty() && (*live)[0][2].s == "blocked") return refuse(kSessionStuck);
  if (live->empty()) {
    epoch = isolation_epoch(letter);
    QueueContext first{std::nullopt, r.device, epoch, &db, device->address, true, r.node};
    first.read_tries = protocol::kReadTries;
    auto obs = observe_queue_head(first, r.device);
    if (!obs) return std::unexpected(obs.error());
    if (!obs->head || *obs->head != r.raw) return refuse(kHeadMoved);
    auto opened = open_queue_session(db, *obs);
    if (!opened) return std::unexpected(opened.error());
    session = *opened;
  } else {
    session = (*live)[0][0].i;
    epoch = (*live)[0][1].s;
  }

  QueueContext ctx{session, r.device, epoch, &db, device->address, true, r.node};
  ctx.read_tries = protocol::kReadTries;
  auto obs = observe_queue_head(ctx, r.device);
  if (!obs) return std::unexpected(obs.error());
  if (!obs->head || *obs->head != r.raw || obs->epoch != epoch) return refuse(kHeadMoved);

  auto advance = journal_isolation(db, receipt_id, approver_id, session, *obs);
  if (!advance) {
    if (auto h = hold_queue(db, r.device, advance.error()); !h) return refuse(h.error());
    return std::unexpected(advance.error());
  }
  if (auto removed = advance_queue(db, *advance, ctx); !removed) {
    if (auto h = hold_queue(db, r.device, removed.error()); !h) return refuse(h.error());
    (void)auth::write_audit(db, approver_id, kResultAction, std::to_string(receipt_id),
                            std::string(kUnconfirmedPrefix) + removed.error());
    return refuse(kUnproven + removed.error());
  }
  return finalize(db, *advance, approver_id, receipt_id);
}

}  // namespace event
