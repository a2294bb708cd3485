#include "backup_restore/event_carry.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "base/parse.h"
#include "db/settings.h"
#include "auth/audit.h"
#include "devices/change_seq.h"
#include "punches/punch_writer.h"

namespace backup_restore {
namespace {

// Every column of an access event but its id: the row goes over as it was stored, with what was
// known of the person and the card machine at that moment.
constexpr const char* kColumns =
    "node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,device_name_snapshot,"
    "device_node_snapshot,port,created_at,source_device,device_direction_snapshot,person_no_snapshot,"
    "alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,title_snapshot,door_name_snapshot,"
    "area_snapshot,deny_reason_snapshot";
constexpr int kColumnCount = 23;
constexpr int kFuncCode = 2, kUserNo = 4, kEventTime = 1, kSourceDevice = 12;

constexpr std::uint8_t kGrantedCard = 11;
constexpr std::uint8_t kPowerSaver = 49;

// Rows read at a time in the replaced file's id order.
constexpr long long kBatchRows = 2000;
// Over a stretch that does not read, ids are tried one by one at first and then in growing
// steps, never past this many at once: fewer than a page of events holds, so no readable page
// between two damaged ones is stepped over.
constexpr std::int64_t kLongestStep = 16;
// How far past the last readable event the file is searched when it cannot say its last id.
constexpr std::int64_t kReachWithoutEnd = 4096;
// Walking newest first, this many events in a row that the restored content holds already end the
// carry: what lies before them is the point's own history.
constexpr std::int64_t kHeldRunToStop = 5000;

constexpr auto kCarriedText = "已補回還原點之後從卡機收取的事件 {} 筆。";
constexpr auto kUnreadableText = "另有 {} 筆事件在被取代的檔案中無法讀取，未能補回。";
constexpr auto kOpenFailed = "無法讀取被取代的資料庫檔案，未能補回還原點之後收取的事件：{}";
constexpr const char* kNoEventTable = "檔案中沒有通行事件的資料表";
constexpr auto kAuditTarget = "{}：補回 {} 筆";
constexpr auto kAuditUnreadable = "，無法讀取 {} 筆";

using K = base::RefusalKind;

struct SourceRow {
  std::int64_t id = 0;
  std::vector<db::Value> values;
};

// A failure that says what was read is not a database page (or not a database).
bool damaged(const db::Error& e) {
  const int primary = e.code & 0xff;
  constexpr int kCorrupt = 11, kNotADatabase = 26;
  return e.kind == db::ErrorKind::Sqlite && (primary == kCorrupt || primary == kNotADatabase);
}

// A failure that says a page of the file did not read; anything else ends the carry.
bool unreadable(const db::Error& e) {
  const int primary = e.code & 0xff;
  constexpr int kCorrupt = 11, kNotADatabase = 26, kIoError = 10, kFormat = 24, kRange = 25;
  return e.kind == db::ErrorKind::Sqlite &&
         (primary == kCorrupt || primary == kNotADatabase || primary == kIoError || primary == kFormat ||
          primary == kRange);
}

// One collected event of the replaced file at a time, read past what does not read: `take` is
// handed each and answers whether to go on.
using Take = std::function<db::Result<bool>(const SourceRow&)>;

// The replaced file's events walked newest first from the highest id it gave out, so that a carry
// reads only the few after the point; oldest first from the start where that id cannot be read
// (the file's counter and its last page both broken).
class SourceReader {
 public:
  explicit SourceReader(db::Db& from) : from_(from) {}

  bool newest_first() const { return down_; }

  db::Status walk(const Take& take, std::int64_t& skipped) {
    const std::optional<std::int64_t> top = last_id();
    down_ = top.has_value();
    // The next id to read: a row id of the table is at least 1.
    std::int64_t at = down_ ? *top : 1;
    for (;;) {
      if (down_ && at < 1) return {};
      auto batch = read_batch(at, take);
      if (batch) {
        if (batch->stopped || batch->read < kBatchRows) return {};
        at = down_ ? batch->last - 1 : batch->last + 1;
        continue;
      }
      if (took_failed_ || !unreadable(batch.error())) return std::unexpected(batch.error());
      // The stretch from `at` on does not read: on to the next id that does. The scan starts there
      // again by a seek to that id, which does not pass through the stretch behind it.
      const std::int64_t end = down_ ? 1 : at + kReachWithoutEnd;
      auto next = next_readable(at, end);
      if (!next) return std::unexpected(next.error());
      if (!*next) {
        skipped += std::max<std::int64_t>(0, down_ ? at - end + 1 : end - at + 1);
        return {};
      }
      skipped += down_ ? at - **next : **next - at;
      at = **next;
    }
  }

 private:
  // The highest id the file gave out: its AUTOINCREMENT counter, else its highest row.
  std::optional<std::int64_t> last_id() {
    for (const char* sql : {"SELECT seq FROM sqlite_sequence WHERE name='access_events'", "SELECT MAX(id) FROM access_events"})
      if (auto n = from_.query_int(sql); n && *n) return **n;
    return std::nullopt;
  }

  struct Batch {
    long long read = 0;
    std::int64_t last = 0;  // the id of the last row read
    bool stopped = false;   // `take` had enough
  };

  // The rows from `at` on in the walk's direction, up to a batch; a failure after some rows moves
  // `at` past them.
  db::Result<Batch> read_batch(std::int64_t& at, const Take& take) {
    auto st = from_.prepare(down_ ? fmt::format("SELECT id,{} FROM access_events WHERE id<=?1 ORDER BY id DESC LIMIT ?2", kColumns)
                                  : fmt::format("SELECT id,{} FROM access_events WHERE id>=?1 ORDER BY id LIMIT ?2", kColumns));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(static_cast<long long>(at), kBatchRows); !b) return std::unexpected(b.error());
    Batch n;
    for (;;) {
      auto row = st->step();
      if (!row) {
        if (n.read > 0) at = down_ ? n.last - 1 : n.last + 1;
        return std::unexpected(row.error());
      }
      if (!*row) return n;
      ++n.read;
      n.last = st->int64(0);
      // An import's events have no device key: they are not collection's to carry.
      if (st->is_null(1 + kSourceDevice)) continue;
      SourceRow r{st->int64(0), {}};
      r.values.reserve(kColumnCount);
      for (int c = 0; c < kColumnCount; ++c) r.values.push_back(st->value(c + 1));
      auto more = take(r);
      if (!more) {
        took_failed_ = true;
        return std::unexpected(more.error());
      }
      if (!*more) {
        n.stopped = true;
        return n;
      }
    }
  }

  // Whether the id can be read: its page reads (it holds the row or not).
  db::Result<bool> readable(std::int64_t id) {
    auto r = from_.query_int("SELECT COUNT(*) FROM access_events WHERE id=?1", static_cast<long long>(id));
    if (r) return true;
    if (unreadable(r.error())) return false;
    return std::unexpected(r.error());
  }

  // The first readable id from `from` to `end` in the walk's direction; none when there is none.
  db::Result<std::optional<std::int64_t>> next_readable(std::int64_t from, std::int64_t end) {
    const std::int64_t sign = down_ ? -1 : 1;
    const auto past = [&](std::int64_t id) { return down_ ? id < end : id > end; };
    std::int64_t failed = from - sign, step = 1;
    for (std::int64_t at = from; !past(at);) {
      auto ok = readable(at);
      if (!ok) return std::unexpected(ok.error());
      if (*ok) {
        // The first readable id after the last one that failed, counted in the walk's direction.
        std::int64_t low = 1, high = (at - failed) * sign;  // steps from `failed`; `high` reads
        while (low < high) {
          const std::int64_t mid = low + (high - low) / 2;
          auto m = readable(failed + sign * mid);
          if (!m) return std::unexpected(m.error());
          if (*m) high = mid;
          else low = mid + 1;
        }
        return std::optional<std::int64_t>{failed + sign * high};
      }
      failed = at;
      step = std::min(step * 2, kLongestStep);
      const std::int64_t next = at + sign * step;
      at = past(next) && !past(end) && at != end ? end : next;
    }
    return std::optional<std::int64_t>{};
  }

  db::Db& from_;
  bool down_ = true;
  bool took_failed_ = false;  // the failure is `take`'s, not the file's
};

constexpr const char* kInsertEvent =
    "INSERT OR IGNORE INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
    "name_snapshot,device_name_snapshot,device_node_snapshot,port,created_at,source_device,device_direction_snapshot,"
    "person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,title_snapshot,"
    "door_name_snapshot,area_snapshot,deny_reason_snapshot) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23)";

// A granted card swipe's punch and its link, as storing the event made them.
db::Status carry_punch(db::Db& db, const SourceRow& row, std::int64_t event_id) {
  const std::string time_text = row.values[kEventTime].s;
  const auto user = row.values[kUserNo].i;
  if (time_text.size() < 16 || user < 0 || user > 0xffff) return {};
  const std::string date = time_text.substr(0, 10), minute = time_text.substr(11, 5);
  auto added = punches::insert_punch_in_transaction(db, static_cast<std::uint32_t>(user), date, minute,
                                                    punches::kPunchSourceLive);
  if (!added) return std::unexpected(added.error());
  auto link = db.run_cached("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(?1,?2,?3,?4)",
                            static_cast<long long>(event_id), static_cast<long long>(user), date, minute);
  if (!link) return std::unexpected(link.error());
  if (!*added) return punches::note_position_changed(db, static_cast<std::uint32_t>(user));
  return {};
}

}  // namespace

base::Outcome<CarriedEvents> carry_collected_events(db::Db& db, const std::string& from) {
  CarriedEvents out;
  // A file that does not read as a database of this system (not a database, its schema broken)
  // has nothing to give; one that could not be opened or read now (locked, a failed disk call) is a
  // failure, which a later try may not meet.
  const auto not_read = [](const db::Error& e) {
    const std::string text = fmt::format(kOpenFailed, e.display());
    return damaged(e) ? base::refuse(kReplacedFileUnreadable, text) : base::refuse(base::RefusalKind::storage, text);
  };
  auto source = db::Db::open_raw(from, db::open_flags_read_only(), 5000);
  if (!source) return not_read(source.error());
  auto table = source->query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='access_events'");
  if (!table) return not_read(table.error());
  if (table->value_or(0) != 1) return base::refuse(kReplacedFileUnreadable, fmt::format(kOpenFailed, kNoEventTable));
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  SourceReader reader(*source);
  bool power_saver = false;
  std::int64_t held_in_a_row = 0;
  std::optional<db::Error> write_failed;
  const Take take = [&](const SourceRow& row) -> db::Result<bool> {
    auto st = db.prepare_cached(kInsertEvent);
    if (!st) return std::unexpected(*(write_failed = st.error()));
    for (int c = 0; c < kColumnCount; ++c)
      if (auto b = (*st)->bind(c + 1, row.values[static_cast<std::size_t>(c)]); !b)
        return std::unexpected(*(write_failed = b.error()));
    if (auto r = (*st)->step(); !r) return std::unexpected(*(write_failed = r.error()));
    if (db.changes() == 0) {
      // Held already. Walking newest first, a long run of these is the point's own history:
      // events are stored in the order they are collected.
      return !reader.newest_first() || ++held_in_a_row < kHeldRunToStop;
    }
    held_in_a_row = 0;
    ++out.carried;
    const auto code = row.values[kFuncCode].i;
    if (code == kGrantedCard)
      if (auto p = carry_punch(db, row, db.last_insert_rowid()); !p) return std::unexpected(*(write_failed = p.error()));
    power_saver = power_saver || code == kPowerSaver;
    return true;
  };
  if (auto walked = reader.walk(take, out.unreadable); !walked) {
    if (write_failed) return db::refused(*write_failed);
    return not_read(walked.error());
  }
  if (out.carried == 0) return out;  // nothing written: the transaction goes with its scope
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  if (power_saver) devices::bump_change_seq();
  return out;
}

std::string carried_events_text(const CarriedEvents& carried) {
  std::string text = fmt::format(kCarriedText, carried.carried);
  if (carried.unreadable > 0) text += fmt::format(kUnreadableText, carried.unreadable);
  return text;
}

base::Outcome<void> store_carried_events(db::Db& db, const CarriedEvents& carried) {
  if (auto s = db::upsert_app_setting(db, kCarriedEventsKey, fmt::format("{},{}", carried.carried, carried.unreadable));
      !s)
    return base::refuse(K::storage, s.error());
  return {};
}

std::optional<CarriedEvents> stored_carried_events(db::Db& db) {
  auto v = db::read_app_setting(db, kCarriedEventsKey);
  if (!v || !*v) return std::nullopt;
  const std::string_view text = **v;
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto carried = base::parse_i64(text.substr(0, comma));
  auto unreadable = base::parse_i64(text.substr(comma + 1));
  if (!carried || !unreadable || *carried < 0 || *unreadable < 0) return std::nullopt;
  return CarriedEvents{*carried, *unreadable};
}

db::Status audit_carried_events(db::Db& db, std::optional<std::int64_t> actor, std::string_view label,
                                const CarriedEvents& carried) {
  std::string target = fmt::format(kAuditTarget, label, carried.carried);
  if (carried.unreadable > 0) target += fmt::format(kAuditUnreadable, carried.unreadable);
  return auth::write_audit(db, actor, kAuditCarried, target, auth::AuditWord::ok);
}

}  // namespace backup_restore
