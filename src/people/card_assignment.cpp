/*
 * Card changes, upload previews and random card numbers for the person register all run against
 * one database handle. A card change passes through three gates: the form is judged before any
 * query, the stored row and the card's other owner are then read under a write lock, and the
 * UPDATE repeats the row conditions. The preview joins the plan from load_device_user_record with
 * earlier upload attempts and the device limits. A drawn number is merely looked up, so it stays
 * open to others until set_person_card stores it.
 */
#include "people/card_assignment.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "crypto/random.h"
#include "db/settings.h"
#include "people/device_user_record.h"

namespace people {
namespace {

constexpr std::string_view kBadPositionText = "用戶位置無效";
constexpr std::string_view kNobodyTemplate = "#{} 沒有人員";
constexpr std::string_view kCardMovedTemplate = "#{} 的卡號已經變成 {}，沒有修改；請重新整理";
constexpr std::string_view kOccupantChangedText = "這個位置的人員已變更，請重新開始接收";
constexpr std::string_view kCardOwnedTemplate = "卡號 {} 已屬於 #{} {}，沒有填入";
constexpr std::string_view kChangedMeanwhileText = "卡號或人員資料已變更，請停止接收後重新開始";
constexpr std::string_view kCardSavedText = "卡號已儲存";
constexpr std::string_view kCardRestoredText = "已還原為未設定卡號";
constexpr std::string_view kCardAction = "user_card_set";
constexpr std::string_view kNoQrNumberText = "找不到可用的 QR 專用卡號，請再按一次";

// Failed and skipped draws use up a try as well, so the loop ends even when the random source
// gives nothing.
constexpr int kQrTries = 64;
constexpr std::uint32_t kQrFirstSite = 65000;
// The last site is 65000 + 535 = 65535, the largest that fits in 16 bits.
constexpr std::uint32_t kQrSites = 536;

using K = base::RefusalKind;

}  // namespace

std::optional<std::uint32_t> read_card_text(std::string_view text) { return base::read_card_code(text); }

base::Sent<SentCard> read_sent_card(std::string_view text) {
  // The empty display text is what later marks a blank card; code 0 alone does not.
  if (text.empty()) return SentCard{};
  const auto code = read_card_text(text);
  if (!code) return std::unexpected(base::Unread{std::string(text)});
  return SentCard{*code, std::string(text)};
}

base::Outcome<CardSet> set_person_card(db::Db& db, const CardForm& form, std::optional<std::int64_t> actor) {
  const auto& user_no = form.user_no;
  if (!user_no) return base::refuse(K::invalid_input, kBadPositionText);
  const auto& sent = form.card;
  // Decided by the text, so a typed card that reads as code 0 is no restore and is refused below.
  const bool restore = sent && sent->display.empty();
  if (!restore && (!sent || sent->code == 0 || sent->code == kNoCardCode))
    return base::refuse(K::invalid_input, kBadCardText);
  // sent holds a value from here on: a restore implies one, and the check above returned for the
  // rest.
  const std::string& card_text = sent->display;
  const std::uint32_t card = sent->code;
  // Only compared with the stored code, which was read the same way when it was saved.
  const std::uint32_t expect = form.expect;
  // Going back to no card needs the confirmation and a card to take away; expect 0 means the
  // console saw none.
  if (restore && (!form.restore_blank || expect == 0))
    return base::refuse(K::invalid_input, kBadCardText);

  // The write lock is taken before the first read, so no other connection can write between the
  // checks and the UPDATE.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto stored = db.query_rows("SELECT COALESCE(card_tag,0),COALESCE(card_display,'') FROM users WHERE user_no=?1",
                              *user_no);
  if (!stored) return db::refused(stored.error());
  if (stored->empty()) return base::refuse(K::not_found, fmt::format(kNobodyTemplate, *user_no));
  const auto stored_card = static_cast<std::uint32_t>((*stored)[0][0].i);
  // A NULL card_tag reads as 0, so expect 0 matches a person without a card. If the console saw 0
  // and 7 is stored now, the change is refused.
  if (expect != stored_card)
    return base::refuse(K::conflict, fmt::format(kCardMovedTemplate, *user_no, (*stored)[0][1].s));
  // Two occupants of one position may both have no card, which the card comparison cannot tell
  // apart. An identity that cannot be read is refused like a changed one.
  if (form.person_id) {
    auto current = require_current_person_id(db, *user_no);
    if (!current || *current != *form.person_id) return base::refuse(K::conflict, kOccupantChangedText);
  }
  // Code 0 is shared by everybody without a card, so it has no single owner to look for.
  if (card != 0) {
    auto owner = db.query_rows(
        "SELECT user_no,COALESCE(name,'') FROM users WHERE card_tag=?1 AND user_no<>?2 LIMIT 1", card, *user_no);
    if (!owner) return db::refused(owner.error());
    if (!owner->empty())
      return base::refuse(K::conflict, fmt::format(kCardOwnedTemplate, card_text, (*owner)[0][0].i, (*owner)[0][1].s));
  }
  // The conditions again inside the update itself: nothing may have moved since the reads.
  auto changed = db.run(
      "UPDATE users SET card_tag=?2,card_display=?3,updated_at=?4 WHERE user_no=?1 AND COALESCE(card_tag,0)=?5 "
      "AND NOT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?1 AND state<>'verified') "
      "AND (?2=0 OR NOT EXISTS(SELECT 1 FROM users o WHERE o.card_tag=?2 AND o.user_no<>?1))",
      *user_no, card, restore ? std::string() : card_text, db::local_now_text(), stored_card);
  if (!changed) return db::refused(changed.error());
  // No row changes either when the position has a pending_clear entry that is not yet verified, a
  // condition tested nowhere before the UPDATE.
  if (*changed != 1) return base::refuse(K::conflict, kChangedMeanwhileText);
  (void)auth::write_audit(db, actor, kCardAction, fmt::format("#{}", *user_no), auth::AuditWord::ok);
  // Read after the UPDATE but before the commit, so it shows the new card, and a failure here
  // drops the change too.
  auto status = user_position_status(db, *user_no);
  if (!status) return std::unexpected(status.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return CardSet{std::string(restore ? kCardRestoredText : kCardSavedText), std::move(*status)};
}

base::Outcome<UploadPreview> preview_person_upload(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                   std::uint32_t user_no) {
  auto plan = load_device_user_record(db, devices, user_no);
  if (!plan) return std::unexpected(plan.error());
  UploadPreview out;
  auto rows = db.query_rows(
      "SELECT a.device_key,a.state,a.allowed,a.door_bits,a.started_at,a.operation FROM device_upload_attempts a "
      "WHERE a.user_no=?1 AND a.person_id=(SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL) "
      "AND a.id=(SELECT MAX(b.id) FROM device_upload_attempts b WHERE b.person_id=a.person_id AND "
      "b.device_key=a.device_key) ORDER BY a.device_key",
      user_no);
  if (!rows) return db::refused(rows.error());
  for (const auto& r : *rows)
    out.last_uploads.push_back({r[0].s, r[1].s, r[2].i != 0, static_cast<std::uint16_t>(r[3].i), r[4].s, r[5].s});
  // A limit does not fail the preview; its text becomes the blocker. This must run before the plan
  // is moved away below.
  if (auto limits = devices::check_person_device_limits(db, plan_write_target(*plan)); !limits)
    out.blocker = limits.error().text;
  out.plan = std::move(*plan);
  return out;
}

base::Outcome<std::uint32_t> allocate_qr_card_number(db::Db& db) {
  for (int i = 0; i < kQrTries; ++i) {
    std::uint32_t r = 0;
    if (!crypto::fill_random(&r, sizeof r)) continue;
    // One draw supplies both parts: the low 16 bits give the number, the high 16 bits the site.
    const std::uint32_t code = r & 0xFFFF;
    if (code == 0 || code == 0xFFFF) continue;
    // For r = 0x00030005 the number is 5 and the site 65000 + 3, giving 65003 * 65536 + 5 =
    // 4260036613. The largest result, 65535 * 65536 + 65534, still fits in 32 bits and stays below
    // kNoCardCode.
    const std::uint32_t candidate = (kQrFirstSite + (r >> 16) % kQrSites) * 65536 + code;
    auto used = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM users WHERE card_tag=?1) OR EXISTS(SELECT 1 FROM device_slots WHERE card_tag=?1)",
        candidate);
    if (!used) return db::refused(used.error());
    if (used->value_or(0) == 0) return candidate;
  }
  return base::refuse(K::unavailable, kNoQrNumberText);
}

}  // namespace people
