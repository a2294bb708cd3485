/*
 * Keeps raw frames as rows in event_receipts and settles them in a second step.
 * store_event_receipt writes the row outside any transaction, then parse_event_receipt opens its
 * own, has classify_receipt judge the bytes, and commits the access event together with the
 * receipt's new state. A parse that fails leaves the row in `received`, where the supervisor's
 * next pass finds it. Once settled, the state and detail columns drive the rest: discard_word and
 * needs_person read them, keep_unreadable_reply writes them directly, and
 * withdraw_contradicted_receipt removes a row along with an event that no other receipt points at.
 */
#include "event/receipts.h"

#include <algorithm>
#include <array>

#include "event/access_events.h"
#include "punches/punch_writer.h"
#include "db/settings.h"
#include "devices/change_seq.h"
#include "devices/endpoints.h"
#include "event/crash_point.h"
#include "punches/changed_dates.h"

namespace event {
namespace {

// The number of SQLite's own SQLITE_MISUSE, reported here for calls refused before any SQL runs.
constexpr int kSqliteMisuse = 21;
constexpr const char* kRefusedText = "Query is not read-only";
// Also listed in kPunchFileCodes, so a new event with this code both bumps the change sequence and
// queues its day for export.
constexpr std::uint8_t kPowerSaver = 49;
// Codes whose new events change a punch file of their day.
constexpr std::array<std::uint8_t, 8> kPunchFileCodes{10, 11, 19, 23, 28, 39, 49, 59};

// Callers pass 2000 to 2099, so the century rule matters for 2000 alone, a leap year by the 400
// test.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Any month outside the listed ones gives 31, even 0 or 13, so the caller must check the month
// first.
int days_in_month(int year, int month) {
  switch (month) {
    case 2: return leap_year(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

}  // namespace

// Built from a byte range with its length, so zero bytes inside a frame survive.
db::Value blob_of(protocol::ByteView bytes) { return db::Value::blob(std::string(bytes.begin(), bytes.end())); }

protocol::Bytes bytes_of(const std::string& blob) { return protocol::Bytes(blob.begin(), blob.end()); }

// The two-digit year counts from 2000: day 29 of month 2 passes for year 24 (2024) and fails for
// year 23.
bool event_time_valid(const protocol::EventRecord& e) {
  if (e.year > 99 || e.month < 1 || e.month > 12) return false;
  if (e.day < 1 || e.day > days_in_month(2000 + e.year, e.month)) return false;
  return e.hour <= 23 && e.minute <= 59 && e.second <= 59;
}

// Works on its arguments alone, without the database. The first check that fails fixes the detail,
// so the order decides what is recorded: a frame with both a foreign node and an impossible date
// becomes source_mismatch.
ReceiptVerdict classify_receipt(protocol::ByteView raw, std::uint8_t requested_node, std::int64_t parser_version) {
  // State and detail are views of constants, so they stay valid after the raw bytes are gone.
  auto settled = [](std::string_view state, std::string_view detail) { return ReceiptVerdict{std::nullopt, state, detail}; };
  if (parser_version != kParserVersion) return settled(kRejected, kParserVersionUnknown);
  // Byte 1 counts what follows the first two bytes: a 12-byte frame must hold 10 there. The size
  // test comes first because raw[1] may not exist.
  if (raw.size() < 2 || static_cast<std::size_t>(raw[1]) + 2 != raw.size()) return settled(kRejected, kFrameLength);
  auto frame = protocol::decode_short_frame(raw);
  if (!frame) return settled(kRejected, kFrameInvalid);
  if (frame->destination() != 0x00) return settled(kRejected, kResponseDestination);
  // Length is tested before the code, so codes 3, 4 and 5 mean "no event" just for short frames;
  // with enough data they go on to be parsed as an event.
  if (frame->data.size() < protocol::kEventMinData) {
    const auto code = frame->code();
    if (code == 3 || code == 4 || code == 5) return settled(kNonEvent, kNotEvent);
    return settled(kRejected, kEventLength);
  }
  auto e = protocol::parse_event_record(*frame);
  if (!e) return settled(kRejected, kEventLength);
  if (e->node != requested_node) return settled(kRejected, kSourceMismatch);
  if (!event_time_valid(*e)) return settled(kRejected, kEventTimeInvalid);
  return ReceiptVerdict{e, {}, {}};
}

db::Result<bool> store_event_receipt(db::Db& db, std::string_view endpoint, std::uint8_t node,
                                     protocol::ByteView raw) {
  // An outer transaction would hold back the receipt's own commit, and SQLite cannot begin the
  // parse's transaction inside another.
  if (db.in_transaction() || endpoint.empty() || node == 0 || node == 255 || raw.size() > kMaxReceiptFrame) {
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, kSqliteMisuse, kRefusedText});
  }
  const std::string key = devices::format_device_key(endpoint, node);
  const std::string now = db::utc_now_text();
  // A repeat changes the count and last_seen but not the state, so a frame already settled stays
  // settled and the parse below returns false for it.
  auto put = db.run_cached(
      "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,first_seen,last_seen) "
      "VALUES(?1,?2,?3,?4,?5,?5) ON CONFLICT(source_device,raw_frame,parser_version) DO UPDATE SET "
      "seen_count=seen_count+1,last_seen=excluded.last_seen",
      key, static_cast<unsigned>(node), blob_of(raw), kParserVersion, now);
  if (!put) return std::unexpected(put.error());
  ORVI_CRASH_POINT("receipt.stored");
  // Looked up by its key because an upsert that updates does not set SQLite's last insert rowid.
  auto id = db.query_int_cached(
      "SELECT id FROM event_receipts WHERE source_device=?1 AND raw_frame=?2 AND parser_version=?3", key,
      blob_of(raw), kParserVersion);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  auto parsed = parse_event_receipt(db, **id);
  if (!parsed) return parsed;
  // Reached after any parse without error, including one that found nothing new; a failed parse
  // keeps the notice.
  auto cleared = db.run_cached("DELETE FROM event_collection_notices WHERE source_device=?1 AND kind='save_failed'", key);
  if (!cleared) return std::unexpected(cleared.error());
  return parsed;
}

db::Result<bool> parse_event_receipt(db::Db& db, std::int64_t receipt_id) {
  // Takes the write lock before the state is read, so the supervisor and store_event_receipt
  // cannot both see the same receipt as `received` and parse it twice.
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  std::string key, state;
  std::uint8_t requested = 0;
  protocol::Bytes raw;
  std::int64_t version = 0;
  {
    // The block ends the use of this statement before the writes and the commit; what is needed
    // later is copied into the locals above.
    auto st = db.prepare_cached(
        "SELECT source_device,requested_node,raw_frame,state,parser_version FROM event_receipts WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(static_cast<long long>(receipt_id)); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
    key = (*st)->text(0);
    requested = static_cast<std::uint8_t>((*st)->int64(1));
    raw = bytes_of((*st)->blob(2));
    state = (*st)->text(3);
    version = (*st)->int64(4);
  }

  if (state != kReceived) return false;
  const ReceiptVerdict verdict = classify_receipt(raw, requested, version);
  bool inserted = false;
  if (verdict.event) {
    const protocol::EventRecord& e = *verdict.event;
    auto stored = event::store_access_event(db, e, key, punches::kPunchSourceLive);
    if (!stored) return std::unexpected(stored.error());
    inserted = *stored;
    // Finds the event whether it was just inserted or was there already. COALESCE is needed
    // because a comparison with NULL is never true in SQL.
    auto event_id = db.query_int_cached(
        "SELECT id FROM access_events WHERE COALESCE(source_device,'')=?1 AND node=?2 AND event_time=?3 "
        "AND user_no=?4 AND card_tag=?5 AND func_code=?6 AND COALESCE(port,-1)=?7",
        key, static_cast<unsigned>(e.node), protocol::event_datetime_text(e), static_cast<unsigned>(e.user_no),
        e.card_tag, static_cast<unsigned>(e.func_code), static_cast<unsigned>(e.door));
    if (!event_id) return std::unexpected(event_id.error());
    if (!*event_id) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
    // Two frames that differ in bytes but agree in the fields above end with the same event_id:
    // the first as parsed, the second as collision.
    auto set = db.run_cached("UPDATE event_receipts SET state=?2,event_id=?3,detail=?4 WHERE id=?1",
                             static_cast<long long>(receipt_id), inserted ? kParsed : kCollision,
                             static_cast<long long>(**event_id),
                             inserted ? std::string_view{} : kDifferentRawSameFields);
    if (!set) return std::unexpected(set.error());
  } else {
    // event_id is not set here, so a receipt settled this way counts as having no event.
    auto set = db.run_cached("UPDATE event_receipts SET state=?2,detail=?3 WHERE id=?1",
                             static_cast<long long>(receipt_id), verdict.state, verdict.detail);
    if (!set) return std::unexpected(set.error());
  }
  ORVI_CRASH_POINT("receipt.parse_before_commit");
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());

  // Done after the commit, so other parts are not told of an event that was rolled back.
  if (inserted) {
    const protocol::EventRecord& e = *verdict.event;
    if (e.func_code == kPowerSaver) devices::bump_change_seq();
    if (std::find(kPunchFileCodes.begin(), kPunchFileCodes.end(), e.func_code) != kPunchFileCodes.end()) {
      punches::queue_punch_export_date(protocol::event_date_text(e));
    }
  }
  return inserted;
}

// A word alone does not free the event for removal: rejected with source_mismatch gives a word
// here, yet needs_person is true for it, so callers must ask both.
std::optional<std::string_view> discard_word(std::string_view state, std::string_view detail, bool has_event) {
  for (std::string_view kept : {kSourceMismatch, kReplyUnreadable}) {
    if (detail != kept) continue;
    if (state == kRejected || state == kIsolated) return kept;
    return std::nullopt;
  }
  // Of the details not handled in the loop above, this is the one for which an isolated receipt
  // still gives a word.
  if (state == kIsolated && detail == kEventTimeInvalid) return kEventTimeInvalid;
  if (state == kRejected) {
    for (std::string_view word : {kFrameLength, kFrameInvalid, kResponseDestination, kEventLength, kEventTimeInvalid,
                                  kParserVersionUnknown}) {
      if (detail == word) return word;
    }
    return std::nullopt;
  }
  if (state == kNonEvent && detail == kNotEvent) return kNotEvent;
  // The word differs from the stored detail, and without an event id there is none, since nothing
  // then shows that the event is held elsewhere.
  if (state == kCollision && detail == kDifferentRawSameFields && has_event) return kDuplicateFields;
  return std::nullopt;
}

// Setting a receipt to isolated turns this false while the detail stays, so discard_word still
// gives its word.
bool needs_person(std::string_view state, std::string_view detail) {
  return state == kRejected && (detail == kSourceMismatch || detail == kEventTimeInvalid || detail == kReplyUnreadable);
}

// The row is written as rejected from the start, so parse_event_receipt leaves it alone. On a
// repeat the state is written again, which turns an isolated row back to rejected.
db::Result<std::int64_t> keep_unreadable_reply(db::Db& db, std::string_view device_key, std::uint8_t node,
                                               protocol::ByteView raw) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  // A receipt of the same bytes that is not such a reply (none is expected) is left as it is.
  auto put = db.run(
      "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,state,detail,first_seen,last_seen) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?7) ON CONFLICT(source_device,raw_frame,parser_version) DO UPDATE SET "
      "seen_count=seen_count+1,last_seen=excluded.last_seen,state=excluded.state WHERE detail=excluded.detail",
      device_key, static_cast<unsigned>(node), blob_of(raw), kParserVersion, kRejected, kReplyUnreadable,
      db::utc_now_text());
  if (!put) return std::unexpected(put.error());
  // Also finds a row the upsert left untouched, so the id may belong to a receipt with another
  // detail.
  auto id = db.query_int("SELECT id FROM event_receipts WHERE source_device=?1 AND raw_frame=?2 AND parser_version=?3",
                         device_key, blob_of(raw), kParserVersion);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return **id;
}

db::Result<ReceiptSettlement> receipt_settlement(db::Db& db, std::int64_t receipt_id) {
  auto rows = db.query_rows("SELECT state,detail,event_id IS NOT NULL FROM event_receipts WHERE id=?1",
                            static_cast<long long>(receipt_id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  const auto& r = rows->front();
  return ReceiptSettlement{r[0].s, r[1].s, r[2].i != 0};
}

// A missing receipt is an error, while a receipt without a discard word is a success holding an
// empty optional.
db::Result<std::optional<std::string>> receipt_discard_reason(db::Db& db, std::int64_t receipt_id) {
  auto s = receipt_settlement(db, receipt_id);
  if (!s) return std::unexpected(s.error());
  auto word = discard_word(s->state, s->detail, s->has_event);
  if (!word) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(*word)};
}

db::Result<bool> withdraw_contradicted_receipt(db::Db& db, std::int64_t receipt_id) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  const auto id = static_cast<long long>(receipt_id);
  auto rows = db.query_rows("SELECT state,event_id,seen_count FROM event_receipts WHERE id=?1", id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty() || (*rows)[0][2].i != 1) return false;
  // A collision receipt also has an event_id, but another frame made that event, so it must not be
  // deleted with this receipt.
  const bool made_event = (*rows)[0][0].s == kParsed && !(*rows)[0][1].is_null();
  const long long event_id = (*rows)[0][1].i;
  if (made_event) {
    auto shared = db.query_int("SELECT EXISTS(SELECT 1 FROM event_receipts WHERE event_id=?1 AND id<>?2)", event_id, id);
    if (!shared) return std::unexpected(shared.error());
    // A missing answer counts as shared, which keeps the event.
    if (shared->value_or(1) == 0) {
      // The order matters: the punch delete finds its rows through event_punch_links, so the links
      // must still exist. If events 7 and 8 link to the same user, date and time, withdrawing 7
      // removes its link and the event but leaves the punch for 8. Punches whose source is not
      // `live` stay.
      for (const char* sql : {
               "DELETE FROM punches WHERE source='live' AND EXISTS(SELECT 1 FROM event_punch_links l WHERE "
               "l.event_id=?1 AND l.user_no=punches.user_no AND l.date=punches.date AND l.time=punches.time) "
               "AND NOT EXISTS(SELECT 1 FROM event_punch_links o WHERE o.event_id<>?1 AND o.user_no=punches.user_no "
               "AND o.date=punches.date AND o.time=punches.time)",
               "DELETE FROM event_punch_links WHERE event_id=?1",
               "DELETE FROM access_events WHERE id=?1",
           }) {
        if (auto r = db.run(sql, event_id); !r) return std::unexpected(r.error());
      }
    }
  }
  // When the event is shared or was not made by this receipt, this is the sole delete.
  auto gone = db.run("DELETE FROM event_receipts WHERE id=?1", id);
  if (!gone) return std::unexpected(gone.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

}  // namespace event
