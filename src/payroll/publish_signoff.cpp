/*
 * Records the sign-off that has to exist before payroll runs may be published, and publishes
 * approved runs. The sign-off is a single app setting that save_publish_signoff writes and
 * publish_payroll_run reads through read_publish_signoff, so saving must come first. Both writers
 * add an audit entry after their change and open no transaction themselves; undoing the change
 * when the audit entry fails is up to the caller's transaction.
 */
#include "payroll/publish_signoff.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"

namespace payroll {
namespace {

constexpr std::string_view kSignerTooShortText = "請填簽認人姓名";
constexpr std::string_view kBadDateText = "簽認日期格式錯誤";
constexpr std::string_view kNotConfirmedText = "請勾選「已完成核定與真實月份逐人對帳」";
constexpr std::string_view kNoSignoffText = "尚未簽認「核定與真實月份逐人對帳已完成」，不能發布";
constexpr std::string_view kNoRunText = "找不到薪資版本";
constexpr std::string_view kNotApprovedText = "只有已定稿的版本可以發布";
// Counted with base::char_count, so a signer of one character is refused and one of two is
// accepted.
constexpr std::size_t kMinSignerChars = 2;

constexpr std::string_view kSignoffAction = "payroll_publish_signoff";
constexpr std::string_view kSignoffTarget = "signer={};date={}";
constexpr std::string_view kPublishAction = "payroll_publish";
constexpr std::string_view kPublishTarget = "month={};run={}";

constexpr std::string_view kRunSql = "SELECT month,status,published_at FROM payroll_runs WHERE id=?1";
// Repeats the conditions checked beforehand, so the database itself decides whether the run is
// still approved and unpublished at the moment of writing.
constexpr std::string_view kPublishSql =
    "UPDATE payroll_runs SET published_at=?2,published_by=?3 WHERE id=?1 AND status='approved' AND published_at IS NULL";

}  // namespace

// Only a failed read is an error. A missing setting, text that does not parse, and a signer that
// is absent, empty or no string all count as no sign-off, which blocks publishing.
db::Result<std::optional<base::json::Value>> read_publish_signoff(db::Db& db) {
  auto text = db::read_app_setting(db, kPublishSignoffKey);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<base::json::Value>{};
  auto value = base::json::parse(**text);
  if (!value) return std::optional<base::json::Value>{};
  const base::json::Value* signer = value->find("signer");
  if (!signer || !signer->is_string() || signer->text.empty()) return std::optional<base::json::Value>{};
  return std::optional<base::json::Value>{std::move(*value)};
}

base::Outcome<std::string> save_publish_signoff(db::Db& db, const PublishSignoffForm& form, std::int64_t actor) {
  const std::string& signer = form.signer;
  const std::string& date = form.date;
  const std::string& note = form.note;
  if (base::char_count(signer) < kMinSignerChars) return base::refuse(base::RefusalKind::invalid_input, kSignerTooShortText);
  if (!base::parse_ymd(date)) return base::refuse(base::RefusalKind::invalid_input, kBadDateText);
  if (!form.confirmed) return base::refuse(base::RefusalKind::invalid_input, kNotConfirmedText);

  // The confirmation is not stored, because a record is only written once it was given. Saving
  // again replaces the earlier record under the same key.
  const base::json::Value record(base::json::Object{{"date", date},
                                                    {"note", note},
                                                    {"recorded_at", db::local_now_text()},
                                                    {"recorded_by", actor},
                                                    {"signer", signer}});
  if (auto u = db::upsert_app_setting(db, kPublishSignoffKey, base::json::dump(record)); !u)
    return base::refuse(base::RefusalKind::storage, u.error());
  if (auto a = auth::write_audit(db, actor, kSignoffAction, fmt::format(kSignoffTarget, signer, date),
                                 auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(kSignoffSavedText);
}

// A non-null published_at is what marks a run as published. It is tested before the status, so a
// second attempt is told that the run is already published, whatever its status says.
base::Outcome<std::string> publish_payroll_run(db::Db& db, std::int64_t run_id, std::int64_t actor) {
  auto signoff = read_publish_signoff(db);
  if (!signoff) return db::refused(signoff.error());
  if (!*signoff) return base::refuse(base::RefusalKind::invalid_input, kNoSignoffText);

  auto st = db.prepare(kRunSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kNoRunText);
  const std::string month = st->text(0);
  const std::string status = st->text(1);
  const bool published = !st->is_null(2);
  if (published) return base::refuse(base::RefusalKind::invalid_input, kAlreadyPublishedText);
  if (status != "approved") return base::refuse(base::RefusalKind::invalid_input, kNotApprovedText);

  // One changed row means this call published the run; zero means the conditions no longer held,
  // and no audit entry is written.
  auto changed = db.run(kPublishSql, run_id, db::local_now_text(), actor);
  if (!changed) return db::refused(changed.error());
  // Only a writer outside the transaction could have got here first; never report its work as ours.
  if (*changed == 0) return base::refuse(base::RefusalKind::invalid_input, kAlreadyPublishedText);
  // For run 12 of month 2024-05 the audit target reads "month=2024-05;run=12".
  if (auto a = auth::write_audit(db, actor, kPublishAction, fmt::format(kPublishTarget, month, run_id),
                                 auth::AuditWord::published);
      !a)
    return db::refused(a.error());
  return std::string(kPublishedText);
}

}  // namespace payroll
