#include "housekeeping/member_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "db/settings.h"
#include "housekeeping/housekeeping.h"
#include "jobs/selection_jobs.h"
#include "members/member_records.h"
#include "members/member_settings.h"
#include "platform/clock.h"

namespace housekeeping {
namespace {

constexpr std::string_view kAnonymousNameTemplate = "會員 #{}";
constexpr std::string_view kUserTargetTemplate = "user_no={}";
constexpr std::string_view kExpiredTemplate = "expired {}";
constexpr std::string_view kAnonymizeAction = "member_anonymize";
constexpr std::string_view kRevokeAction = "member_hourly_revoke";
constexpr std::string_view kRevokeOutcome = "時間到自動撤銷";
constexpr std::string_view kDateTemplate = "{:04}-{:02}-{:02}";
constexpr std::string_view kDateTimeTemplate = "{:04}-{:02}-{:02} {:02}:{:02}:{:02}";
constexpr int kRequeueEveryMinutes = 5;

std::optional<std::chrono::sys_days> date_of(std::string_view text) {
  using namespace std::chrono;
  int y = 0;
  unsigned m = 0, d = 0;
  if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  const year_month_day date{year{y}, month{m}, day{d}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

db::Status anonymize_one(db::Db& db, const members::MemberRow& m) {
  auto tx = db::Tx::deferred(db);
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
        "INSERT INTO member_profiles(user_no,anonymized_at) VALUES(?1,?2) "
        "ON CONFLICT(user_no) DO UPDATE SET anonymized_at=excluded.anonymized_at",
        m.user_no, now);
  }
  if (!step) return std::unexpected(step.error());
  (void)auth::write_audit(db, std::nullopt, kAnonymizeAction, fmt::format(kUserTargetTemplate, m.user_no),
                          fmt::format(kExpiredTemplate, *m.access_expiry));
  return tx->commit();
}

// False when a database error ended the step.
bool anonymize_due(db::Db& db, std::chrono::sys_days today, std::int64_t days) {
  auto done = db.query_rows("SELECT user_no FROM member_profiles WHERE anonymized_at IS NOT NULL");
  if (!done) return false;
  std::set<std::int64_t> anonymized;
  for (const db::Row& r : *done) anonymized.insert(r[0].i);
  auto list = members::list_members(db);
  if (!list) return false;
  for (const members::MemberRow& m : *list) {
    if (!m.access_expiry || anonymized.contains(m.user_no)) continue;
    auto expiry = date_of(*m.access_expiry);
    if (!expiry || *expiry + std::chrono::days{days} > today) continue;
    if (!anonymize_one(db, m)) return false;
  }
  return true;
}

}  // namespace

void anonymize_expired_members(const db::Connect& connect) {
  auto db = connect();
  if (!db) return;
  const platform::LocalTime lt = platform::local_now();
  const std::string today = fmt::format(kDateTemplate, lt.year, lt.month, lt.day);
  auto last = db::read_app_setting(*db, kAnonymizeLastKey);
  if (last && *last && **last == today) return;
  const base::json::Value settings = members::load_member_settings(*db);
  const base::json::Value* value = settings.find("anonymize_days");
  const std::int64_t days = value ? value->as_int64().value_or(0) : 0;
  if (days > 0) {
    auto today_day = date_of(today);
    if (!today_day || !anonymize_due(*db, *today_day, days)) return;
  }
  (void)db::upsert_app_setting(*db, kAnonymizeLastKey, today);
}

void revoke_ended_members(const db::Connect& connect) {
  auto db = connect();
  if (!db) return;
  const platform::LocalTime lt = platform::local_now();
  const std::string now = fmt::format(kDateTimeTemplate, lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  const std::string today = now.substr(0, 10);
  std::vector<std::uint32_t> revoked;
  auto due = db->query_rows(
      "SELECT m.user_no FROM member_profiles m JOIN users u ON u.user_no=m.user_no WHERE u.person_kind='member' "
      "AND m.valid_until IS NOT NULL AND m.valid_until<=?1 AND m.auto_revoked_at IS NULL",
      now);
  if (due) {
    for (const db::Row& r : *due) {
      const auto user_no = static_cast<std::uint32_t>(r[0].i);
      if (!db->run("UPDATE user_access SET mode=0 WHERE user_no=?1", user_no)) break;
      if (!members::revoke_member_share_links(*db, user_no)) break;
      if (!db->run("UPDATE member_profiles SET auto_revoked_at=?1 WHERE user_no=?2", now, user_no)) break;
      (void)auth::write_audit(*db, std::nullopt, kRevokeAction, fmt::format(kUserTargetTemplate, user_no),
                              kRevokeOutcome);
      // Queued even when a later member fails: the re-queue below reaches only today's revocations.
      revoked.push_back(user_no);
    }
  }
  if (lt.minute % kRequeueEveryMinutes == 0) {
    if (auto today_revoked = members::members_revoked_on(*db, today)) {
      for (std::uint32_t u : *today_revoked)
        if (std::ranges::find(revoked, u) == revoked.end()) revoked.push_back(u);
    }
  }
  if (!revoked.empty()) (void)jobs::start_target_apply_job(*db, {std::nullopt, {}, {}, std::move(revoked)});
}

}  // namespace housekeeping
