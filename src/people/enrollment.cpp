/*
 * Reads and writes the database directly to serve card enrollment: each query function turns rows
 * into JSON, and the rename is the one function here that changes data. A cursor ties the swipe
 * functions together: `newest_event_id` gives a starting point and `read_swipes` returns what came
 * after it. The lists work from the convention that a card tag equal to the position number marks
 * a reserved card. Database failures go back to the caller as errors, so a list is never returned
 * half filled.
 */
#include "people/enrollment.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "devices/user_capacity.h"

namespace people {
namespace {

namespace json = base::json;

constexpr std::string_view kBadNameText = "姓名請填 1～80 個字";
constexpr std::string_view kNameChangedText = "人員或姓名已被修改，請重新核對";
constexpr std::string_view kNameAction = "enroll_name";
constexpr std::size_t kMaxNameChars = 80;
// Counted in event ids, not in time: with a highest id of 12000, only events with ids above 7000
// are looked at.
constexpr std::int64_t kUnregisteredWindow = 5000;

// Keeps the stored spelling only while it still parses to the position number. For position 12, a
// display that parses to 13 is replaced by `card_code_text(12)`.
std::string reserved_card_text(std::uint32_t user_no, const std::string& display) {
  return base::parse_card_number(display) == user_no ? display : base::card_code_text(user_no);
}

db::Result<base::Document> rows_answer(json::Object members) { return base::answer_with_ok(true, std::move(members)); }

}  // namespace

// MAX over an empty table gives NULL, which becomes 0, so a later `id > 0` takes in the first
// event.
db::Result<std::int64_t> newest_event_id(db::Db& db) {
  auto n = db.query_int("SELECT MAX(id) FROM access_events");
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// The cursor is exclusive: pass the id of the last object received to go on. A full answer of
// `kSwipesPerCall` rows may have more behind it. The user is looked up by subqueries with LIMIT 1,
// so an event stays one row even if several users carry the same tag.
db::Result<json::Array> read_swipes(db::Db& db, std::string_view device_key, std::int64_t since) {
  auto rows = db.query_rows(
      "SELECT e.id,COALESCE(e.event_time,''),e.card_tag,COALESCE(e.card_display,''),COALESCE(e.event_name,''),"
      "(SELECT u.user_no FROM users u WHERE u.card_tag=e.card_tag LIMIT 1),"
      "(SELECT COALESCE(u.name,'') FROM users u WHERE u.card_tag=e.card_tag LIMIT 1) "
      "FROM access_events e WHERE e.id>?1 AND e.source_device=?2 AND e.card_tag NOT IN (0,4294967295) "
      "ORDER BY e.id LIMIT ?3",
      since, device_key, static_cast<std::int64_t>(kSwipesPerCall));
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  for (const auto& r : *rows) {
    out.push_back(json::ordered({{"id", r[0].i},
                                 {"time", r[1].s},
                                 {"card_tag", r[2].i},
                                 {"card", r[3].s},
                                 {"event", r[4].s},
                                 {"user_no", r[5].is_null() ? json::Value() : json::Value(r[5].i)},
                                 {"user_name", r[6].s}}));
  }
  return out;
}

// A position can be in both lists: `users` needs a user row with a live identity, while `blocked`
// also takes occupied positions whose clearing is not yet verified. Both stop at the effective
// capacity.
db::Result<base::Document> enroll_positions(db::Db& db) {
  const std::uint32_t capacity = devices::effective_user_capacity(db);
  auto rows = db.query_rows(
      "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.alias,''),COALESCE(u.card_tag,0),COALESCE(u.card_display,''),"
      "p.id FROM users u JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL "
      "WHERE u.user_no BETWEEN 1 AND ?1 ORDER BY u.user_no",
      capacity);
  if (!rows) return std::unexpected(rows.error());
  json::Array users;
  for (const auto& r : *rows) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    // Three outcomes: for position 12, tag 0 gives an empty text, tag 12 gives the reserved card's
    // text, and any other tag leaves the default value, so the number of a personal card is not
    // sent.
    json::Value card;
    if (r[3].i == 0) card = "";
    else if (r[3].i == r[0].i) card = reserved_card_text(user_no, r[4].s);
    users.push_back(json::Object{{"alias", r[2].s}, {"card", card}, {"name", r[1].s}, {"person_id", r[5].i},
                                 {"user_no", user_no}});
  }
  // UNION also removes duplicates, so a position with an open clearing and a live identity but no
  // user row is listed once.
  auto blocked_rows = db.query_rows(
      "SELECT user_no FROM pending_clear WHERE state<>'verified' AND user_no BETWEEN 1 AND ?1 "
      "UNION SELECT p.user_no FROM person_identity p WHERE p.retired_at IS NULL AND p.user_no BETWEEN 1 AND ?1 "
      "AND NOT EXISTS(SELECT 1 FROM users u WHERE u.user_no=p.user_no) ORDER BY 1",
      capacity);
  if (!blocked_rows) return std::unexpected(blocked_rows.error());
  json::Array blocked;
  for (const auto& r : *blocked_rows) blocked.emplace_back(r[0].i);
  return base::answer_with_ok(true, json::ordered({{"blocked", blocked}, {"capacity", capacity}, {"users", users}}), 2);
}

db::Result<base::Document> enroll_reserved(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT user_no,COALESCE(name,''),COALESCE(alias,''),COALESCE(card_display,'') FROM users "
      "WHERE card_tag=user_no AND user_no BETWEEN 1 AND 65535 ORDER BY user_no");
  if (!rows) return std::unexpected(rows.error());
  json::Array users;
  for (const auto& r : *rows) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    users.push_back(json::Object{
        {"alias", r[2].s}, {"card", reserved_card_text(user_no, r[3].s)}, {"name", r[1].s}, {"user_no", user_no}});
  }
  return rows_answer({{"users", users}});
}

// The inner query picks the newest event of each unknown tag and keeps ten before the join fetches
// their texts. `card_tag IS NOT NULL` is needed: a single NULL in a NOT IN list would keep the
// condition from ever being true, and no card would be listed.
db::Result<base::Document> handle_enroll_unregistered(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT e.card_display,COALESCE(e.event_time,''),COALESCE(NULLIF(e.device_name_snapshot,''),e.source_device,'') "
      "FROM access_events e JOIN (SELECT MAX(id) AS id FROM access_events WHERE "
      "id>(SELECT COALESCE(MAX(id),0)-?1 FROM access_events) AND card_tag NOT IN (0,4294967295) AND "
      "COALESCE(card_display,'')<>'' AND card_tag NOT IN (SELECT card_tag FROM users WHERE card_tag IS NOT NULL) "
      "GROUP BY card_tag ORDER BY MAX(id) DESC LIMIT 10) latest ON latest.id=e.id ORDER BY e.id DESC",
      kUnregisteredWindow);
  if (!rows) return std::unexpected(rows.error());
  json::Array cards;
  for (const auto& r : *rows) cards.push_back(json::Object{{"card", r[0].s}, {"device", r[2].s}, {"time", r[1].s}});
  return rows_answer({{"cards", cards}});
}

base::Outcome<PositionStatus> handle_enroll_name(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                                                 std::int64_t person_id, std::string_view expected,
                                                 std::string_view name) {
  const std::string_view trimmed = base::trim_ascii(name);
  if (trimmed.empty() || base::char_count(trimmed) > kMaxNameChars)
    return base::refuse(base::RefusalKind::invalid_input, kBadNameText);
  {
    // The write lock is taken before the check, so no other connection can rename or replace the
    // occupant between the comparison and the UPDATE.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto status = user_position_status(db, user_no);
    if (!status) return std::unexpected(status.error());
    // Both parts are needed: the id catches a new occupant who has the same name, the name catches
    // an earlier rename of the same person. A NULL name compares as empty text.
    if (status->person_id != person_id || status->name != expected)
      return base::refuse(base::RefusalKind::conflict, kNameChangedText);
    if (auto r = db.run("UPDATE users SET name=?2,updated_at=?3 WHERE user_no=?1", user_no, trimmed,
                        db::local_now_text());
        !r)
      return db::refused(r.error());
    // Written in the same transaction, so the rename and its audit entry are committed together.
    if (auto a = auth::write_audit(db, actor, kNameAction, fmt::format("#{}", user_no), auth::AuditWord::ok); !a)
      return db::refused(a.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  auto after = user_position_status(db, user_no);
  if (!after) return std::unexpected(after.error());
  return std::move(*after);
}

}  // namespace people
