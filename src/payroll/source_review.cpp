/*
 * Changes the status of stored table versions and checks what each change depends on. Activation
 * opens an immediate transaction, reads the version inside it, checks its status and its payload
 * against the hash, demotes the active version of the same key and promotes the chosen one.
 * Revocation opens no transaction and relies on the caller's to hold its read, its scan of
 * approved runs and its update together. Both end with an audit row, and a failure to write it
 * fails the call.
 */
#include "payroll/source_review.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_sources.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kBadFirstDayText = "請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）";
constexpr std::string_view kNoVersionText = "找不到此官方資料版本";
constexpr std::string_view kRevokedCannotActivateText = "已撤銷的官方資料版本不能再啟用";
constexpr std::string_view kTamperedText = "官方資料版本完整性驗證失敗；未啟用";
constexpr std::string_view kStatusChangedText = "資料版本狀態已變更，未套用";
constexpr std::string_view kAlreadyRevokedText = "此官方資料版本已撤銷";
// Filled with the earliest approved month.
constexpr std::string_view kUsedByApprovedTemplate = "{} 已定稿薪資用到此官方版本，不能撤銷";

constexpr std::string_view kActivateAction = "payroll_source_activate";
constexpr std::string_view kActivateTargetTemplate = "{};version={};applicable_from={}";
constexpr std::string_view kRevokeAction = "payroll_source_revoke";
constexpr std::string_view kRevokeTargetTemplate = "{};version={};reason={}";

// Must equal the status that kRevokeSql writes, because both entry points compare the stored text
// with it.
constexpr std::string_view kRevoked = "revoked";
constexpr std::string_view kFirstDaySuffix = "-01";

constexpr std::string_view kReadVersionSql =
    "SELECT source_key,payload,sha256,status FROM payroll_source_versions WHERE id=?1";
// Also hits the version being activated when that one is already active; kActivateSql accepts
// 'superseded' and so brings it back.
constexpr std::string_view kSupersedeSql =
    "UPDATE payroll_source_versions SET status='superseded' WHERE source_key=?1 AND status='active'";
// A revoked row matches no listed status, so the statement then changes 0 rows and the caller sees
// it in the count.
constexpr std::string_view kActivateSql =
    "UPDATE payroll_source_versions SET status='active',applicable_from=?2,reviewed_by=?3,reviewed_at=?4 "
    "WHERE id=?1 AND status IN ('pending','active','superseded')";
constexpr std::string_view kRevokeSql =
    "UPDATE payroll_source_versions SET status='revoked',reviewed_by=?2,reviewed_at=?3 WHERE id=?1";
// The month order makes the first match found the earliest month.
constexpr std::string_view kApprovedRunsSql =
    "SELECT month,snapshot_json FROM payroll_runs WHERE status='approved' ORDER BY month,id";

// One row as read; the payload stays raw bytes, since the hash is checked against them.
struct StoredVersion {
  std::string key;
  std::string payload;
  std::string sha256;
  std::string status;
};

// An empty optional means that no row has this id; an error means that the database or a column
// failed.
base::Outcome<std::optional<StoredVersion>> read_version(db::Db& db, std::int64_t id) {
  auto st = db.prepare(kReadVersionSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::optional<StoredVersion>{};
  auto key = text_column(*st, 0);
  if (!key) return db::refused(key.error());
  auto sha = text_column(*st, 2);
  if (!sha) return db::refused(sha.error());
  auto status = text_column(*st, 3);
  if (!status) return db::refused(status.error());
  return std::optional<StoredVersion>{StoredVersion{std::move(*key), st->blob(1), std::move(*sha), std::move(*status)}};
}

// Unreadable is told apart from unused so that doubt can block a revocation.
enum class Use { unused, used, unreadable };

// One entry of `source_versions`: an object whose `id` is an integer.
Use entry_use(const json::Value& entry, std::int64_t version_id) {
  const json::Value* id = entry.is_object() ? entry.find("id") : nullptr;
  auto n = id ? id->as_int64() : std::nullopt;
  if (!n) return Use::unreadable;
  return *n == version_id ? Use::used : Use::unused;
}

// The trial run stores `source_versions` as an object of one member per table; older snapshots
// may hold an array of the same entries.
Use snapshot_use(std::string_view snapshot, std::int64_t version_id) {
  auto doc = json::parse(snapshot);
  if (!doc) return Use::unreadable;
  const json::Value* versions = doc->find("source_versions");
  if (!versions) return Use::unreadable;
  auto scan = [&](const json::Value& entry) { return entry_use(entry, version_id); };
  if (versions->kind == json::Value::Kind::Array) {
    // The scan stops at the first entry that is not plainly unused, whether it matches or cannot
    // be read. An empty array counts as unused.
    for (const json::Value& entry : versions->array)
      if (Use u = scan(entry); u != Use::unused) return u;
    return Use::unused;
  }
  if (versions->kind == json::Value::Kind::Object) {
    // The flag tells which of the two containers holds the members. Their names are ignored; only
    // the id inside each entry counts.
    if (versions->in_order) {
      for (const auto& [name, entry] : versions->members)
        if (Use u = scan(entry); u != Use::unused) return u;
    } else {
      for (const auto& [name, entry] : versions->object)
        if (Use u = scan(entry); u != Use::unused) return u;
    }
    return Use::unused;
  }
  return Use::unreadable;
}

}  // namespace

base::Outcome<void> activate_payroll_source(db::Db& db, std::int64_t version_id, std::string_view applicable_from,
                                      std::int64_t actor) {
  // 2025-03-01 passes; 2025-03-15 fails on the suffix and 2025-3-01 on the length.
  if (applicable_from.size() != 10 || !parse_exact_date(applicable_from) || !applicable_from.ends_with(kFirstDaySuffix))
    return base::refuse(base::RefusalKind::invalid_input, kBadFirstDayText);
  // Taking the write lock before the read keeps the status and payload checked below from changing
  // until the commit.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto version = read_version(db, version_id);
  if (!version) return std::unexpected(version.error());
  if (!*version) return base::refuse(base::RefusalKind::not_found, kNoVersionText);
  if ((*version)->status == kRevoked) return base::refuse(base::RefusalKind::invalid_input, kRevokedCannotActivateText);
  // Checked before any update, so a damaged payload leaves the active version of the key in place.
  if (!source_payload_intact((*version)->payload, (*version)->sha256))
    return base::refuse(base::RefusalKind::stored_invalid, kTamperedText);
  // Has to run before the activation: afterwards the new version would match this key and status
  // too and be demoted at once.
  if (auto s = db.run(kSupersedeSql, (*version)->key); !s) return db::refused(s.error());
  // Activating a version again replaces its earlier first day, reviewer and review time.
  auto changed = db.run(kActivateSql, version_id, applicable_from, actor, db::local_now_text());
  if (!changed) return db::refused(changed.error());
  // Returning here skips the commit that would keep the superseding above.
  if (*changed != 1) return base::refuse(base::RefusalKind::not_found, kStatusChangedText);
  // Written before the commit, so the audit row and the status change are kept together.
  if (auto a = auth::write_audit(db, actor, kActivateAction,
                                 fmt::format(kActivateTargetTemplate, (*version)->key, version_id, applicable_from),
                                 auth::AuditWord::ok);
      !a)
    return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

// Reads approved snapshots in month order and stops at the first that uses the version or cannot
// be read. If the runs of 2025-01 and 2025-03 both name it, the answer is 2025-01; with no such
// run it is empty.
base::Outcome<std::optional<std::string>> first_approved_month_using(db::Db& db, std::int64_t version_id) {
  auto st = db.prepare(kApprovedRunsSql);
  if (!st) return db::refused(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return std::optional<std::string>{};
    auto snapshot = st->checked_text(1);
    // A snapshot stored as anything but text cannot be read either.
    const bool used = !snapshot || !*snapshot || snapshot_use(**snapshot, version_id) != Use::unused;
    if (used) return std::optional<std::string>{st->text(0)};
  }
}

// Without the caller's write transaction, a run using the version could be approved between the
// scan and the update.
base::Outcome<void> revoke_payroll_source(db::Db& db, std::int64_t version_id, std::string_view reason, std::int64_t actor) {
  auto version = read_version(db, version_id);
  if (!version) return std::unexpected(version.error());
  if (!*version) return base::refuse(base::RefusalKind::not_found, kNoVersionText);
  // Refusing a second revocation keeps the first reviewer and time in the row.
  if ((*version)->status == kRevoked) return base::refuse(base::RefusalKind::invalid_input, kAlreadyRevokedText);
  auto month = first_approved_month_using(db, version_id);
  if (!month) return std::unexpected(month.error());
  if (*month) return base::refuse(kMonthApproved, fmt::format(kUsedByApprovedTemplate, **month));
  if (auto r = db.run(kRevokeSql, version_id, actor, db::local_now_text()); !r) return db::refused(r.error());
  if (auto a =
          auth::write_audit(db, actor, kRevokeAction,
                            fmt::format(kRevokeTargetTemplate, (*version)->key, version_id, base::trim_space(reason)),
                            auth::AuditWord::revoked);
      !a)
    return db::refused(a.error());
  return {};
}

}  // namespace payroll
