/*
 * Builds and runs the SQL that keeps the rows of successive occupants of one user position apart.
 * A live identity is a `person_identity` row whose `retired_at` is NULL, and every function here
 * rests on that test or its opposite. Rows without a `person_id` become ambiguous once a position
 * has a retired identity; these are counted by one function and attached one at a time by another.
 */
#include "people/identity.h"

#include <fmt/format.h>

namespace people {

// With no live identity the first subquery is NULL, so that branch cannot match. The outer
// parentheses let the text be joined to other conditions with AND. The alias goes in as plain SQL,
// not as a bound value.
std::string current_identity_predicate(std::string_view alias) {
  return fmt::format(
      "({0}.person_id=(SELECT id FROM person_identity WHERE user_no={0}.user_no AND retired_at IS NULL) OR "
      "({0}.person_id IS NULL AND NOT EXISTS(SELECT 1 FROM person_identity _pi WHERE _pi.user_no={0}.user_no AND "
      "_pi.retired_at IS NOT NULL)))",
      alias);
}

std::string current_person_id_expr() {
  return fmt::format("(SELECT id FROM person_identity WHERE user_no={0} AND retired_at IS NULL)", "NEW.user_no");
}

db::Result<std::int64_t> count_unlinked_person_rows(db::Db& db) {
  std::int64_t total = 0;
  for (const PersonLinkedTable& t : PERSON_LINKED_TABLES) {
    // Table names come only from the constant list above.
    const std::string sql = fmt::format(
        "SELECT COUNT(*) FROM {0} WHERE person_id IS NULL AND EXISTS(SELECT 1 FROM person_identity p "
        "WHERE p.user_no={0}.user_no AND p.retired_at IS NOT NULL)",
        t.name);
    auto n = db.query_int_cached(sql);
    if (!n) return std::unexpected(n.error());
    if (n->value_or(0) > 0) total += **n;
  }
  return total;
}

// The UPDATE makes the checks itself: the row must exist, be unlinked, and sit on a position the
// person's identity belongs to. Anything else changes 0 rows and is refused, so linking the same
// row twice fails the second time.
base::Outcome<void> link_unlinked_rows(db::Db& db, std::string_view table, std::int64_t row_id,
                                       std::int64_t person_id) {
  const PersonLinkedTable* known = nullptr;
  // The SQL below uses the name from the constant list, not the argument, because a table name
  // cannot be bound as a parameter.
  for (const PersonLinkedTable& t : PERSON_LINKED_TABLES)
    if (t.name == table) known = &t;
  if (!known) return base::refuse(base::RefusalKind::invalid_input, kUnsupportedLinkTableText);
  const std::string sql = fmt::format(
      "UPDATE {0} SET person_id=?2 WHERE rowid=?1 AND person_id IS NULL AND EXISTS(SELECT 1 FROM person_identity p "
      "WHERE p.id=?2 AND p.user_no={0}.user_no)",
      known->name);
  auto changed = db.run(sql, row_id, person_id);
  if (!changed) return db::refused(changed.error());
  if (*changed != 1) return base::refuse(base::RefusalKind::not_found, kLinkNotFoundText);
  // If this second update fails, the request row is already changed, so the caller must roll back.
  if (known->name == "attendance_leave_requests") {
    auto days = db.run("UPDATE attendance_leave_days SET person_id=?2 WHERE request_id=?1 AND person_id IS NULL", row_id,
                       person_id);
    if (!days) return db::refused(days.error());
  }
  return {};
}

db::Result<std::int64_t> require_current_person_id(db::Db& db, std::uint32_t user_no) {
  auto id = db.query_int_cached("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
  if (!id) return std::unexpected(id.error());
  // `assign_people` tells this error kind from real database failures, so it must stay `NoRows`.
  if (!*id) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  return **id;
}

base::Outcome<PositionStatus> user_position_status(db::Db& db, std::uint32_t user_no) {
  auto st = db.prepare(
      "SELECT p.id,COALESCE(u.card_tag,0),COALESCE(u.name,''),COALESCE(u.alias,''),COALESCE(u.emp_id,'') "
      "FROM users u JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL WHERE u.user_no=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  PositionStatus s;
  s.person_id = st->int64(0);
  s.card_tag = static_cast<std::uint32_t>(st->int64(1));
  s.name = st->text(2);
  s.alias = st->text(3);
  s.emp_id = st->text(4);
  s.user_no = user_no;
  // Counted by person, not by position, so clearings left from an earlier occupant are not
  // included.
  auto waiting = db.query_int("SELECT COUNT(*) FROM pending_clear WHERE person_id=?1 AND state!='verified'", s.person_id);
  if (!waiting) return db::refused(waiting.error());
  s.pending_clear = waiting->value_or(0);
  return s;
}

base::json::Value position_status_json(const PositionStatus& s) {
  return base::json::Object{{"alias", s.alias},       {"card_tag", s.card_tag},           {"emp_id", s.emp_id},
                           {"name", s.name},         {"pending_clear", s.pending_clear}, {"person_id", s.person_id},
                           {"user_no", s.user_no}};
}

}  // namespace people
