/*
 * Settles an item in review by reading the card machine and comparing it with today's plan.
 * verify_apply_item first checks that the item is still in review, that the machine is still among
 * the plan's entries and that the plan still gives the item's fingerprint; then
 * read_person_differences does the reading. Differences make the item failed, none make it
 * verified and settle older items, and after both the machine's paused items may be released. A
 * failed check or read leaves the rows as they were.
 */
#include "jobs/item_recheck.h"

#include "base/strings.h"
#include "devices/device_records.h"
#include "devices/device_register.h"
#include "jobs/item_fingerprint.h"
#include "jobs/item_states.h"
#include "jobs/person_items.h"
#include "people/device_user_record.h"
#include "protocol/persons.h"
#include "text/big5.h"

namespace jobs {
namespace {

constexpr std::string_view kNoItemText = "找不到這筆工作項目";
constexpr std::string_view kNotInReviewText = "此項目不需要讀回確認";
constexpr std::string_view kNotTargetText = "卡機不在目前人員門組內；未讀寫";
constexpr std::string_view kChangedText = "建立工作後人員或門組設定已變更；先重新檢視，不會自動寫入";
constexpr std::string_view kUnreachableText = "目前連不到卡機，還沒確認，也沒有更改卡機；請確認卡機連線後再試。";
constexpr std::string_view kNoRecordText = "人員讀回筆數為 0";
constexpr std::string_view kNameReadFailedText = "人員資料讀到了，但姓名欄位讀取失敗；尚未更改卡機。請再試一次。";
constexpr std::string_view kDiffersPrefix = "已讀取卡機：";
constexpr std::string_view kDiffersSuffix = "和系統資料不同。尚未更改卡機；確認後可按「重新寫入資料」。";
constexpr std::string_view kManualVerifiedText = "已由人工啟動讀回確認：人員參數與別名相符";
constexpr std::string_view kAliasLabel = "別名";


// The default stands for unreachable; a new ReadBackFailure value would show that text until it
// gets a case of its own.
std::string failure_text(ReadBackFailure f) {
  switch (f) {
    case ReadBackFailure::no_record: return std::string(kNoRecordText);
    case ReadBackFailure::name_unread: return std::string(kNameReadFailedText);
    default: return std::string(kUnreachableText);
  }
}

}  // namespace

std::expected<std::vector<std::string>, ReadBackFailure> read_person_differences(const people::DeviceUserPlan& plan,
                                                                                 const people::DeviceUserEntry& entry,
                                                                                 bool h_series) {
  const auto pos = static_cast<std::uint16_t>(plan.user_no);
  std::vector<std::string> labels;
  // One read gives all that is compared on this series: the name is left out, and unreachable is
  // the only failure that can come back.
  if (h_series) {
    auto held = protocol::read_device_user(entry.address, entry.node, pos);
    if (!held) return std::unexpected(ReadBackFailure::unreachable);
    const protocol::DeviceUserH want = h_record_of(entry.record);
    if (held->card_tag != want.card_tag) labels.emplace_back("卡號");
    if (held->pin != want.pin) labels.emplace_back("密碼");
    if (held->mode != want.mode) labels.emplace_back("管制模式/旗標");
    if (held->zone != want.zone) labels.emplace_back("時段");
    return labels;
  }
  auto records = protocol::read_person_records(entry.address, entry.node, pos, 1);
  if (!records) return std::unexpected(ReadBackFailure::unreachable);
  // An answer without a record is kept apart from no answer, because the user is told something
  // different.
  if (records->empty()) return std::unexpected(ReadBackFailure::no_record);
  labels = protocol::diff_device_user_fields(entry.record, records->front());
  // The name takes a second read. When it fails, differences already found are dropped, since half
  // a comparison settles nothing.
  auto names = protocol::read_aliases(entry.address, entry.node, pos, 1);
  if (!names) return std::unexpected(ReadBackFailure::name_unread);
  // Compared as the padded Big5 bytes, not as the database's text; an answer without a name counts
  // as a difference.
  if (names->empty() || names->front() != protocol::pad_name16(text::big5_encode(plan.alias)))
    labels.emplace_back(kAliasLabel);
  return labels;
}

base::Outcome<std::string> verify_apply_item(db::Db& db, std::int64_t job_id, std::uint32_t user_no,
                                             std::string_view device_key) {
  // If the job holds several person items for this position and machine, the newest one decides.
  auto item = db.query_rows(
      "SELECT state,fingerprint FROM apply_items WHERE job_id=?1 AND user_no=?2 AND device_key=?3 AND kind='person' "
      "ORDER BY id DESC LIMIT 1",
      job_id, user_no, device_key);
  if (!item) return db::refused(item.error());
  if (item->empty()) return base::refuse(base::RefusalKind::not_found, kNoItemText);
  if ((*item)[0][0].s != "review") return base::refuse(base::RefusalKind::conflict, kNotInReviewText);
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  auto plan = people::load_device_user_record(db, *active, user_no);
  if (!plan) return base::refuse(base::RefusalKind::conflict, plan.error().text);
  // Points into plan->entries, so plan must stay unchanged while entry is in use.
  const people::DeviceUserEntry* entry = nullptr;
  for (const auto& e : plan->entries)
    if (devices::format_device_key(e.address, e.node) == device_key) entry = &e;
  if (!entry) return base::refuse(base::RefusalKind::conflict, kNotTargetText);
  // After an edit to the name, the doors or the record, equality with today's plan would prove
  // nothing about what this item was to write.
  if (apply_item_fingerprint(*plan, *entry) != (*item)[0][1].s) return base::refuse(base::RefusalKind::conflict, kChangedText);

  auto labels = read_person_differences(*plan, *entry, devices::device_model(db, device_key) == "H");
  if (!labels) return base::refuse(base::RefusalKind::unavailable, failure_text(labels.error()));
  if (!labels->empty()) {
    std::string msg(kDiffersPrefix);
    // With two labels the message is the prefix, 卡號, the joining mark, 密碼 and the suffix; no mark
    // comes before the first label.
    for (std::size_t i = 0; i < labels->size(); ++i) {
      if (i > 0) msg += base::kListJoin;
      msg += (*labels)[i];
    }
    msg += kDiffersSuffix;
    // The read takes time, so the state is tested again here: an item that left review meanwhile
    // is not overwritten.
    if (auto u = db.run("UPDATE apply_items SET state='failed',msg=?1,updated_at=datetime('now') WHERE job_id=?2 "
                        "AND user_no=?3 AND device_key=?4 AND state='review'",
                        msg, job_id, user_no, device_key);
        !u)
      return db::refused(u.error());
    if (auto r = resume_paused_items(db, device_key); !r) return db::refused(r.error());
    // A refusal that comes after rows were changed: a caller that rolls back on it would lose the
    // failed state and the released items.
    return base::refuse(base::RefusalKind::conflict, msg);
  }
  if (auto u = db.run("UPDATE apply_items SET state='verified',msg=?1,updated_at=datetime('now') WHERE job_id=?2 "
                      "AND user_no=?3 AND device_key=?4 AND state='review'",
                      kManualVerifiedText, job_id, user_no, device_key);
      !u)
    return db::refused(u.error());
  auto newest = db.query_int(
      "SELECT MAX(id) FROM apply_items WHERE job_id=?1 AND user_no=?2 AND device_key=?3 AND state='verified'", job_id,
      user_no, device_key);
  if (!newest) return db::refused(newest.error());
  // MAX over no rows is NULL, as when the update above matched nothing and no verified item
  // exists; then there is nothing to reconcile.
  if (*newest) {
    if (auto r = reconcile_verified_items(db, **newest); !r) return db::refused(r.error());
  }
  // reconcile_verified_items releases paused items only when it found older unfinished ones to
  // settle, so the release is also asked for here.
  if (auto r = resume_paused_items(db, device_key); !r) return db::refused(r.error());
  return std::string(kRecheckConfirmedText);
}

}  // namespace jobs
