#include "members/auto_revoke.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "auth/audit.h"
#include "db/settings.h"
#include "jobs/selection_jobs.h"
#include "jobs/sync_state.h"
#include "members/member_records.h"
#include "members/member_settings.h"

namespace members {
namespace {

constexpr std::string_view kAnonymousNameTemplate = "會員 #{}";
constexpr std::string_view kUserTargetTemplate = "user_no={}";
constexpr std::string_view kExpiredTemplate = "expired {}";
constexpr std::string_view kAnonymizeAction = "member_anonymize";
constexpr std::string_view kRevokeAction = "member_hourly_revoke";
constexpr std::string_view kRevokeOutcome = "時間到自動撤銷";
constexpr int kRequeueEveryMinutes = 5;

db::Status anonymize_one(db::Db& db, const MemberRow& m) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  const std::string name = fmt::format(kAnonymousNameTemplate, m.user_no);
  const std::string now = db::local_now_text();
  auto step = db.run("UPDATE users SET name=?1,alias='',updated_at=?2 WHERE user_no=?3", name, now, m.user_no);
  if (step && !m.name.empty()) {
    step = db.run("UPDATE access_events SET name_snapshot=?1 WHERE user_no=?2 AND name_snapshot=?3", name, m.user_no,
                  m.name);
  }
  if (step) {
    step = db.run(
        "UPDATE legacy_user_profiles SET phone=NULL,email=NULL,address=NULL,national_id=NULL,birthday=NULL,"
        "car_no=NULL,gender=NULL WHERE user_no=?1",
        m.user_no);
  }
  if (step) {
    step = db.run(
        "INSERT INTO member_profiles(user_no,anonymized_at,issued_at) VALUES(?1,?2,?2) "
        "ON CONFLICT(user_no) DO UPDATE SET anonymized_at=excluded.anonymized_at",
        m.user_no, now);
  }
  if (!step) return std::unexpected(step.error());
  (void)auth::write_audit(db, std::nullopt, kAnonymizeAction, fmt::format(kUserTargetTemplate, m.user_no),
                          auth::AuditOutcome::detail(fmt::format(kExpiredTemplate, base::format_date(*m.end_date))));
  return tx->commit();
}

}  // namespace

db::Result<std::vector<std::uint32_t>> pending_auto_revocations(db::Db& db, base::Date date) {
  auto rows = db.query_rows(
      "SELECT user_no FROM member_profiles WHERE substr(auto_revoked_at,1,10)=?1 ORDER BY user_no",
      base::format_date(date));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> revoked;
  for (const db::Row& r : *rows) revoked.push_back(static_cast<std::uint32_t>(r[0].i));
  if (revoked.empty()) return revoked;
  auto states = jobs::load_person_device_states(db, revoked);
  if (!states) return std::unexpected(states.error());
  std::vector<std::uint32_t> out;
  for (const jobs::PersonSyncState& p : *states) {
    // An unverified write is left to review; only a card machine known to differ counts.
    if (std::ranges::any_of(p.devices, [](const jobs::DeviceState& d) { return d.state == jobs::SyncState::pending; }))
      out.push_back(p.user_no);
  }
  return out;
}

void run_member_auto_revoke(db::Db& db, LocalDateTime now) {
  const std::string now_text = datetime_text(now);
  std::vector<std::uint32_t> revoked;
  auto due = db.query_rows(
      "SELECT m.user_no FROM member_profiles m JOIN users u ON u.user_no=m.user_no WHERE u.person_kind='member' "
      "AND m.valid_until IS NOT NULL AND m.valid_until<=?1 AND m.auto_revoked_at IS NULL ORDER BY m.user_no",
      now_text);
  if (due) {
    for (const db::Row& r : *due) {
      const auto user_no = static_cast<std::uint32_t>(r[0].i);
      if (!db.run("UPDATE user_access SET mode=0 WHERE user_no=?1", user_no)) break;
      if (!revoke_member_share_links(db, user_no)) break;
      if (!db.run("UPDATE member_profiles SET auto_revoked_at=?1 WHERE user_no=?2", now_text, user_no)) break;
      (void)auth::write_audit(db, std::nullopt, kRevokeAction, fmt::format(kUserTargetTemplate, user_no),
                              auth::AuditOutcome::detail(kRevokeOutcome));
      // Queued even when a later member fails: the re-queue below reaches only those still out of step.
      revoked.push_back(user_no);
    }
  }
  const auto minute = std::chrono::hh_mm_ss{now - std::chrono::floor<std::chrono::days>(now)}.minutes().count();
  if (minute % kRequeueEveryMinutes == 0) {
    if (auto pending = pending_auto_revocations(db, date_of(now))) {
      for (std::uint32_t u : *pending)
        if (std::ranges::find(revoked, u) == revoked.end()) revoked.push_back(u);
    }
  }
  if (!revoked.empty()) (void)jobs::start_target_apply_job(db, {std::nullopt, {}, {}, std::move(revoked)});
}

void run_member_anonymizing(db::Db& db, base::Date today) {
  const std::string today_text = base::format_date(today);
  auto last = db::read_app_setting(db, kAnonymizeLastKey);
  if (last && *last && **last == today_text) return;
  const std::int64_t days = settings_int(load_member_settings(db), "anonymize_days", 0);
  if (days >= 1) {
    auto done = db.query_rows("SELECT user_no FROM member_profiles WHERE anonymized_at IS NOT NULL");
    if (!done) return;
    std::set<std::int64_t> anonymized;
    for (const db::Row& r : *done) anonymized.insert(r[0].i);
    auto list = list_member_rows(db);
    if (!list) return;
    for (const MemberRow& m : *list) {
      if (!m.end_date || anonymized.contains(m.user_no)) continue;
      if (add_days(*m.end_date, days) > today) continue;
      if (!anonymize_one(db, m)) return;
    }
  }
  (void)db::upsert_app_setting(db, kAnonymizeLastKey, today_text);
}

}  // namespace members
