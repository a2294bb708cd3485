/*
 * Carries out changes to a person that reach the card machines, along two roads. Clearing and
 * uploading work on the machine at once and judge success by what is read back, with the
 * bookkeeping stored around the write. Disabling and deleting commit the change to the database
 * first and then queue a job, so a queueing failure after that is reported in the message of a
 * successful result rather than as a refusal. The private helpers turn protocol results into the
 * status words and texts that the callers receive.
 */
#include "jobs/person_devices.h"

#include <algorithm>

#include <fmt/format.h>

#include "payroll/payroll_in_use.h"
#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"
#include "devices/positions.h"
#include "jobs/apply_counts.h"
#include "jobs/apply_queue.h"
#include "jobs/person_items.h"
#include "jobs/selection_jobs.h"
#include "jobs/pending_deletions.h"
#include "protocol/persons.h"

namespace jobs {
namespace {

constexpr std::string_view kScanNotKeptText = "卡機讀取紀錄無法儲存，未清除";
constexpr std::string_view kPendingNotKeptText = "待清除狀態無法儲存，未清除";
constexpr std::string_view kClearedNotKeptText = "已清除但結果存檔失敗，位置仍保留待核對";
constexpr std::string_view kUploadStoppedSuffix = "；已停止後續傳送，先前卡機可能已完成，請查閱紀錄";
constexpr std::string_view kUploadDoneText = "各卡機人員參數皆已讀回核對相符（E 系列含別名）。尚未測試實際刷卡通行";
constexpr std::string_view kUploadPartialText = "部分或全部未完成，請查看各卡機結果；不會自動重送";
// Counts the non-empty entries as typed, before repeats are removed.
constexpr std::size_t kMaxDisableEntries = 5000;
constexpr std::string_view kDisableNobodyTemplate = "位置 {} 沒有人員；整批沒有變更";
constexpr std::string_view kDisableAction = "user_disable_cards";
constexpr std::string_view kDisableOutcomeTemplate = "changed={}";
constexpr std::string_view kOneSubjectTemplate = "位置 {}";
constexpr std::string_view kManySubjectTemplate = "{} 位";
constexpr std::string_view kNoDevicesReason = "沒有使用中的卡機";
constexpr std::string_view kDisabledNotQueuedTemplate = "已停用 {} 的卡片（電腦上）；尚未寫入卡機：{}";
constexpr std::string_view kDisabledQueuedTemplate = "已停用 {} 的卡片；{}。卡機會寫入後讀回核對。";
constexpr std::string_view kDeletedNotQueuedTemplate = "已刪除 #{}，但沒有排入從卡機移除（{}）；請到「同步卡機」按一次套用";
constexpr std::string_view kDeletedTemplate = "已刪除 #{}";
constexpr std::string_view kDeletedQueuedTemplate = "，正在從 {} 台卡機移除";
constexpr std::string_view kDeletedOfflineTemplate = "；{} 台卡機離線，恢復連線後按「同步卡機」就會移除";
constexpr std::string_view kDeletedTail = "。所有卡機移除前，這個用戶位置不會給新人使用。";

constexpr std::uint8_t kModeByteOccupied = 64;  // access mode bits start here

// The lower flag bits do not make a record occupied: with no card and no PIN, flags of 63 count as
// empty and 64 as occupied.
bool e_record_empty(const protocol::DeviceUserE& r) {
  return r.card_tag == 0 && r.pin == 0 && r.flags < kModeByteOccupied;
}

// A cleared name is made of spaces; a field holding zero bytes does not count as blank.
bool name_blank(const protocol::NameField& n) {
  return std::all_of(n.begin(), n.end(), [](std::uint8_t b) { return b == ' '; });
}

// Written empty and read back empty; any failure counts as not proven.
bool clear_and_prove(db::Db& db, const devices::ActiveDevice& device, std::uint16_t position) {
  // This model reports its proof in the one call: the call must succeed and its value must be
  // true.
  if (devices::device_model(db, devices::format_device_key(device)) == "H") {
    auto cleared = protocol::clear_device_user_slot(device.address, device.node, position);
    return cleared && *cleared;
  }
  // A missing acknowledgement does not end the step; the reads still run, but the result needs the
  // acknowledgement, exactly one record and one name, and both of them empty. The size tests stand
  // before front() because an empty reply has no first element.
  const bool acked = protocol::clear_device_user(device.address, device.node, position);
  auto record = protocol::read_person_records(device.address, device.node, position, 1);
  auto name = protocol::read_aliases(device.address, device.node, position, 1);
  return acked && record && record->size() == 1 && name && name->size() == 1 && e_record_empty(record->front()) &&
         name_blank(name->front());
}

// The record check decides first; the alias state matters only once the record is verified. A
// machine without alias support can therefore still be "verified", while an alias state not listed
// here gives "partial".
std::string_view upload_status(const protocol::PersonUploadResult& r) {
  switch (r.check) {
    case protocol::WriteCheck::NoAck: return "unconfirmed";
    case protocol::WriteCheck::ReadbackFailed: return "readback_failed";
    case protocol::WriteCheck::Mismatch: return "mismatch";
    case protocol::WriteCheck::Verified: break;
  }
  switch (r.alias_state) {
    case protocol::kAliasReadFailed: return "alias_readback_failed";
    case protocol::kAliasDiffers: return "alias_mismatch";
    case protocol::kAliasConfirmed:
    case protocol::kAliasUnsupported: return "verified";
    default: return "partial";
  }
}

// The flags can differ on purpose: on a machine without alias support a proven record gives ok
// true but alias_verified false.
UploadTarget target_of(const people::DeviceUserEntry& entry, const protocol::PersonUploadResult& r) {
  UploadTarget t;
  t.device = devices::format_device_key(entry.address, entry.node);
  t.node = entry.node;
  t.allowed = entry.allowed;
  t.ok = person_write_verified(r);
  t.msg = protocol::describe_user_upload_outcome(r);
  t.status = upload_status(r);
  t.user_ack = r.person_acked;
  t.alias_ack = r.alias_acked;
  t.user_verified = r.check == protocol::WriteCheck::Verified;
  t.alias_verified = r.alias_state == protocol::kAliasConfirmed;
  return t;
}

// Position 7 alone gives "位置 7", three positions give "3 位".
std::string subject_of(const std::vector<std::uint32_t>& positions) {
  return positions.size() == 1 ? fmt::format(kOneSubjectTemplate, positions.front())
                               : fmt::format(kManySubjectTemplate, positions.size());
}

// Positions 3 and 7 give "3,7"; used as the audit subject, where every position is spelled out.
std::string joined(const std::vector<std::uint32_t>& positions) {
  std::string out;
  for (std::uint32_t p : positions) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

}  // namespace

// The order carries the guarantee. The stored scans are marked out of date and the clear reopened
// before anything is sent, and the clear is settled only after the proof. A stop at any step
// leaves the position unproven rather than wrongly free.
Answer clear_person_from_device(db::Db& db, const devices::ActiveDevice& device, std::uint32_t user_no) {
  const std::string key = devices::format_device_key(device);
  if (!devices::mark_device_scans_dirty(db, key)) return {false, std::string(kScanNotKeptText)};
  // Back to pending before the write: an interrupted clear never leaves a row verified.
  if (!devices::reopen_pending_clear(db, user_no, key))
    return {false, std::string(kPendingNotKeptText)};
  // The position must be within 16 bits here, as the cast keeps only the low half; the range is
  // not tested in this function.
  if (!clear_and_prove(db, device, static_cast<std::uint16_t>(user_no))) return {false, std::string(kClearNotVerifiedText)};
  // The machine is already empty at this point, so a failure here gets its own text and the
  // position stays reserved.
  if (!devices::settle_pending_clear(db, user_no, key))
    return {false, std::string(kClearedNotKeptText)};
  return {true, std::string(kClearVerifiedText)};
}

// The checks up to the device limits run before the first write and refuse the request. From then
// on the result is a report, even when sending stops early, because earlier machines may already
// hold the new record.
base::Outcome<UploadReport> upload_person(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                          std::uint32_t user_no, std::optional<std::string_view> preview_token) {
  if (user_no < 1 || user_no > 65535) return base::refuse(base::RefusalKind::invalid_input, kPositionRangeText);
  auto plan = people::load_device_user_record(db, devices, user_no);
  if (!plan) return base::refuse(base::RefusalKind::conflict, plan.error().text);
  // A missing token is treated like an outdated one: without a preview of exactly this data
  // nothing is sent.
  if (!preview_token || *preview_token != plan->fingerprint)
    return base::refuse(base::RefusalKind::conflict, kStalePreviewText);
  // The whole plan is tested at once, so a limit on the last machine also stops the write to the
  // first.
  if (auto limits = devices::check_person_device_limits(db, people::plan_write_target(*plan)); !limits)
    return std::unexpected(limits.error());
  UploadReport report;
  report.ok = true;
  for (const auto& entry : plan->entries) {
    auto outcome = direct_person_upload(db, *plan, entry);
    // An error here means that the bookkeeping around the write could not be stored, and it ends
    // the loop. A machine that does not answer or reads back differently comes as an outcome
    // instead, and the next machine is still tried.
    if (!outcome) {
      report.ok = false;
      report.msg = outcome.error().text + std::string(kUploadStoppedSuffix);
      return report;
    }
    report.targets.push_back(target_of(entry, *outcome));
    report.ok = report.ok && report.targets.back().ok;
  }
  report.msg = report.ok ? kUploadDoneText : kUploadPartialText;
  return report;
}

// "7, 3,7" gives 3 and 7. Empty pieces are passed over, but one unreadable number refuses the
// whole list, and so does a list with no numbers.
base::Outcome<std::vector<std::uint32_t>> parse_disable_list(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t entries = 0;
  for (std::string_view piece : base::split(text, ',')) {
    const std::string_view p = base::trim_ascii(piece);
    if (p.empty()) continue;
    auto n = base::parse_u32(p);
    if (!n || ++entries > kMaxDisableEntries)
      return base::refuse(base::RefusalKind::invalid_input, kBadDisableListText);
    out.push_back(*n);
  }
  if (out.empty()) return base::refuse(base::RefusalKind::invalid_input, kBadDisableListText);
  // unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The transaction is committed before any machine work is queued. After that the cards are
// disabled in the register whatever happens, which is why later failures go through not_queued and
// keep the database change.
base::Outcome<QueuedChange> disable_people(db::Db& db, const std::vector<std::uint32_t>& positions,
                                           std::optional<std::int64_t> actor) {
  {
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    int changed = 0;
    for (std::uint32_t user_no : positions) {
      auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
      if (!present) return db::refused(present.error());
      // Returning before the commit also gives up the updates made for earlier positions in the
      // loop.
      if (present->value_or(0) == 0)
        return base::refuse(base::RefusalKind::not_found, fmt::format(kDisableNobodyTemplate, user_no));
      // The condition on mode keeps the count honest: of three people with one already at 0, the
      // audit says changed=2.
      auto r = db.run("UPDATE user_access SET mode=0 WHERE user_no=?1 AND mode<>0", user_no);
      if (!r) return db::refused(r.error());
      changed += *r;
    }
    // Written inside the same transaction, so the change is not committed without its audit entry.
    if (auto a = auth::write_audit(db, actor, kDisableAction, joined(positions),
                                   auth::AuditOutcome::detail(fmt::format(kDisableOutcomeTemplate, changed)));
        !a)
      return db::refused(a.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  const std::string subject = subject_of(positions);
  auto not_queued = [&](std::string_view reason) {
    return QueuedChange{fmt::format(kDisabledNotQueuedTemplate, subject, reason), std::nullopt};
  };
  auto active = devices::list_active_devices(db);
  if (!active) return not_queued(active.error().display());
  if (active->empty()) return not_queued(kNoDevicesReason);
  std::vector<std::string> keys;
  for (const auto& d : *active) keys.push_back(devices::format_device_key(d));
  // Only the people part of the selection is switched on; the job covers the keys of the active
  // machines listed above.
  SelectionJobRequest request;
  request.actor = actor;
  request.selection.people = true;
  request.people = positions;
  auto job = create_apply_job_from_selection(db, request, keys);
  if (!job) return not_queued(job.error().text);
  return QueuedChange{fmt::format(kDisabledQueuedTemplate, subject,
                                  apply_counts_text(job->queued, job->offline, job->nothing)),
                      *job};
}

// Payroll is asked before anything changes. The deletion is complete once delete_person_now
// reports Deleted, so a failed clearing job afterwards changes the message and leaves the job
// empty, but does not undo the deletion.
base::Outcome<QueuedChange> delete_person(db::Db& db, std::uint32_t user_no,
                                          const std::vector<std::string>& device_keys, std::string_view name) {
  auto payroll = payroll::person_payroll_table_in_use(db, user_no);
  if (!payroll) return db::refused(payroll.error());
  if (*payroll) return base::refuse(base::RefusalKind::conflict, **payroll);
  auto outcome = delete_person_now(db, user_no, device_keys);
  if (!outcome) return db::refused(outcome.error());
  switch (*outcome) {
    case DeleteOutcome::Busy: return base::refuse(base::RefusalKind::conflict, kDeleteBusyText);
    // Cancelled belongs to calls with only_while_pending, which is not set here; it shares the
    // answer for a missing person.
    case DeleteOutcome::NotFound:
    case DeleteOutcome::Cancelled: return base::refuse(base::RefusalKind::not_found, kDeleteNotFoundText);
    case DeleteOutcome::Deleted: break;
  }
  // The name comes from the caller, because the person's rows are gone by now and the job label
  // still needs it.
  auto job = enqueue_slot_clear_job(db, std::nullopt, user_no, name);
  if (!job) return QueuedChange{fmt::format(kDeletedNotQueuedTemplate, user_no, job.error().text), std::nullopt};
  std::string msg = fmt::format(kDeletedTemplate, user_no);
  // Zero counts are left out: two queued and none offline mention only the two machines being
  // cleared.
  if (job->queued != 0) msg += fmt::format(kDeletedQueuedTemplate, job->queued);
  if (job->offline != 0) msg += fmt::format(kDeletedOfflineTemplate, job->offline);
  msg += kDeletedTail;
  return QueuedChange{std::move(msg), *job};
}

}  // namespace jobs
