#include "access_log/query.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "access_log/log_days.h"
#include "access_log/log_match.h"
#include "access_log/log_order.h"
#include "access_log/log_sql.h"
#include "base/json.h"
#include "base/strings.h"

namespace access_log {
namespace {

constexpr std::array<std::string_view, 4> kKinds = {"pass", "remote", "device", "system"};
// Ids per statement of the second fetch phase, well below SQLite's bound-variable limit.
constexpr std::size_t kFetchChunk = 500;

// Events of the date range, from the day table, with the bounds of their place in the log's order
// and the events of other days whose places overlap those bounds (all a walk along the order
// between the bounds can meet besides the range's own). The bounds are empty when no day is in range.
struct DaySpread {
  std::int64_t in_range = 0, overlapping = 0;
  std::int64_t all = 0;  // the events of every day
  // Bound as read, so a value of another type compares as it does in the index.
  std::optional<db::Value> first_recorded, last_recorded;
};

db::Result<DaySpread> day_spread(db::Db& db, const NormalizedFilter& f) {
  const db::Value from = f.from.empty() ? db::Value() : db::Value(f.from);
  const db::Value to = f.to.empty() ? db::Value() : db::Value(f.to);
  auto rows = db.query_rows_cached(
      "WITH d AS (SELECT *,(?1 IS NULL OR day>=?1) AND (?2 IS NULL OR day<=?2) AS hit FROM access_event_days),"
      "b AS (SELECT MIN(first_recorded) AS lo,MAX(last_recorded) AS hi FROM d WHERE hit AND events>0) "
      "SELECT COALESCE(SUM(CASE WHEN hit THEN events-?3*untimed END),0),"
      "COALESCE(SUM(CASE WHEN NOT hit AND last_recorded>=lo AND first_recorded<=hi THEN events END),0),lo,hi,"
      "COALESCE(SUM(events),0) FROM d,b",
      from, to, static_cast<std::int64_t>(!f.to.empty() && raw_to_bound(f)));
  if (!rows) return std::unexpected(rows.error());
  DaySpread out;
  if (rows->empty()) return out;
  const db::Row& r = rows->front();
  out.in_range = r[0].i;
  out.overlapping = r[1].i;
  out.all = r[4].i;
  if (!r[2].is_null() && !r[3].is_null()) {
    out.first_recorded = r[2];
    out.last_recorded = r[3];
  }
  return out;
}

// The events a filter other than the dates alone is tried on, read from the day table: a range
// that holds a good part of the log is read by a pass over the table, which beats looking up each
// of its events from the time index many times over.
struct Reach {
  std::int64_t events = 0;  // in the date range (every event when there is none)
  bool wide = false;        // worth a pass over the table rather than the time index
};

db::Result<Reach> reach_of(db::Db& db, const NormalizedFilter& f) {
  auto spread = day_spread(db, f);
  if (!spread) return std::unexpected(spread.error());
  Reach r;
  r.events = has_dates(f) ? spread->in_range : spread->all;
  r.wide = has_dates(f) && spread->in_range * 4 >= spread->all;
  return r;
}

// Events a walk along the log's order may pass before it has filled a window ending `end` records
// in; beyond it the matches are sorted instead.
constexpr std::int64_t kWalkBudget = 200000;

bool seq_order(std::string_view order) {
  return order != "date" && order != "time" && order != "door" && order != "name" && order != "user_no";
}

struct Key {
  int src = 0;
  std::int64_t id = 0;
  std::int64_t seq = 0;
};

// A record as the time order of a date range meets it.
struct Timed {
  std::string t, rec;
  int src = 0;
  std::int64_t id = 0;
};

// Before `b` in the log's own order (recorded, events first, id): the order `seq` numbers.
bool timed_before(const Timed& a, const Timed& b) {
  if (a.rec != b.rec) return a.rec < b.rec;
  if (a.src != b.src) return a.src < b.src;
  return a.id < b.id;
}

// Reads (t, rec, id) rows in the statement's order into `out` until `want` are in and the time
// of the last one is complete, so every record ahead of the cut in time order is among them.
// False when a value is of another type than text, whose order the index keeps differently.
db::Result<bool> read_timed(db::Stmt& st, int src, std::size_t want, std::vector<Timed>& out) {
  std::size_t taken = 0;
  std::string cut;
  for (;;) {
    auto r = st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return true;
    const db::Value t = st.value(0), rec = st.value(1);
    if (t.type != db::Value::Type::Text || rec.type != db::Value::Type::Text) return false;
    if (taken >= want && t.s != cut) return true;
    if (++taken == want) cut = t.s;
    out.push_back({t.s, rec.s, src, st.int64(2)});
  }
}

// The window of a date range in time order with nothing else set, off the time index: the first
// records in time order (whole times, for the ties), ordered, and each one's number counted along
// the log's order from the near end of the range's place in it. None when a bound cannot be kept
// to, and the window is then numbered the long way.
db::Result<std::optional<std::vector<Key>>> time_order_window(db::Db& db, const NormalizedFilter& f,
                                                              std::int64_t limit, std::int64_t offset,
                                                              std::int64_t total) {
  using None = std::optional<std::vector<Key>>;
  const std::int64_t want = offset + limit;
  if (want > kWalkBudget) return None{};
  auto spread = day_spread(db, f);
  if (!spread) return std::unexpected(spread.error());
  if (!spread->first_recorded || spread->first_recorded->type != db::Value::Type::Text ||
      spread->last_recorded->type != db::Value::Type::Text)
    return None{};
  const bool desc = f.descending;
  const char* dir = desc ? " DESC" : "";
  const bool commands = f.origin != kOriginCard;
  // (time, recorded, id) of a source's records in the range, the events read off `index`.
  const auto timed_rows = [&](const Fields& x, std::string_view index, bool time_index) {
    Sql q;
    q << "SELECT " << x.time << ',' << x.recorded << ',' << x.id << " FROM " << x.from_table;
    if (x.has_event_time) q << " INDEXED BY " << index;
    where_clause(x, f, q, time_index);
    return q;
  };
  std::vector<Timed> met;
  for (int i = 0; i < (commands ? 2 : 1); ++i) {
    const Fields& x = i ? command_fields() : event_fields();
    Sql q = timed_rows(x, "idx_events_time_func", true);
    q << " ORDER BY " << (x.has_event_time ? "e.event_time" : x.time) << dir;
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto read = read_timed(*st, i, static_cast<std::size_t>(want), met);
    if (!read) return std::unexpected(read.error());
    if (!*read) return None{};
  }
  std::sort(met.begin(), met.end(), [&](const Timed& a, const Timed& b) {
    if (a.t != b.t) return desc ? a.t > b.t : a.t < b.t;
    return desc ? timed_before(b, a) : timed_before(a, b);
  });
  if (static_cast<std::int64_t>(met.size()) <= offset) return std::vector<Key>{};
  std::vector<Timed> window(met.begin() + offset, met.begin() + std::min<std::int64_t>(want, std::ssize(met)));
  // The range's records between the near end of its place in the log's order and the farthest
  // record of the window: ascending, those before each record; descending, those after it.
  std::string reach = window.front().rec;
  for (const Timed& w : window) reach = desc ? std::min(reach, w.rec) : std::max(reach, w.rec);
  std::vector<Timed> passed;
  for (int i = 0; i < (commands ? 2 : 1); ++i) {
    const Fields& x = i ? command_fields() : event_fields();
    Sql q = timed_rows(x, "access_events_recorded", false);
    q << " AND " << x.recorded << (desc ? ">=" : "<=");
    q.bind(reach);
    if (x.has_event_time) {
      q << " AND " << x.recorded << (desc ? "<=" : ">=");
      q.bind(desc ? *spread->last_recorded : *spread->first_recorded);
    }
    q << " LIMIT ";
    q.bind(kWalkBudget + 1);
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    const std::size_t before = passed.size();
    auto read = read_timed(*st, i, static_cast<std::size_t>(kWalkBudget) + 1, passed);
    if (!read) return std::unexpected(read.error());
    if (!*read || passed.size() - before > static_cast<std::size_t>(kWalkBudget)) return None{};
  }
  std::sort(passed.begin(), passed.end(), timed_before);
  std::vector<Key> keys;
  keys.reserve(window.size());
  for (const Timed& w : window) {
    std::int64_t seq = 0;
    if (desc) {
      const auto after = passed.end() - std::upper_bound(passed.begin(), passed.end(), w, timed_before);
      seq = total - after;
    } else {
      seq = 1 + (std::lower_bound(passed.begin(), passed.end(), w, timed_before) - passed.begin());
    }
    keys.push_back({w.src, w.id, seq});
  }
  return keys;
}

// Phase one as the log's own queries answer it: which records fill the window, numbered among
// the records the filter keeps.
db::Result<std::vector<Key>> listed_keys(db::Db& db, const NormalizedFilter& f, std::int64_t limit, std::int64_t offset,
                                         std::int64_t total) {
  std::vector<Key> keys;
  if (limit <= 0) return keys;
  const Fields* sources[] = {&event_fields(), &command_fields()};
  Sql q;
  if (seq_order(f.order)) {
    // The numbers follow from the position; the far half of a long list is read from its other end.
    bool desc = f.descending;
    std::int64_t off = offset, lim = limit;
    const bool flip = total > 0 && offset > total / 2;
    if (flip) {
      if (offset >= total) return keys;
      lim = std::min(limit, total - offset);
      off = total - offset - lim;
      desc = !desc;
    }
    const char* dir = desc ? " DESC" : "";
    // A date range's events either come off the time index and are sorted, or are met while
    // walking the log's order between the range's bounds in it, which passes only the range's
    // events and those of days whose places overlap; the walk wins when it passes fewer events.
    bool time_index = true;
    // Any other filter: its matches are met walking the log's order when they lie close enough
    // together to fill the window soon (from what their total says of their density).
    bool walk = false;
    DaySpread spread;
    if (has_dates(f) && dates_only(f)) {
      auto got = day_spread(db, f);
      if (!got) return std::unexpected(got.error());
      spread = std::move(*got);
      time_index = !spread.first_recorded || spread.overlapping + off >= spread.in_range;
    } else if (!dates_only(f)) {
      auto reach = reach_of(db, f);
      if (!reach) return std::unexpected(reach.error());
      walk = total > 0 && (off + lim) * reach->events <= kWalkBudget * total;
      time_index = !walk && !reach->wide;
    }
    for (int i = 0; i < 2; ++i) {
      const Fields& x = *sources[i];
      q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded
        << " AS rec FROM " << x.from_table;
      if (walk && x.has_event_time) q << " INDEXED BY access_events_recorded";
      where_clause(x, f, q, time_index);
      if (!time_index && !walk && spread.first_recorded && x.has_event_time) {
        q << " AND " << x.recorded << ">=";
        q.bind(*spread.first_recorded) << " AND " << x.recorded << "<=";
        q.bind(*spread.last_recorded);
      }
    }
    q << fmt::format(" ORDER BY 3{0},1{0},2{0} LIMIT ", dir);
    q.bind(lim) << " OFFSET ";
    q.bind(off);
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      keys.push_back({static_cast<int>(st->int64(0)), st->int64(1), 0});
    }
    if (flip) std::reverse(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto pos = offset + static_cast<std::int64_t>(i);
      keys[i].seq = f.descending ? total - pos : pos + 1;
    }
    return keys;
  }

  if ((f.order == "date" || f.order == "time") && has_dates(f) && dates_only(f)) {
    auto timed = time_order_window(db, f, limit, offset, total);
    if (!timed) return std::unexpected(timed.error());
    if (*timed) return std::move(**timed);
  }
  bool time_index = true;
  if (has_dates(f)) {
    auto reach = reach_of(db, f);
    if (!reach) return std::unexpected(reach.error());
    time_index = !reach->wide;
  }
  q << "SELECT src,id,seq FROM (SELECT src,id,t,dt,nm,un,ROW_NUMBER() OVER (ORDER BY rec,src,id) AS seq FROM (";
  for (int i = 0; i < 2; ++i) {
    const Fields& x = *sources[i];
    q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded << " AS rec,"
      << x.time << " AS t,(CASE WHEN " << x.door_name << "<>'' THEN " << x.door_name << " ELSE " << x.device_name
      << " END) AS dt," << x.name << " AS nm," << x.user_no << " AS un FROM " << x.from_table;
    where_clause(x, f, q, time_index);
  }
  const char* dir = f.descending ? " DESC" : "";
  q << ")) ORDER BY ";
  if (f.order == "date" || f.order == "time")
    q << fmt::format("t{0},seq{0}", dir);
  else if (f.order == "door")
    q << fmt::format("(dt=''),dt COLLATE NOCASE{},seq", dir);
  else if (f.order == "name")
    q << fmt::format("(nm=''),nm COLLATE NOCASE{},seq", dir);
  else
    q << fmt::format("(un=0),un{},seq", dir);
  q << " LIMIT ";
  q.bind(limit) << " OFFSET ";
  q.bind(offset);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    keys.push_back({static_cast<int>(st->int64(0)), st->int64(1), st->int64(2)});
  }
  return keys;
}

// Phase two: the full records of the given ids of one source.
db::Status fill_rows(db::Db& db, const Fields& x, const std::vector<std::int64_t>& ids,
                     std::map<std::int64_t, AccessLogRow>& out) {
  for (std::size_t at = 0; at < ids.size(); at += kFetchChunk) {
    Sql q;
    q << "SELECT " << x.id << ',' << x.time << ',' << x.node << ',' << x.user_no << ',' << x.card << ',' << x.name << ','
      << x.alias << ',' << x.emp_id << ',' << x.dept << ',' << x.title << ',' << x.dept_id << ',' << x.event << ','
      << x.source_device << ',' << x.device_name << ',' << x.source_known << ',' << x.func_code << ',' << x.card_owner
      << ",(SELECT COALESCE(n.name,'') FROM users n WHERE n.user_no=" << x.card_owner << ")," << x.origin << ','
      << x.area << ',' << x.direction << ',' << x.door_name << ',' << x.reason << ',' << x.kind << ',' << x.orphan
      << ",(SELECT COALESCE(dd.name,'') FROM person_identity pi JOIN hr_person_assignments pa ON pa.person_id=pi.id "
         "JOIN hr_departments dd ON dd.id=pa.department_id WHERE pi.user_no="
      << x.card_owner
      << " AND pi.retired_at IS NULL),COALESCE((SELECT ua.mode IS NULL OR ua.mode=0 OR ua.group_id IS NULL FROM users n "
         "LEFT JOIN user_access ua ON ua.user_no=n.user_no WHERE n.user_no="
      << x.card_owner << "),0)"
      << " FROM " << x.from_table << " WHERE " << x.id << " IN (";
    const std::size_t end = std::min(ids.size(), at + kFetchChunk);
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) q << ',';
      q.bind(ids[i]);
    }
    q << ')';
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      AccessLogRow row;
      int c = 0;
      row.id = st->int64(c++);
      row.time = st->text(c++);
      row.node = st->int64(c++);
      row.user_no = st->int64(c++);
      row.card = st->text(c++);
      row.name = st->text(c++);
      row.alias = st->text(c++);
      row.emp_id = st->text(c++);
      row.dept = st->text(c++);
      row.title = st->text(c++);
      row.dept_id = st->int64(c++);
      row.event = st->text(c++);
      row.source_device = st->text(c++);
      row.device_name = st->text(c++);
      row.source_known = st->int64(c++) != 0;
      row.func_code = st->int64(c++);
      row.card_owner = st->int64(c++);
      row.card_owner_name = st->text(c++);
      row.origin = st->text(c++);
      row.area = st->text(c++);
      row.direction = st->text(c++);
      row.door_name = st->text(c++);
      row.reason = st->text(c++);
      row.kind = st->text(c++);
      row.orphan = st->int64(c++) != 0;
      row.card_owner_dept = st->text(c++);
      row.card_owner_blocked = st->int64(c++) != 0;
      out.emplace(row.id, std::move(row));
    }
  }
  return {};
}

// The count as the log's own queries answer it.
db::Result<std::int64_t> listed_count(db::Db& db, const NormalizedFilter& f) {
  std::int64_t total = 0;
  const bool by_days = dates_only(f);
  bool time_index = true;
  if (by_days) {
    auto spread = day_spread(db, f);
    if (!spread) return std::unexpected(spread.error());
    total += spread->in_range;
  } else if (has_dates(f)) {
    auto reach = reach_of(db, f);
    if (!reach) return std::unexpected(reach.error());
    time_index = !reach->wide;
  }
  for (const Fields* x : {&event_fields(), &command_fields()}) {
    if (by_days && x == &event_fields()) continue;
    Sql q;
    q << "SELECT count(*) FROM " << x->from_table;
    where_clause(*x, f, q, time_index);
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (*r) total += st->int64(0);
  }
  return std::max<std::int64_t>(total, 0);
}

// The window's keys with the sort values of each, read by id (the numbers come after).
db::Result<std::vector<LogRecord>> records_of(db::Db& db, const std::vector<Key>& keys) {
  std::vector<std::int64_t> ids[2];
  for (const Key& k : keys) ids[k.src].push_back(k.id);
  std::map<std::pair<int, std::int64_t>, LogRecord> found;
  for (int src = 0; src < 2; ++src) {
    auto got = records_by_id(db, src, ids[src], nullptr);
    if (!got) return std::unexpected(got.error());
    for (LogRecord& r : *got) found.emplace(std::pair{src, r.id}, std::move(r));
  }
  std::vector<LogRecord> out;
  for (const Key& k : keys)
    if (auto it = found.find({k.src, k.id}); it != found.end()) out.push_back(it->second);
  return out;
}

// The records that a page's dates and its account scope take in, numbered by themselves: the
// numbers of the keys among them, read from one pass over them (for dates that are not plain
// dates, or a scope, which the day table does not answer).
db::Status number_in_scope(db::Db& db, const NormalizedFilter& f, std::vector<Key>& keys) {
  if (keys.empty()) return {};
  NormalizedFilter scope = dates_of(f);
  scope.user_no = f.user_no;
  base::json::Array wanted;
  for (const Key& k : keys) wanted.emplace_back(fmt::format("{}:{}", k.src, k.id));
  Sql q;
  q << "SELECT src,id,seq FROM (SELECT src,id,ROW_NUMBER() OVER (ORDER BY rec,src,id) AS seq FROM (";
  const Fields* sources[] = {&event_fields(), &command_fields()};
  for (int i = 0; i < 2; ++i) {
    const Fields& x = *sources[i];
    q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded
      << " AS rec FROM " << x.from_table;
    where_clause(x, scope, q);
  }
  q << ")) WHERE (src||':'||id) IN (SELECT value FROM json_each(";
  q.bind(base::json::dump(wanted)) << "))";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::map<std::pair<int, std::int64_t>, std::int64_t> seq;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    seq[{static_cast<int>(st->int64(0)), st->int64(1)}] = st->int64(2);
  }
  for (Key& k : keys) k.seq = seq[{k.src, k.id}];
  return {};
}

// Whether the filter is the base alone: the dates, and nothing that leaves any of their records out.
bool base_alone(const NormalizedFilter& f) { return dates_only(f) && f.origin == "all"; }

// What a filter selects, read once for its count and its window. The running number of a record
// is its place among the records of the page's dates (and the account's scope), whatever else the
// filter asks, so a record found by a search carries the number it has in the list of its day.
struct Selection {
  enum class Mode {
    listed,    // the log's own queries
    dates,     // the dates alone, a column sort read off that column's index
    gathered,  // every record the filter keeps, read one by one
    summary,   // counted from the summary, the window walked along the log
  } mode = Mode::listed;
  NormalizedFilter f;
  bool plain = false;  // the base is read from the day table
  Base base;
  std::int64_t total = 0;
  std::vector<LogRecord> records;          // gathered: all of them; dates: those the index leaves out
  std::vector<LogRecord> named, commands;  // summary
  std::optional<PeoplePart> people;        // summary: counted through the people the filter names
};

db::Result<std::vector<Key>> keys_of(const std::vector<LogRecord>& records) {
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (const LogRecord& r : records) keys.push_back({r.src, r.id, r.seq});
  return keys;
}

db::Status number_by_base(db::Db& db, const Base& base, std::vector<LogRecord>& records) {
  auto numbers = base_numbers(db, base, records);
  if (!numbers) return std::unexpected(numbers.error());
  for (std::size_t i = 0; i < records.size(); ++i) records[i].seq = (*numbers)[i];
  return {};
}

// The window of a name or position sort whose walked events all sort as empty: the other records
// with a name or position first, in their order, then every empty one in the log's order (the
// walk's merged with the others').
db::Result<std::vector<LogRecord>> keyless_window(db::Db& db, const Base& base, const NormalizedFilter& f,
                                                  const PeoplePart& part, const std::vector<LogRecord>& others,
                                                  SortColumn column, std::int64_t limit, std::int64_t offset) {
  std::vector<LogRecord> valued, empty, out;
  for (const LogRecord& r : others) (empty_value(r, column) ? empty : valued).push_back(r);
  std::sort(valued.begin(), valued.end(),
            [&](const LogRecord& a, const LogRecord& b) { return sort_before(a, b, column, f.descending); });
  std::sort(empty.begin(), empty.end(), seq_before);
  for (std::int64_t i = offset; i < std::ssize(valued) && std::ssize(out) < limit; ++i)
    out.push_back(valued[static_cast<std::size_t>(i)]);
  if (std::ssize(out) >= limit) return out;
  const std::int64_t q = std::max<std::int64_t>(0, offset - std::ssize(valued));
  const std::int64_t n = limit - std::ssize(out);
  std::int64_t walked = 0;
  for (const auto& [day, events] : part.per_day) walked += events;
  // The walk's events from as many before the place as there are empty others, which may lie before it.
  const std::int64_t p0 = std::max<std::int64_t>(0, q - std::ssize(empty));
  std::vector<LogRecord> seq;
  if (p0 < walked) {
    auto chunk = summary_walk(db, base, f, {}, {}, walked, q + n - p0, p0, false, &part);
    if (!chunk) return std::unexpected(chunk.error());
    seq = std::move(*chunk);
  }
  std::int64_t first_rank = 0;
  auto from = empty.begin();
  if (p0 > 0) {
    if (seq.empty()) return out;
    from = std::lower_bound(empty.begin(), empty.end(), seq.front(), seq_before);
    first_rank = p0 + (from - empty.begin());
  }
  seq.insert(seq.end(), from, empty.end());
  std::stable_sort(seq.begin(), seq.end(), seq_before);
  for (std::int64_t i = q - first_rank; i >= 0 && i < std::ssize(seq) && std::ssize(out) < limit; ++i)
    out.push_back(seq[static_cast<std::size_t>(i)]);
  return out;
}

// The window of the door sort: the events the summary counts, door after door and each door's in
// the log's order, merged with the others (door commands, records read one by one).
db::Result<std::vector<LogRecord>> door_window(db::Db& db, const Base& base, const NormalizedFilter& f,
                                               std::vector<LogRecord> others, std::int64_t limit, std::int64_t offset) {
  auto doors = door_parts(db, base, f);
  if (!doors) return std::unexpected(doors.error());
  std::sort(doors->begin(), doors->end(), [&](const DoorPart& a, const DoorPart& b) {
    const int c = compare_values(a.door, b.door, true);
    return f.descending ? c > 0 : c < 0;
  });
  const auto before = [&](const LogRecord& a, const LogRecord& b) { return sort_before(a, b, SortColumn::door, f.descending); };
  std::sort(others.begin(), others.end(), before);
  const std::int64_t m = std::ssize(others);
  std::int64_t walked = 0;
  for (const DoorPart& d : *doors) walked += d.events;
  // The doors' events from as many before the place as there are others, which may come before it.
  const std::int64_t p0 = std::max<std::int64_t>(0, offset - m);
  std::vector<LogRecord> chunk;
  std::int64_t at = 0;
  for (const DoorPart& d : *doors) {
    const std::int64_t want = offset + limit - p0 - std::ssize(chunk);
    if (want <= 0) break;
    const std::int64_t from = std::max<std::int64_t>(p0 + std::ssize(chunk) - at, 0);
    if (from < d.events) {
      auto got = summary_walk(db, base, f, {}, {}, d.events, std::min(want, d.events - from), from, false, &d.part);
      if (!got) return std::unexpected(got.error());
      for (LogRecord& r : *got) {
        r.door = d.door;
        chunk.push_back(std::move(r));
      }
    }
    at += d.events;
  }
  std::vector<LogRecord> window;
  // Past every door's event the place is past every record.
  if (walked > 0 && p0 >= walked) return window;
  std::int64_t first_rank = 0;
  auto from = others.begin();
  if (p0 > 0) {
    if (chunk.empty()) return window;
    from = std::lower_bound(others.begin(), others.end(), chunk.front(), before);
    first_rank = p0 + (from - others.begin());
  }
  std::vector<LogRecord> seq = std::move(chunk);
  seq.insert(seq.end(), from, others.end());
  std::stable_sort(seq.begin(), seq.end(), before);
  for (std::int64_t i = offset - first_rank; i >= 0 && i < std::ssize(seq) && std::ssize(window) < limit; ++i)
    window.push_back(seq[static_cast<std::size_t>(i)]);
  return window;
}

db::Result<std::vector<Key>> window_of(db::Db& db, const Selection& s, std::int64_t limit, std::int64_t offset) {
  const NormalizedFilter& f = s.f;
  const SortColumn column = sort_column(f.order);
  std::vector<LogRecord> records;
  switch (s.mode) {
    case Selection::Mode::gathered: {
      std::vector<LogRecord> all = s.records;
      std::sort(all.begin(), all.end(),
                [&](const LogRecord& a, const LogRecord& b) { return sort_before(a, b, column, f.descending); });
      for (std::int64_t i = std::max<std::int64_t>(offset, 0); i < std::ssize(all) && std::ssize(records) < limit; ++i)
        records.push_back(all[static_cast<std::size_t>(i)]);
      break;
    }
    case Selection::Mode::summary: {
      if (column == SortColumn::seq) {
        auto got = summary_walk(db, s.base, f, s.named, s.commands, s.total, limit, offset, f.descending,
                                s.people ? &*s.people : nullptr);
        if (!got) return std::unexpected(got.error());
        records = std::move(*got);
        break;
      }
      SortedWindow w{column, f.descending, &f, s.commands, s.total};
      auto unindexed = unindexed_events(db, s.base, column, &f);
      if (!unindexed) return std::unexpected(unindexed.error());
      w.others.insert(w.others.end(), unindexed->begin(), unindexed->end());
      if (column == SortColumn::door && !s.people) {
        std::vector<LogRecord> others = w.others;
        others.insert(others.end(), s.named.begin(), s.named.end());
        auto got = door_window(db, s.base, f, std::move(others), limit, offset);
        if (!got) return std::unexpected(got.error());
        records = std::move(*got);
        break;
      }
      if ((column == SortColumn::name || column == SortColumn::user) && !s.people) {
        auto part = keyless_part(db, s.base, f);
        if (!part) return std::unexpected(part.error());
        if (*part) {
          auto got = keyless_window(db, s.base, f, **part, w.others, column, limit, offset);
          if (!got) return std::unexpected(got.error());
          records = std::move(*got);
          break;
        }
      }
      auto got = sorted_window(db, s.base, w, limit, offset);
      if (!got) return std::unexpected(got.error());
      if (!*got) {
        // Too deep to walk with the filter checked on each record: the log's own queries.
        auto keys = listed_keys(db, f, limit, offset, s.total);
        if (!keys) return keys;
        auto recs = records_of(db, *keys);
        if (!recs) return std::unexpected(recs.error());
        records = std::move(*recs);
      } else {
        records = std::move(**got);
      }
      break;
    }
    case Selection::Mode::dates: {
      if (column == SortColumn::door) {
        auto got = door_window(db, s.base, f, s.records, limit, offset);
        if (!got) return std::unexpected(got.error());
        records = std::move(*got);
        break;
      }
      SortedWindow w{column, f.descending, nullptr, s.records, s.total};
      auto got = sorted_window(db, s.base, w, limit, offset);
      if (!got) return std::unexpected(got.error());
      records = std::move(got->value());
      break;
    }
    case Selection::Mode::listed: {
      auto keys = listed_keys(db, f, limit, offset, s.total);
      if (!keys) return keys;
      if (base_alone(f)) return keys;
      if (!s.plain) {
        if (auto n = number_in_scope(db, f, *keys); !n) return std::unexpected(n.error());
        return keys;
      }
      auto recs = records_of(db, *keys);
      if (!recs) return std::unexpected(recs.error());
      records = std::move(*recs);
      break;
    }
  }
  if (auto n = number_by_base(db, s.base, records); !n) return std::unexpected(n.error());
  return keys_of(records);
}

db::Result<std::vector<AccessLogRow>> rows_of(db::Db& db, const std::vector<Key>& keys) {
  std::vector<std::int64_t> ids[2];
  for (const Key& k : keys) ids[k.src].push_back(k.id);
  std::map<std::int64_t, AccessLogRow> found[2];
  if (auto s = fill_rows(db, event_fields(), ids[0], found[0]); !s) return std::unexpected(s.error());
  if (auto s = fill_rows(db, command_fields(), ids[1], found[1]); !s) return std::unexpected(s.error());
  std::vector<AccessLogRow> rows;
  rows.reserve(keys.size());
  for (const Key& k : keys) {
    auto it = found[k.src].find(k.id);
    // A record deleted between the two phases is left out rather than shown empty.
    if (it == found[k.src].end()) continue;
    it->second.seq = k.seq;
    rows.push_back(std::move(it->second));
  }
  return rows;
}

db::Result<Selection> select_records(db::Db& db, const NormalizedFilter& f) {
  Selection s;
  s.f = f;
  s.plain = plain_dates(f) && f.user_no == 0;
  const auto listed = [&]() -> db::Result<Selection> {
    s.mode = Selection::Mode::listed;
    auto total = listed_count(db, f);
    if (!total) return std::unexpected(total.error());
    s.total = *total;
    return std::move(s);
  };
  if (!s.plain) return listed();
  auto base = read_base(db, f);
  if (!base) return std::unexpected(base.error());
  s.base = std::move(*base);
  const SortColumn column = sort_column(f.order);
  if (dates_only(f)) {
    if (column == SortColumn::seq) return listed();
    auto total = listed_count(db, f);
    if (!total) return std::unexpected(total.error());
    s.total = *total;
    s.mode = Selection::Mode::dates;
    if (f.origin == "all") {
      auto commands = matching_commands(db, f);
      if (!commands) return std::unexpected(commands.error());
      s.records = std::move(*commands);
    }
    auto unindexed = unindexed_events(db, s.base, column, nullptr);
    if (!unindexed) return std::unexpected(unindexed.error());
    s.records.insert(s.records.end(), unindexed->begin(), unindexed->end());
    return s;
  }
  auto commands = matching_commands(db, f);
  if (!commands) return std::unexpected(commands.error());
  // Too many records to read one by one: counted through the people the filter names, where it can be.
  const auto through_people = [&]() -> db::Result<Selection> {
    if (column != SortColumn::seq) return listed();
    auto part = people_part(db, s.base, f);
    if (!part) return std::unexpected(part.error());
    if (!*part) return listed();
    s.mode = Selection::Mode::summary;
    s.people = std::move(**part);
    s.named = s.people->others;
    s.total = std::ssize(s.named) + std::ssize(*commands);
    for (const auto& [day, events] : s.people->per_day) s.total += events;
    s.commands = std::move(*commands);
    return std::move(s);
  };
  if (summary_keeps(f)) {
    auto counted = summary_count(db, s.base, f);
    if (!counted) return std::unexpected(counted.error());
    if (!f.keyword.empty()) {
      auto named = named_events(db, f, true);
      if (!named) return std::unexpected(named.error());
      if (!*named) return through_people();
      s.named = std::move(**named);
    }
    s.total = *counted + std::ssize(s.named) + std::ssize(*commands);
    auto grouped = summary_events(db, f);
    if (!grouped) return std::unexpected(grouped.error());
    if (*grouped) {
      s.mode = Selection::Mode::gathered;
      s.records = std::move(**grouped);
      s.records.insert(s.records.end(), s.named.begin(), s.named.end());
      s.records.insert(s.records.end(), commands->begin(), commands->end());
      // What was read one by one is the count itself.
      s.total = std::ssize(s.records);
      return s;
    }
    s.mode = Selection::Mode::summary;
    s.commands = std::move(*commands);
    return s;
  }
  auto named = named_events(db, f, false);
  if (!named) return std::unexpected(named.error());
  if (!*named) return through_people();
  s.mode = Selection::Mode::gathered;
  s.records = std::move(**named);
  s.records.insert(s.records.end(), commands->begin(), commands->end());
  s.total = std::ssize(s.records);
  return s;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_space(s)); }

}  // namespace

NumberList read_number_list(std::string_view text) {
  std::string kept;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == ',') kept += c;
  NumberList list{!kept.empty(), {}};
  for (std::string_view piece : base::split(kept, ',')) {
    if (piece.empty() || piece.size() > 18) continue;
    list.numbers.push_back({*base::parse_i64(piece), piece.size() == 1 || piece[0] != '0'});
  }
  return list;
}

std::string plain_list_text(const NumberList& list) {
  std::string out;
  for (const NumberList::Number& n : list.numbers) {
    if (!n.plain) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(n.value);
  }
  return out;
}

NormalizedFilter normalize_filter(const AccessLogFilter& in) {
  NormalizedFilter f;
  f.from = base::format_date_or_blank(in.from);
  f.to = base::format_date_or_blank(in.to);
  f.device = trimmed(in.device);
  f.devices = trimmed(in.devices);
  f.keyword = trimmed(in.q);
  f.origin = trimmed(in.origin);
  if (f.origin.empty()) f.origin = "all";
  f.user_no = in.user_no;
  f.area = trimmed(in.area);
  f.result = trimmed(in.result);
  if (f.result.empty()) f.result = "all";
  f.dept = in.dept;
  f.direction = trimmed(in.direction);
  if (f.direction != "in" && f.direction != "out") f.direction.clear();
  std::string_view rest = in.exclude;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string part = trimmed(rest.substr(0, comma));
    if (std::find(kKinds.begin(), kKinds.end(), part) != kKinds.end() &&
        std::find(f.exclude.begin(), f.exclude.end(), part) == f.exclude.end())
      f.exclude.push_back(part);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  f.card = trimmed(in.card);
  f.users = in.users;
  f.user_from = in.user_from >= 1 ? in.user_from : 0;
  f.user_to = in.user_to >= 1 ? in.user_to : 0;
  f.depts = in.depts;
  f.descending = in.sort == "desc";
  f.order = in.order;
  return f;
}

db::Result<Window> select_window(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                                 const std::function<std::int64_t(std::int64_t total)>& offset_of) {
  auto s = select_records(db, f);
  if (!s) return std::unexpected(s.error());
  Window w;
  w.total = std::max<std::int64_t>(s->total, 0);
  const std::int64_t offset = offset_of(w.total);
  if (limit <= 0 || offset >= w.total) return w;
  auto keys = window_of(db, *s, limit, offset);
  if (!keys) return std::unexpected(keys.error());
  auto rows = rows_of(db, *keys);
  if (!rows) return std::unexpected(rows.error());
  w.rows = std::move(*rows);
  return w;
}

db::Result<std::int64_t> count_rows(db::Db& db, const NormalizedFilter& f) {
  auto w = select_window(db, f, 0, [](std::int64_t) { return 0; });
  if (!w) return std::unexpected(w.error());
  return w->total;
}

db::Result<std::int64_t> count_access_log(db::Db& db, const AccessLogFilter& filter) {
  return count_rows(db, normalize_filter(filter));
}

db::Result<std::vector<AccessLogRow>> fetch_access_log_rows(db::Db& db, const AccessLogFilter& filter,
                                                            std::int64_t limit, std::int64_t offset) {
  auto w = select_window(db, normalize_filter(filter), limit, [&](std::int64_t) { return offset; });
  if (!w) return std::unexpected(w.error());
  return std::move(w->rows);
}

}  // namespace access_log
