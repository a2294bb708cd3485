/*
 * Turns a table into the console's preview document by running the load, plan and takeover steps
 * of the import on one set of stored people. A refusal from loading or planning replaces the whole
 * document. Counts are taken over all rows, while the row list is cut at kPreviewRows, so a table
 * of 250 rows reports a total of 250 and lists 100.
 */
#include "people_import/import_preview.h"

#include <optional>

#include "base/json.h"

namespace people_import {
namespace {

namespace json = base::json;

std::unexpected<TableRefusal> refused_preview(const db::Error& e) { return refuse_table(db::refused(e).error()); }

// An absent code becomes a default JSON value, not the number 0.
json::Value code(const std::optional<std::int64_t>& v) { return v ? json::Value(static_cast<long long>(*v)) : json::Value(); }

// Shows the row after the fill rule, so under fill empty a card the person already has appears as
// an empty text. The PIN itself is left out; has_pin is false both for no PIN and for 0.
json::Value row_object(const PeopleImportRow& row, const ImportRowPlan& plan) {
  return json::ordered({
      {"line", static_cast<unsigned long long>(row.line)},
      {"user_no", row.user_no},
      {"name", row.name},
      {"emp_id", row.emp_id},
      {"card", row.card ? row.card->text : std::string()},
      {"has_pin", row.pin.value_or(0) != 0},
      {"has_legacy_profile", row.has_legacy_profile()},
      {"has_policy", row.access_policy.has_value()},
      {"access_mode", code(row.access_mode)},
      {"door_group", code(row.door_group)},
      {"time_zone", code(row.time_zone)},
      {"department1", code(row.department1)},
      {"department1_name", row.department1_name.value_or(std::string())},
      {"department2", code(row.department2)},
      {"department2_name", row.department2_name.value_or(std::string())},
      {"attendance_group", code(row.attendance_group)},
      {"attendance_group_name", row.attendance_group_name.value_or(std::string())},
      {"expiry_enabled", row.expiry_enabled.value_or(0) != 0},
      {"state", plan.state},
      {"message", plan.message},
  });
}

TableOutcome<json::Value> preview_in_snapshot(db::Db& db, std::string_view text, bool update, ImportFill fill) {
  auto stored = StoredPeople::load(db);
  if (!stored) return refused_preview(stored.error());
  auto rows = load_people_import_rows(db, *stored, text, fill);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // A failed department lookup only leaves the list empty.
  auto departments = find_new_departments(db, *rows);
  // Planning comes before the takeover search, so that search sees no position, employee number or
  // card given twice.
  auto plan = plan_people_import(db, *stored, *rows, update, fill);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const auto takeovers = find_import_takeovers(*stored, *rows, update, fill);

  std::uint64_t policies = 0, profiles = 0, deletes = 0, clears = 0;
  json::Array listed;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const PeopleImportRow& row = (*rows)[i];
    // Planning adds exactly one entry per row, which makes the shared index valid.
    const ImportRowPlan& p = plan->plans[i];
    if (row.access_policy) ++policies;
    if (row.has_legacy_profile()) ++profiles;
    // The plan keeps no count of deletions. With it the four states add up to the total: 10 rows
    // could be 4 created, 3 updated, 2 skipped and 1 deleted.
    if (p.state == kStateDelete) ++deletes;
    // Only updates count as clearing; deleted rows are counted above and new people have no stored
    // values to lose.
    if (fill == ImportFill::clear && p.state == kStateUpdate && !row.cleared.empty()) ++clears;
    if (i < kPreviewRows) listed.push_back(row_object(row, p));
  }
  json::Array new_departments, takeover_texts;
  if (departments)
    for (std::string& name : *departments) new_departments.emplace_back(std::move(name));
  for (const ImportTakeover& t : takeovers) takeover_texts.emplace_back(takeover_text(t));

  // Without "ok": the route's answer has it from the envelope writer, the folder preview as its
  // table's own.
  return json::ordered({
      {"total", static_cast<unsigned long long>(rows->size())},
      {"policy_count", static_cast<unsigned long long>(policies)},
      {"profile_count", static_cast<unsigned long long>(profiles)},
      {"create", static_cast<unsigned long long>(plan->create)},
      {"update", static_cast<unsigned long long>(plan->update)},
      {"skip", static_cast<unsigned long long>(plan->skip)},
      {"delete", static_cast<unsigned long long>(deletes)},
      {"clear", static_cast<unsigned long long>(clears)},
      {"new_departments", std::move(new_departments)},
      {"takeovers", std::move(takeover_texts)},
      {"rows", std::move(listed)},
  });
}

}  // namespace

TableOutcome<json::Value> preview_people_import(db::Db& db, std::string_view text, bool update, ImportFill fill) {
  // One read transaction, so that every check sees the register in one state.
  std::optional<db::Tx> read;
  // SQLite does not nest BEGIN, so an open transaction of the caller is used as it stands.
  if (!db.in_transaction()) {
    // Deferred takes no write lock at the start; the first read fixes the state that later reads
    // see.
    auto tx = db::Tx::deferred(db);
    if (!tx) return refused_preview(tx.error());
    // Moved into the outer optional so that the transaction outlives this block and covers the
    // whole preview.
    read.emplace(std::move(*tx));
  }
  return preview_in_snapshot(db, text, update, fill);
}

}  // namespace people_import
