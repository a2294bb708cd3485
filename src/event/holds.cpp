/*
 * Stores, reads and lifts the hold that pauses a machine's event collection, and turns reason
 * words into text for people. The device key identifies the row in queue_holds, so a machine has
 * one reason at a time and a later one replaces it. Lifting first looks at the machine if its
 * oldest event was kept for a person, then clears the advances, sessions and hold together in one
 * transaction.
 */
#include "event/holds.h"

#include <utility>

#include "db/settings.h"
#include "event/isolation.h"
#include "event/queue_advance.h"
#include "event/reasons.h"

namespace event {
namespace {


constexpr std::pair<std::string_view, std::string_view> kExplanations[] = {
    {kAdvanceNotProven, "送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）"},
    {kResponseNotVerifiedAck, "卡機回覆不是預期的確認"},
    {kSendResultUnknown, "移除指令送出後沒有收到回覆"},
    {kPostflightReadFailed, "移除後讀取佇列失敗；系統每幾秒會自動重新核對（只讀取、不重送），通過就恢復收取"},
    {kPreflightReadFailed, "移除前重新讀取失敗"},
    {kHeadChanged, "移除前最舊事件已改變"},
    {kUnknownEventNotEligible, "舊版留下的未命名事件正在自動核對；成功後會略過並繼續收取"},
    {kReceiptNotVerified, "異常事件正在自動核對；略過前會先確認卡機佇列已前進"},
    {kReceiptSourceMismatch, "事件來源站號與設定不符；正在核對並略過，不會納入通行紀錄"},
    {kPersistedAttendanceMissing, "通行事件對應的打卡紀錄缺漏"},
    {kSessionBlocked, "先前的收取工作未完成，需要讀回確認"},
    {kModelMismatchE, "設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（AR-721H／727H 請選 H 系列）"},
    {kQueueStatusUnrecognized, "卡機佇列狀態格式無法辨識"},
    {kReceiptKeptForPerson,
     "卡機最舊的一筆事件無法列入通行紀錄，已保存原始紀錄並暫停收取；請在這台卡機的頁面查看這筆事件，確認後擱置即可繼續收取後面的事件"},
    {kHeadReplyUnreadable, "卡機回覆的最舊事件多次讀取都無法辨識，沒有移除任何事件；請檢查卡機後再按「恢復收取」"},
    {kMachineRestarted, "卡機自己重新啟動過，沒有送出任何移除指令；系統核對後會自動繼續收取"},
    {kQueueChangedElsewhere,
     "卡機上的事件有變動，但不是本系統移除的，也不是卡機重新啟動造成的：可能有其他程式正在讀取這台卡機，沒有移除任何事件；請確認沒有其他程式讀取後再按「恢復收取」"},
    {kNonconsecutiveOccurrence,
     "卡機最舊事件的位置沒有接續上一筆移除：可能有其他程式正在讀取這台卡機，沒有移除任何事件；請確認沒有其他程式讀取後再按「恢復收取」"},
};

// The stored text goes through stored_refusal before the comparison, so the test is on the reason
// it stands for. No hold counts as false.
bool is_kept_for_person(const std::optional<std::string>& held) {
  return held && is_reason(stored_refusal(*held), Reason::receipt_kept_for_person);
}

}  // namespace

db::Result<int> hold_queue(db::Db& db, std::string_view device_key, std::string_view reason) {
  auto r = db.run(
      "INSERT INTO queue_holds(device,reason,held_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(device) DO UPDATE SET reason=excluded.reason,held_at=excluded.held_at",
      device_key, reason, db::utc_now_text());
  if (!r) return std::unexpected(r.error());
  return static_cast<int>(*r);
}

db::Result<std::optional<std::string>> hold_reason(db::Db& db, std::string_view device_key) {
  return db.query_text("SELECT reason FROM queue_holds WHERE device=?1", device_key);
}

base::Outcome<void> resolve_queue_hold(db::Db& db, std::string_view device_key) {
  // Lifted while the machine still reports the kept record as its oldest event, the hold would be
  // back at the next read: that record is for a person to look at and set aside. One that is gone
  // from the machine's head (the machine answers properly again) is in nobody's way.
  auto before = hold_reason(db, device_key);
  if (!before) return db::refused(before.error());
  const bool kept = is_kept_for_person(*before);
  if (kept && still_held_behind_kept_record(db, device_key))
    return base::refuse(base::RefusalKind::conflict, kSetAsideFirstText);
  // The look at the machine is over before this point, so the database's write lock is not held
  // while waiting for a reply.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto reason = hold_reason(db, device_key);
  if (!reason) return db::refused(reason.error());
  // The hold may have changed since the first reading. A kept record that appeared in between was
  // never compared with the machine's head, so it is refused here; one that was already checked
  // passes.
  if (is_kept_for_person(*reason) && !kept) return base::refuse(base::RefusalKind::conflict, kSetAsideFirstText);
  // On the right-hand side, reason is still the old value, so the prefix is put before it and the
  // earlier cause stays readable.
  auto abandoned = db.run(
      "UPDATE queue_advances SET state='abandoned',reason=?2||reason,finished_at=?3 WHERE device=?1 "
      "AND state IN ('prepared','inflight','acknowledged','uncertain')",
      device_key, kManualResolvedPrefix, db::utc_now_text());
  if (!abandoned) return db::refused(abandoned.error());
  auto closed = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')",
                       device_key);
  if (!closed) return db::refused(closed.error());
  auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1", device_key);
  if (!deleted) return db::refused(deleted.error());
  // Returning before the commit means that the two updates above are not kept for a machine
  // without a hold.
  if (*deleted == 0) return base::refuse(base::RefusalKind::not_found, kNotHeldText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

// The whole word must match. An unknown word comes back as the caller's own view, so the result
// lives no longer than the string passed in.
std::string_view hold_reason_text(std::string_view reason) {
  for (const auto& [word, text] : kExplanations) {
    if (word == reason) return text;
  }
  return reason;
}

}  // namespace event
