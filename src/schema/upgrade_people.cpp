// People upgrades: the all-departments door group, the setup-wizard seed, the single-factor
// default, identities for positions without one, and the end of employment on its date.
#include <fmt/format.h>

#include "schema/upgrade.h"
#include "schema/upgrade_markers.h"
#include "home/wizard.h"
#include "people/person_register.h"
#include "platform/clock.h"

namespace schema {
namespace {

constexpr std::string_view kAllDepartmentsGroupName = "全部門（ALL）";
using people::kEmploymentEndedBy;

// Keep the every-open probes of steps 35 and 36 off a scan of the people register.
constexpr std::string_view kUsersLeavePendingIndex =
    "CREATE INDEX IF NOT EXISTS users_leave_pending_end ON users(employment_end) WHERE employment_status='leave_pending'";
constexpr std::string_view kUsersInactiveIndex =
    "CREATE INDEX IF NOT EXISTS users_inactive ON users(user_no) WHERE employment_status='inactive'";
// Keeps the usage profile's "is there any member" probe of every request off a scan too.
constexpr std::string_view kUsersMembersIndex =
    "CREATE INDEX IF NOT EXISTS users_members ON users(user_no) WHERE person_kind='member'";

// A leave-pending person whose end date (?1, today) has come.
constexpr std::string_view kDueForEnd =
    "employment_status='leave_pending' AND employment_end IS NOT NULL AND employment_end<>'' AND employment_end<=?1";

// Positions that may lack an identity, flagged by triggers when a person row appears or an
// identity goes away, so that the every-open backfill need not compare the whole register with
// the identities. A flag may be stale (the backfill clears it); a position that lacks an
// identity always has one.
struct NamedSql {
  std::string_view name;
  std::string_view sql;
};
constexpr NamedSql kIdentityDueTable = {
    "person_identity_due", "CREATE TABLE IF NOT EXISTS person_identity_due(user_no INTEGER PRIMARY KEY)"};
constexpr NamedSql kIdentityDueTriggers[] = {
    {"users_identity_due",
     "CREATE TRIGGER IF NOT EXISTS users_identity_due AFTER INSERT ON users WHEN NOT EXISTS(SELECT 1 FROM person_identity "
     "WHERE user_no=NEW.user_no AND retired_at IS NULL)\n"
     "  BEGIN INSERT OR IGNORE INTO person_identity_due(user_no) VALUES(NEW.user_no); END"},
    {"users_identity_due_renumber",
     "CREATE TRIGGER IF NOT EXISTS users_identity_due_renumber AFTER UPDATE OF user_no ON users WHEN NOT EXISTS("
     "SELECT 1 FROM person_identity WHERE user_no=NEW.user_no AND retired_at IS NULL)\n"
     "  BEGIN INSERT OR IGNORE INTO person_identity_due(user_no) VALUES(NEW.user_no); END"},
    {"users_identity_due_clear",
     "CREATE TRIGGER IF NOT EXISTS users_identity_due_clear AFTER DELETE ON users\n"
     "  BEGIN DELETE FROM person_identity_due WHERE user_no=OLD.user_no; END"},
    {"person_identity_due_retire",
     "CREATE TRIGGER IF NOT EXISTS person_identity_due_retire AFTER UPDATE OF user_no,retired_at ON person_identity "
     "WHEN OLD.retired_at IS NULL\n"
     "  BEGIN INSERT OR IGNORE INTO person_identity_due(user_no) VALUES(OLD.user_no); END"},
    {"person_identity_due_delete",
     "CREATE TRIGGER IF NOT EXISTS person_identity_due_delete AFTER DELETE ON person_identity WHEN OLD.retired_at IS NULL\n"
     "  BEGIN INSERT OR IGNORE INTO person_identity_due(user_no) VALUES(OLD.user_no); END"},
};

db::Result<bool> any(db::Db& db, std::string_view sql) {
  auto v = db.query_int(sql);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

// Every `users` row whose position has no active identity gets one; then no flag is needed.
db::Status backfill_every_person_identity(db::Db& db) {
  // Both sides come sorted (rowid and the partial unique index), so this is one merge pass.
  auto missing = db.query_int(
      "SELECT user_no FROM (SELECT user_no FROM users EXCEPT SELECT user_no FROM person_identity "
      "WHERE retired_at IS NULL ORDER BY 1) LIMIT 1");
  if (!missing) return std::unexpected(missing.error());
  if (missing->has_value())
    if (auto s = db.exec("INSERT INTO person_identity(user_no) SELECT u.user_no FROM users u WHERE NOT EXISTS("
                         "SELECT 1 FROM person_identity p WHERE p.user_no=u.user_no AND p.retired_at IS NULL)");
        !s)
      return s;
  auto flagged = any(db, "SELECT EXISTS(SELECT 1 FROM person_identity_due)");
  if (!flagged) return std::unexpected(flagged.error());
  if (!*flagged) return {};
  return db.exec("DELETE FROM person_identity_due");
}

std::string local_date(const platform::LocalTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string local_datetime(const platform::LocalTime& t) {
  return fmt::format("{} {:02}:{:02}:{:02}", local_date(t), t.hour, t.minute, t.second);
}

}  // namespace

db::Status ensure_builtin_access_group(db::Db& db) {
  auto exists = any(db, "SELECT EXISTS(SELECT 1 FROM access_groups WHERE builtin='all')");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists)
    if (auto r = db.run("INSERT INTO access_groups(name,builtin) VALUES(?1,'all')", kAllDepartmentsGroupName); !r)
      return std::unexpected(r.error());
  // The built-in group never keeps per-card-machine door rows.
  auto has_rows = any(db,
                      "SELECT EXISTS(SELECT 1 FROM access_group_devices g JOIN access_groups a ON a.id=g.group_id "
                      "WHERE a.builtin='all')");
  if (!has_rows) return std::unexpected(has_rows.error());
  if (!*has_rows) return {};
  return db.exec("DELETE FROM access_group_devices WHERE group_id IN (SELECT id FROM access_groups WHERE builtin='all')");
}

db::Status seed_setup_wizard_state(db::Db& db, const OpenContext& ctx) {
  auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM app_settings WHERE key=?1)", home::kSetupWizardStateKey);
  if (!present) return std::unexpected(present.error());
  if (present->value_or(0) != 0) return {};
  // A file that already held data was set up by an earlier version: its wizard is done.
  const home::WizardState state = ctx.existing_database ? home::WizardState{true, 3} : home::WizardState{false, 1};
  auto r = db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,?2)", home::kSetupWizardStateKey,
                  home::wizard_state_json(state));
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status migrate_single_factor_defaults(db::Db& db) {
  return run_once(db, kSingleFactorDefaultsV1, MarkerForm::PendingThenApplied, true,
                           [&] { return db.exec("UPDATE user_access SET card_fp_omit=1,fp_card_omit=1"); });
}

db::Status backfill_person_identities(db::Db& db) {
  auto complete = db.query_int(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('{}','{}','{}','{}','{}','{}')",
                                           kIdentityDueTable.name, kIdentityDueTriggers[0].name, kIdentityDueTriggers[1].name,
                                           kIdentityDueTriggers[2].name, kIdentityDueTriggers[3].name,
                                           kIdentityDueTriggers[4].name));
  if (!complete) return std::unexpected(complete.error());
  if (auto s = db.exec(kIdentityDueTable.sql); !s) return s;
  for (const auto& t : kIdentityDueTriggers)
    if (auto s = db.exec(t.sql); !s) return s;
  // Until every trigger is in place, the flags say nothing: check every position once.
  if (complete->value_or(0) == 1 + static_cast<std::int64_t>(std::size(kIdentityDueTriggers)))
    return backfill_flagged_person_identities(db);
  return backfill_every_person_identity(db);
}

db::Status backfill_flagged_person_identities(db::Db& db) {
  auto flagged = any(db, "SELECT EXISTS(SELECT 1 FROM person_identity_due)");
  if (!flagged) return std::unexpected(flagged.error());
  if (!*flagged) return {};
  return backfill_every_person_identity(db);
}

db::Status create_people_fix_indexes(db::Db& db) {
  if (auto s = db.exec(kUsersLeavePendingIndex); !s) return s;
  if (auto s = db.exec(kUsersMembersIndex); !s) return s;
  return db.exec(kUsersInactiveIndex);
}

db::Status end_due_employments(db::Db& db) {
  const auto now = platform::local_now();
  const std::string today = local_date(now);
  const std::string stamp = local_datetime(now);
  auto due = db.query_int(fmt::format("SELECT EXISTS(SELECT 1 FROM users WHERE {})", kDueForEnd), today);
  if (!due) return std::unexpected(due.error());
  auto mode_due = any(db,
                      "SELECT EXISTS(SELECT 1 FROM users u JOIN user_access a ON a.user_no=u.user_no "
                      "WHERE u.employment_status='inactive' AND a.mode<>0)");
  if (!mode_due) return std::unexpected(mode_due.error());
  if (due->value_or(0) == 0 && !*mode_due) return {};

  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = db.run(fmt::format("INSERT INTO employment_history(user_no,old_status,new_status,old_end,new_end,changed_by,"
                                  "changed_at) SELECT user_no,employment_status,'inactive',employment_end,employment_end,?2,?3 "
                                  "FROM users WHERE {}",
                                  kDueForEnd),
                      today, kEmploymentEndedBy, stamp);
      !r)
    return std::unexpected(r.error());
  if (auto r = db.run(fmt::format("UPDATE users SET employment_status='inactive',updated_at=?2 WHERE {}", kDueForEnd), today, stamp);
      !r)
    return std::unexpected(r.error());
  // Every inactive person's access mode becomes 0, whenever they became inactive.
  if (auto s = db.exec("UPDATE user_access SET mode=0 WHERE mode<>0 AND user_no IN "
                       "(SELECT user_no FROM users WHERE employment_status='inactive')");
      !s)
    return s;
  return tx->commit();
}

}  // namespace schema
