// Person binding: rows of person-related tables name the identity of the person who occupied
// the user position, triggers fill that in for new rows, and the live_ views show only the
// present occupant's rows.
#include <string>

#include <fmt/format.h>

#include "schema/accounts_tables.h"
#include "schema/attendance_tables.h"
#include "schema/upgrade.h"
#include "schema/upgrade_markers.h"
#include "people/identity.h"

namespace schema {
namespace {

struct Linked {
  std::string_view table;
  std::string_view time_column;
};

// In link-backfill order; the triggers follow the same order.
constexpr Linked kLinkedTables[] = {
    {"attendance_leave_requests", "created_at"}, {"attendance_overtime_requests", "created_at"},
    {"attendance_corrections", "created_at"},    {"attendance_leave_balances", "updated_at"},
    {"payroll_profiles", "created_at"},          {"payroll_items", "created_at"},
    {"payroll_month_overrides", "updated_at"},
};

constexpr std::string_view kLiveViewTables[] = {"payroll_profiles", "payroll_items", "payroll_month_overrides",
                                                "attendance_leave_requests", "attendance_leave_days"};

// The identity of the row's position at the row's time T (?T below): not retired before T plus
// an hour, and, unless it was the position's first occupant, created by T plus an hour and not
// an occupant whose employment starts after T's date. Rows written within an hour of a
// retirement are left unlinked: who wrote them cannot be told.
constexpr std::string_view kLinkTemplate =
    "UPDATE {0} SET person_id=(SELECT p.id FROM person_identity p WHERE p.user_no={0}.user_no "
    "AND (p.retired_at IS NULL OR julianday(datetime(p.retired_at,'localtime'))-julianday({1})>1.0/24) "
    "AND (NOT EXISTS(SELECT 1 FROM person_identity q WHERE q.user_no=p.user_no AND q.id<p.id AND q.retired_at IS NOT NULL) "
    "OR ((p.created_at IS NULL OR julianday({1})>=julianday(datetime(p.created_at,'localtime'))-1.0/24) "
    "AND NOT (p.retired_at IS NULL AND EXISTS(SELECT 1 FROM users u WHERE u.user_no={0}.user_no "
    "AND COALESCE(u.employment_start,'')<>'' AND u.employment_start>date({1}))))) "
    "ORDER BY p.id LIMIT 1) "
    "WHERE person_id IS NULL AND {1} IS NOT NULL AND NOT EXISTS(SELECT 1 FROM person_identity r "
    "WHERE r.user_no={0}.user_no AND r.retired_at IS NOT NULL "
    "AND abs(julianday(datetime(r.retired_at,'localtime'))-julianday({1}))<=1.0/24)";

constexpr std::string_view kBindTriggerTemplate =
    "CREATE TRIGGER IF NOT EXISTS {0}_bind_person AFTER INSERT ON {0} WHEN NEW.person_id IS NULL\n"
    "  BEGIN UPDATE {0} SET person_id={1} WHERE rowid=NEW.rowid; END;";

constexpr std::string_view kLeaveTriggersTemplate =
    "CREATE TRIGGER IF NOT EXISTS attendance_leave_days_bind_person AFTER INSERT ON attendance_leave_days "
    "WHEN NEW.person_id IS NULL\n"
    "  BEGIN UPDATE attendance_leave_days SET person_id=COALESCE((SELECT person_id FROM attendance_leave_requests "
    "WHERE id=NEW.request_id),{0}) WHERE rowid=NEW.rowid; END;\n"
    "CREATE TRIGGER IF NOT EXISTS attendance_leave_balances_rebind_person AFTER UPDATE OF entitled_days,carry_days "
    "ON attendance_leave_balances\n"
    "  BEGIN UPDATE attendance_leave_balances SET person_id={0} WHERE rowid=NEW.rowid; END;\n"
    "{1};";

// What the database keeps of the view statement (it drops the final semicolon).
constexpr std::string_view kLiveViewTemplate = "CREATE VIEW live_{0} AS SELECT * FROM {0} x WHERE {1}";

constexpr std::string_view kAccountPeopleTriggerTemplate =
    "CREATE TRIGGER IF NOT EXISTS auth_account_people_bind_person AFTER INSERT ON auth_account_people "
    "WHEN NEW.person_id IS NULL\n"
    "  BEGIN UPDATE auth_account_people SET person_id={0} WHERE account_id=NEW.account_id; END;";

db::Status link_existing_rows(db::Db& db) {
  for (const auto& t : kLinkedTables)
    if (auto s = db.exec(fmt::format(kLinkTemplate, t.table, fmt::format("datetime({}.{})", t.table, t.time_column)));
        !s)
      return s;
  return db.exec(
      "UPDATE attendance_leave_days SET person_id=(SELECT person_id FROM attendance_leave_requests r WHERE r.id=request_id) "
      "WHERE person_id IS NULL");
}

}  // namespace

db::Status migrate_person_link_backfill(db::Db& db) {
  return run_once(db, kPersonLinkBackfillV1, MarkerForm::AppliedFirst, true,
                           [&] { return link_existing_rows(db); });
}

db::Status create_person_bind_triggers(db::Db& db) {
  const std::string current = people::current_person_id_expr();
  for (const auto& t : kLinkedTables)
    if (auto s = db.exec(fmt::format(kBindTriggerTemplate, t.table, current)); !s) return s;
  return db.exec(fmt::format(kLeaveTriggersTemplate, current, schema::attendance_leave_days_person_index));
}

db::Status refresh_live_views(db::Db& db) {
  const std::string predicate = people::current_identity_predicate("x");
  for (auto table : kLiveViewTables) {
    const std::string view = fmt::format(kLiveViewTemplate, table, predicate);
    // Re-created only when missing or different: a view change is a schema change, which makes
    // every other connection prepare its statements again.
    auto stored = db.query_text("SELECT sql FROM sqlite_master WHERE type='view' AND name=?1", fmt::format("live_{}", table));
    if (!stored) return std::unexpected(stored.error());
    if (stored->has_value() && **stored == view) continue;
    if (auto s = db.exec(fmt::format("DROP VIEW IF EXISTS live_{};\n    {};", table, view)); !s) return s;
  }
  return {};
}

db::Status backfill_account_people(db::Db& db) {
  auto due = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM auth_account_people a JOIN person_identity i ON i.user_no=a.user_no AND i.retired_at IS NULL "
      "JOIN users u ON u.user_no=a.user_no WHERE a.person_id IS NULL)");
  if (!due) return std::unexpected(due.error());
  if (due->value_or(0) == 0) return {};
  return db.exec(
      "UPDATE auth_account_people SET person_id=(SELECT i.id FROM person_identity i JOIN users u ON u.user_no=i.user_no "
      "WHERE i.user_no=auth_account_people.user_no AND i.retired_at IS NULL) WHERE person_id IS NULL");
}

db::Status create_account_people_binding(db::Db& db) {
  if (auto s = db.exec(schema::auth_account_people_person_index); !s) return s;
  if (auto s = backfill_account_people(db); !s) return s;
  return db.exec(fmt::format(kAccountPeopleTriggerTemplate, people::current_person_id_expr()));
}

}  // namespace schema
