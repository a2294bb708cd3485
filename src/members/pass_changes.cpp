/*
 * Carries out the changes to a member's pass: issue, extend, renew the QR, revoke, clear for
 * recycling and share as a link. Operations on an existing member begin with require_member, then
 * check the request, write to the database and record an audit line. Issuing, extending, reissuing
 * and revoking end in queue_member_apply, since the stored change reaches the card machines
 * through that job; recycling and sharing start none. Refusals come back as values, but a job that
 * cannot start is still answered as success because the change is already stored.
 */
#include "members/pass_changes.h"

#include <limits>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/strings.h"
#include "crypto/random.h"
#include "db/settings.h"
#include "jobs/apply_counts.h"
#include "jobs/selection_jobs.h"
#include "members/member_settings.h"
#include "members/member_texts.h"
#include "people/card_assignment.h"
#include "people/person_register.h"
#include "text/big5.h"

namespace members {
namespace {

namespace json = base::json;

constexpr std::string_view kNoPositionRefusal = "會員編號無效";
constexpr std::string_view kJobQueuedTemplate = "{}；{}";
constexpr std::string_view kJobNotStartedTemplate = "{}；尚未寫入卡機：{}";
constexpr std::string_view kStartFormatRefusal = "開始日格式須為 YYYY-MM-DD";
constexpr std::string_view kNotSavedRefusal = "未儲存";
constexpr std::string_view kNoPositionSavedRefusal = "儲存結果沒有會員編號";
constexpr std::string_view kIssuedTemplate = "已發給 {}（#{}），{}到 {}";
constexpr std::string_view kChooseRefusal = "請選方案或填新的到期日";
constexpr std::string_view kEndFormatRefusal = "到期日格式須為 YYYY-MM-DD";
constexpr std::string_view kEndPastRefusal = "新的到期日不能早於今天";
constexpr std::string_view kNoCardRefusal = "這位會員沒有卡號，請先換發 QR";
constexpr std::string_view kNoAccessRefusal = "這位會員還沒有通行設定，請到人員頁設定門組";
constexpr std::string_view kExtendedTemplate = "#{} 已延長到 {}";
constexpr std::string_view kReissuedTemplate = "#{} 已換發新的 QR，舊的寫入卡機後失效";
constexpr std::string_view kRevokedTemplate = "#{} 已撤銷";
constexpr std::string_view kNotRecyclableTemplate = "#{} 還不能回收：要先撤銷，或到期滿 {} 天";
constexpr std::string_view kNoShareAddressRefusal = "這台主機目前沒有可以分享的網址；請開遠端網址，或改用「下載圖片」";
constexpr std::string_view kShareOffRefusal = "分享連結已在會員設定關閉；請改用下載圖片";
constexpr std::string_view kShareRevokedRefusal = "這位會員已撤銷，先延長恢復再分享";
constexpr std::string_view kShareExpiredRefusal = "這位會員已到期，先延長再分享";
constexpr std::string_view kSharedRemote = "連結已建立；舊的連結已失效";
constexpr std::string_view kSharedLan =
    "連結已建立，但這是內網網址：會員要連同一個網路才打得開。要讓會員在外面也能打開，請到系統設定開啟遠端網址。";
constexpr std::string_view kRandomFailedRefusal = "無法產生連結，請再試一次";
constexpr std::string_view kShareUrlTemplate = "{}q/{}";
constexpr std::string_view kUserTargetTemplate = "user_no={}";
constexpr std::string_view kIssueOutcomeTemplate = "{} until {}";
constexpr std::string_view kExtendOutcomeTemplate = "until {}";
constexpr std::string_view kCardTemplate = "{}:{:05}";
constexpr std::size_t kMaxNameChars = 40;
constexpr std::size_t kMaxPhoneChars = 30;
constexpr std::size_t kAliasBytes = 16;
constexpr std::size_t kTokenBytes = 16;

std::string target_of(std::uint32_t user_no) { return fmt::format(kUserTargetTemplate, user_no); }

// The result of the write is dropped, so a failed audit entry neither stops nor undoes the change
// it describes.
void audit(db::Db& db, const Actor& actor, std::string_view action, std::uint32_t user_no,
           const auth::AuditOutcome& outcome) {
  (void)auth::write_audit(db, actor.id, action, target_of(user_no), outcome);
}

// The upper 16 bits, a colon, then the lower 16 bits padded to five digits: card 65538
// (0x00010002) becomes "1:00002".
std::string card_text(std::uint32_t card) { return fmt::format(kCardTemplate, card >> 16, card & 0xFFFFu); }

}  // namespace

// Tells apart three failures: no usable number in the request, a database error, and a number that
// belongs to nobody or to a person of another kind. The `person_kind` test keeps the operations
// here from changing other people's rows.
base::Outcome<std::uint32_t> require_member(db::Db& db, std::optional<std::uint32_t> user_no) {
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kNoPositionRefusal);
  auto found = db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND person_kind='member'", *user_no);
  if (!found) return db::refused(found.error());
  if (!*found) return base::refuse(base::RefusalKind::not_found, fmt::format(kNotMemberRefusal, *user_no));
  return *user_no;
}

// Call it after the writes are done: both branches answer ok, and a failed start only changes the
// text, sets `job` to null and `queued` to 0, and leaves `offline` out.
base::Document queue_member_apply(db::Db& db, const Actor& actor, std::uint32_t user_no, std::string_view msg) {
  auto job = jobs::start_target_apply_job(db, {actor.id, {}, {}, std::vector<std::uint32_t>{user_no}});
  if (!job) {
    return base::answer_with_ok(true, json::Object{{"job", nullptr},
                                                   {"msg", fmt::format(kJobNotStartedTemplate, msg, job.error().text)},
                                                   {"queued", 0},
                                                   {"user_no", user_no}});
  }
  return base::answer_with_ok(true, json::Object{{"job", job->id},
                                                 {"msg", fmt::format(kJobQueuedTemplate, msg,
                                                                     jobs::apply_counts_text(job->queued, job->offline, job->nothing))},
                                                 {"offline", job->offline},
                                                 {"queued", job->queued},
                                                 {"user_no", user_no}});
}

// An exact end moment wins over the date, so a pass with one shows its minutes and another the day
// alone.
std::string end_text(const Validity& v) {
  return v.end_at ? datetime_minutes_text(*v.end_at) : base::format_date(v.end_date);
}

// Takes whole characters from the front until the next one no longer fits 16 bytes in Big5. The
// alias itself stays in UTF-8; the encoding serves only for measuring. With one ASCII letter
// followed by eight two-byte characters, the first seven bring the count to 15 and the eighth
// would make 17, so it is left out whole. If the first character has no Big5 form, the alias is
// empty.
std::string member_alias(std::string_view name) {
  const std::string_view trimmed = base::trim_space(name);
  std::string alias;
  std::size_t bytes = 0, i = 0;
  while (i < trimmed.size()) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting them gives the length of the
    // character at `i`, so it is not split.
    std::size_t n = 1;
    while (i + n < trimmed.size() && (static_cast<unsigned char>(trimmed[i + n]) & 0xC0) == 0x80) ++n;
    const std::string_view ch = trimmed.substr(i, n);
    const text::Big5Replaced encoded = text::big5_encode_replacing(ch);
    // A character without a Big5 form would reach the card machine as "?": the alias ends before it.
    if (encoded.replaced != 0 || bytes + encoded.bytes.size() > kAliasBytes) break;
    bytes += encoded.bytes.size();
    alias += ch;
    i += n;
  }
  return alias;
}

// Saves the person, card and access through one form, then stores the plan under the new number.
// Only `end_date` goes into the form; the caller must pass `end_at` to set_member_valid_until with
// the returned number.
base::Outcome<std::uint32_t> issue_member_person(db::Db& db, const Actor& actor, std::string_view name,
                                                 std::string_view phone, std::string_view plan_id,
                                                 const Validity& validity, const ResolvedPlan& plan) {
  auto card = people::allocate_qr_card_number(db);
  if (!card) return base::refuse(base::RefusalKind::conflict, card.error().text);
  const std::string trimmed(base::trim_space(name));
  people::PersonForm form;
  form.name = trimmed;
  // Trimmed again because the cut can fall right after a space: a 15-letter word, a space and more
  // text gives 16 bytes ending in the space.
  form.alias = std::string(base::trim_space(member_alias(trimmed)));
  form.card = people::SentCard{*card, card_text(*card)};
  form.employment_status = "active";
  form.employment_start = validity.start_date;
  form.person_kind = "member";
  form.access_mode = 1;
  form.group_id = plan.group_id;
  // A zone no form could carry reads as none, which the register refuses.
  if (plan.zone >= 0 && plan.zone <= std::numeric_limits<std::uint32_t>::max())
    form.zone = static_cast<std::uint32_t>(plan.zone);
  form.zone2 = 0;
  form.expire_enable = true;
  form.expire_until = validity.end_date;
  form.fp_card_omit = true;
  form.card_fp_omit = true;
  if (!phone.empty()) form.profile = people::PersonProfileForm{.phone = std::string(base::trim_space(phone))};
  auto saved = people::save_person(db, form, actor.username);
  if (!saved) {
    return base::refuse(base::RefusalKind::invalid_input,
                        saved.error().text.empty() ? std::string(kNotSavedRefusal) : saved.error().text);
  }
  // Number 0 means the save gave no position; going on would store the plan and the audit line
  // under user 0.
  if (saved->user_no == 0) return base::refuse(base::RefusalKind::storage, kNoPositionSavedRefusal);
  if (auto s = set_member_plan(db, saved->user_no, plan_id, plan.name); !s) return db::refused(s.error());
  audit(db, actor, "member_issue", saved->user_no,
        auth::AuditOutcome::detail(fmt::format(kIssueOutcomeTemplate, plan_id, base::format_date(validity.end_date))));
  return saved->user_no;
}

// The checks of name, phone, plan, start and validity all come before the person is saved, so a
// refusal from one of them leaves no new member behind.
base::Outcome<base::Document> issue_member_pass(db::Db& db, const Actor& actor, const IssueRequest& form) {
  const std::string_view name = form.name;
  const std::string_view phone = form.phone;
  const std::size_t name_chars = base::char_count(name);
  if (name_chars == 0 || name_chars > kMaxNameChars)
    return base::refuse(base::RefusalKind::invalid_input, kNameRefusal);
  if (base::char_count(phone) > kMaxPhoneChars) return base::refuse(base::RefusalKind::invalid_input, kPhoneRefusal);
  const std::string& plan_id = form.plan;
  auto plan = resolve_member_plan(db, plan_id);
  if (!plan) return std::unexpected(plan.error());
  // The clock is read once, so the start day and the current moment cannot fall on different sides
  // of midnight.
  const LocalDateTime now = local_now_datetime();
  const base::Date today = date_of(now);
  base::Date start = today;
  // Two levels of optional: the outer one is empty when the start sent is not a valid date, the
  // inner one when none was sent, which leaves today.
  if (!form.start) return base::refuse(base::RefusalKind::invalid_input, kStartFormatRefusal);
  if (const std::optional<base::Date>& d = *form.start) {
    if (std::chrono::sys_days{*d} < std::chrono::sys_days{today})
      return base::refuse(base::RefusalKind::invalid_input, kStartPastRefusal);
    start = *d;
  }
  auto validity = compute_validity({.mode = form.term,
                                    .hours = form.hours,
                                    .until = form.until.moment,
                                    .plan_days = plan->days,
                                    .plan_hours = plan_hours(db, plan_id),
                                    .start = start,
                                    .now = now,
                                    .current_end = std::nullopt});
  if (!validity) return std::unexpected(validity.error());
  auto user_no = issue_member_person(db, actor, name, phone, plan_id, *validity, *plan);
  if (!user_no) return std::unexpected(user_no.error());
  if (auto s = set_member_valid_until(db, *user_no, validity->end_at); !s) return db::refused(s.error());
  const std::string until = end_text(*validity);
  base::Document answer = queue_member_apply(db, actor, *user_no,
                                             fmt::format(kIssuedTemplate, base::trim_space(name), *user_no, plan->name, until));
  // Added to whichever answer came back, so the end is given even when the job did not start.
  answer.body.object["until"] = until;
  return answer;
}

// Gives an existing member a new end and at the same time undoes a revocation or a departure. The
// end comes from a plan, a plain date or another term; the tests and writes after that are shared
// by the three ways.
base::Outcome<base::Document> extend_member_pass(db::Db& db, const Actor& actor, const ExtendRequest& form) {
  auto user_no = require_member(db, form.user_no);
  if (!user_no) return std::unexpected(user_no.error());
  const LocalDateTime now = local_now_datetime();
  const base::Date today = date_of(now);
  auto stored_end = db.query_text("SELECT valid_until FROM member_profiles WHERE user_no=?1", *user_no);
  if (!stored_end) return db::refused(stored_end.error());
  // Stays none when no end moment is stored. The plan and other ways hand it to compute_validity;
  // the date way ignores it, as the sent day replaces the end outright.
  const std::optional<LocalDateTime> current_end = *stored_end ? parse_datetime_text(**stored_end) : std::nullopt;

  const std::string_view term = form.term;
  const std::string& plan_id = form.plan;
  const SentEnd& until = form.until;
  // An explicit term decides the way. Without one it is inferred, plan before date: a request with
  // an empty term, a plan and an end date uses the plan and ignores the date. Terms other than
  // "plan" and "date" pass unchanged to compute_validity as its mode.
  enum class Way { plan, date, other } way = Way::other;
  if (term.empty()) {
    if (!plan_id.empty()) way = Way::plan;
    else if (!until.blank) way = Way::date;
    else return base::refuse(base::RefusalKind::invalid_input, kChooseRefusal);
  } else if (term == "plan") {
    if (plan_id.empty()) return base::refuse(base::RefusalKind::invalid_input, kChooseRefusal);
    way = Way::plan;
  } else if (term == "date") {
    if (until.blank) return base::refuse(base::RefusalKind::invalid_input, kChooseRefusal);
    way = Way::date;
  }
  Validity validity;
  if (way == Way::plan) {
    auto plan = resolve_member_plan(db, plan_id);
    if (!plan) return std::unexpected(plan.error());
    if (auto s = set_member_plan(db, *user_no, plan_id, plan->name); !s) return db::refused(s.error());
    auto v = compute_validity({.mode = "plan",
                               .plan_days = plan->days,
                               .plan_hours = plan_hours(db, plan_id),
                               .start = today,
                               .now = now,
                               .current_end = current_end});
    if (!v) return std::unexpected(v.error());
    validity = *v;
  } else if (way == Way::date) {
    // This way takes whole days only, so an end with a time of day is refused.
    if (until.timed) return base::refuse(base::RefusalKind::invalid_input, kChooseRefusal);
    if (!until.day) return base::refuse(base::RefusalKind::invalid_input, kEndFormatRefusal);
    validity = {today, *until.day, std::nullopt};
  } else {
    // No plan is resolved for these terms, so the plan length is a filler of one day and no hours.
    auto v = compute_validity({.mode = term,
                               .hours = form.hours,
                               .until = until.moment,
                               .plan_days = 1,
                               .plan_hours = 0,
                               .start = today,
                               .now = now,
                               .current_end = current_end});
    if (!v) return std::unexpected(v.error());
    validity = *v;
  }
  auto row = find_member_row(db, *user_no);
  if (!row) return std::unexpected(row.error());
  // Applies to all three ways. An end of today is still accepted, yesterday is not.
  if (std::chrono::sys_days{validity.end_date} < std::chrono::sys_days{today})
    return base::refuse(base::RefusalKind::invalid_input, kEndPastRefusal);
  if (!row->has_card) return base::refuse(base::RefusalKind::conflict, kNoCardRefusal);
  // The year is kept as two digits, so 2031 is written as 31. Mode 0, the revoked state, goes back
  // to 1, while another mode is kept as it was.
  auto changed = db.run(
      "UPDATE user_access SET expire_enable=1,expire_y=?1,expire_m=?2,expire_d=?3,"
      "mode=CASE WHEN mode=0 THEN 1 ELSE mode END WHERE user_no=?4",
      (int(validity.end_date.year()) % 100), unsigned(validity.end_date.month()), unsigned(validity.end_date.day()),
      *user_no);
  if (!changed) return db::refused(changed.error());
  // No row was matched, so the member has no access settings to extend; the update does not create
  // them.
  if (*changed == 0) return base::refuse(base::RefusalKind::conflict, kNoAccessRefusal);
  // A person who has left counts as having no access whatever the mode says, so the status and the
  // leaving date are reset as well.
  if (auto r = db.run("UPDATE users SET employment_status='active',employment_end=NULL WHERE user_no=?1", *user_no); !r)
    return db::refused(r.error());
  if (auto s = set_member_valid_until(db, *user_no, validity.end_at); !s) return db::refused(s.error());
  const std::string end = end_text(validity);
  audit(db, actor, "member_extend", *user_no, auth::AuditOutcome::detail(fmt::format(kExtendOutcomeTemplate, end)));
  return queue_member_apply(db, actor, *user_no, fmt::format(kExtendedTemplate, *user_no, end));
}

// Overwrites the card number in place; plan, end and access stay as they are. The old QR stops
// working once the queued job has written the new number to the card machine.
base::Outcome<base::Document> reissue_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> position) {
  auto user_no = require_member(db, position);
  if (!user_no) return std::unexpected(user_no.error());
  auto card = people::allocate_qr_card_number(db);
  if (!card) return base::refuse(base::RefusalKind::conflict, card.error().text);
  auto row = find_member_row(db, *user_no);
  if (!row) return std::unexpected(row.error());
  if (auto r = db.run("UPDATE users SET card_tag=?1,card_display=?2,updated_at=?3 WHERE user_no=?4", *card,
                      card_text(*card), db::local_now_text(), *user_no);
      !r)
    return db::refused(r.error());
  audit(db, actor, "member_reissue", *user_no, auth::AuditWord::ok);
  return queue_member_apply(db, actor, *user_no, fmt::format(kReissuedTemplate, *user_no));
}

// Sets mode 0 and keeps card, end date and plan, so extending can later restore the pass with the
// same QR.
base::Outcome<base::Document> revoke_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> position) {
  auto user_no = require_member(db, position);
  if (!user_no) return std::unexpected(user_no.error());
  auto row = find_member_row(db, *user_no);
  if (!row) return std::unexpected(row.error());
  // The row count is not tested: a member without an access row has no access already.
  if (auto r = db.run("UPDATE user_access SET mode=0 WHERE user_no=?1", *user_no); !r)
    return db::refused(r.error());
  if (auto r = revoke_member_share_links(db, *user_no); !r) return db::refused(r.error());
  audit(db, actor, "member_revoke", *user_no, auth::AuditWord::ok);
  return queue_member_apply(db, actor, *user_no, fmt::format(kRevokedTemplate, *user_no));
}

// Decides only and removes nothing. On success it returns the number and name for the caller to
// act on, and the audit line is already written by then.
base::Outcome<std::pair<std::uint32_t, std::string>> check_member_recycle(db::Db& db, const Actor& actor,
                                                                          std::optional<std::uint32_t> position) {
  auto user_no = require_member(db, position);
  if (!user_no) return std::unexpected(user_no.error());
  auto row = find_member_row(db, *user_no);
  if (!row) return std::unexpected(row.error());
  const std::int64_t recycle_days = settings_int(load_member_settings(db), "recycle_days", 7);
  if (!member_recyclable(row->access_mode, row->end_date, date_of(local_now_datetime()), recycle_days))
    return base::refuse(base::RefusalKind::conflict, fmt::format(kNotRecyclableTemplate, *user_no, recycle_days));
  auto name = db.query_text("SELECT name FROM users WHERE user_no=?1", *user_no);
  if (!name) return db::refused(name.error());
  audit(db, actor, "member_recycle", *user_no, auth::AuditWord::ok);
  return std::pair{*user_no, name->value_or("")};
}

// Replaces the member's link with a new one. The token is given out in this answer only, so a lost
// link cannot be looked up and needs a new share. `share_url` must end in a slash, because the
// template puts `q/` straight after it.
base::Outcome<base::Document> share_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> position,
                                             std::string_view share_kind, std::string_view share_url) {
  auto user_no = require_member(db, position);
  if (!user_no) return std::unexpected(user_no.error());
  if (share_kind != "remote" && share_kind != "lan")
    return base::refuse(base::RefusalKind::unavailable, kNoShareAddressRefusal);
  const json::Value settings = load_member_settings(db);
  const json::Value* share = settings.find("share_link");
  if (!share || share->kind != json::Value::Kind::Bool || !share->boolean)
    return base::refuse(base::RefusalKind::conflict, kShareOffRefusal);
  auto row = find_member_row(db, *user_no);
  if (!row) return std::unexpected(row.error());
  const MemberStatus status = member_status(row->access_mode, row->end_date, date_of(local_now_datetime()));
  if (status == MemberStatus::revoked) return base::refuse(base::RefusalKind::conflict, kShareRevokedRefusal);
  if (status == MemberStatus::expired) return base::refuse(base::RefusalKind::conflict, kShareExpiredRefusal);
  if (!row->has_card) return base::refuse(base::RefusalKind::conflict, kNoCardRefusal);
  // Drawn before the old links are revoked: if no token can be made, the link the member already
  // holds still works.
  auto token = crypto::random_hex(kTokenBytes);
  if (!token) return base::refuse(base::RefusalKind::unavailable, kRandomFailedRefusal);
  // Must come before the insert: it closes every live link of the member, so in the other order
  // the new one would be closed as well.
  if (auto r = revoke_member_share_links(db, *user_no); !r) return db::refused(r.error());
  if (auto r = db.run("INSERT INTO member_share_links(token_hash,user_no,created_at) VALUES(?1,?2,?3)",
                      share_token_hash(*token), *user_no, db::local_now_text());
      !r)
    return db::refused(r.error());
  // Records the kind of address, not the token, so the audit log does not reveal the link.
  audit(db, actor, "member_share", *user_no, auth::AuditOutcome::detail(share_kind));
  return base::answer_with_ok(true, json::Object{{"kind", share_kind},
                                                 {"msg", share_kind == "remote" ? kSharedRemote : kSharedLan},
                                                 {"url", fmt::format(kShareUrlTemplate, share_url, *token)}});
}

}  // namespace members
