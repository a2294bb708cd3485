#include "access_log/log_order.h"

#include <algorithm>
#include <functional>
#include <set>
#include <fmt/format.h>

#include "access_log/log_tables.h"

namespace access_log {
namespace {

// Ids per statement, well below SQLite's bound-variable limit.
constexpr std::size_t kIdsPerStatement = 500;
// A walk that checks the filter on each record reads no further than this into the order.
constexpr std::int64_t kFilteredWalkMax = 20000;

// How one column's index is walked.
struct Walk {
  SortColumn column;
  bool descending;
  std::string index, key, collate;
  bool has_empty = false;      // the empty value sorts last and is kept apart (name and position)
  std::string empty, nonempty;  // conditions on the key
  bool by_time = false;        // ties (one time) are ordered by the log's order, read for each
  // The valued part is walked along the index of the people's positions, one position at a time;
  // the empty value's off `index`, which holds only those records.
  bool by_position = false;
};

Walk walk_of(SortColumn column, bool descending) {
  const Fields& x = event_fields();
  Walk w{column, descending, {}, {}, {}};
  switch (column) {
    case SortColumn::name:
      w.index = kNameIndex;
      w.key = x.name_key;
      w.collate = " COLLATE NOCASE";
      w.has_empty = true;
      // Compared in the index's collation, so the index answers them.
      w.empty = x.name_key + w.collate + "=''";
      w.nonempty = x.name_key + w.collate + ">''";
      break;
    case SortColumn::user:
      w.index = kPositionlessIndex;
      w.key = x.user_key;
      w.has_empty = true;
      // Off the records whose person follows the register, the two say what the key's =0 and <>0 say.
      w.empty = kPositionless;
      w.nonempty = kPositioned;
      w.by_position = true;
      break;
    default:
      w.index = "idx_events_time_func";
      w.key = "e.event_time";
      w.by_time = true;
      break;
  }
  return w;
}

// "FROM … WHERE …" of the walk: its index, the base, and the filter.
void walk_from(const Walk& w, const Base& base, const NormalizedFilter* filter, Sql& q, bool bounded = true) {
  const Fields& x = event_fields();
  q << " FROM access_events e INDEXED BY " << w.index << " WHERE 1";
  if (w.by_time) {
    // The time index keeps the card machine's time itself: the range is exact on it.
    if (!base.dates.from.empty()) {
      q << " AND e.event_time>=";
      q.bind(base.dates.from);
    }
    if (!base.dates.to.empty()) {
      q << " AND e.event_time<";
      q.bind(base.dates.to + "\xff");
    }
    q << " AND e.event_time>''";
  } else {
    if (w.has_empty) q << " AND NOT " << x.live;
    if (bounded) base_bounds(base, q);
  }
  if (filter) where_clause(x, without_dates(*filter), q, true, " AND ");
}

std::string dir(bool descending) { return descending ? " DESC" : ""; }

// The walk's own order along its index.
std::string index_order(const Walk& w, bool descending) {
  const std::string d = dir(descending);
  if (w.by_time) return fmt::format(" ORDER BY e.event_time{0},e.func_code{0},e.id{0}", d);
  return fmt::format(" ORDER BY {}{}{},{}{},e.id{}", w.key, w.collate, d, event_fields().recorded, d, d);
}

std::string columns(const Walk& w) {
  const Fields& x = event_fields();
  // The key stands in for the column it sorts: on the records the index keeps they are equal.
  std::string value = w.key;
  if (w.by_time) value = x.time;
  return fmt::format("SELECT e.id,{},{}", x.recorded, value);
}

LogRecord stream_record(const db::Stmt& st, const Walk& w) {
  LogRecord r;
  r.src = 0;
  r.id = st.int64(0);
  r.rec = st.value(1);
  db::Value v = st.value(2);
  switch (w.column) {
    case SortColumn::name:
      r.name = std::move(v);
      break;
    case SortColumn::user:
      r.user = std::move(v);
      break;
    case SortColumn::door:
      r.door = std::move(v);
      break;
    default:
      r.time = std::move(v);
      break;
  }
  return r;
}

db::Status read_into(db::Db& db, const Sql& q, const Walk& w, std::vector<LogRecord>& out) {
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
    out.push_back(stream_record(*st, w));
  }
}

db::Result<std::int64_t> count_of(db::Db& db, const Sql& q) {
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  return *r ? st->int64(0) : 0;
}

// A record's place along a sort index: the key, two further columns of the index (the recorded
// time and nothing, or the code and the time), and the id.
struct Place {
  db::Value a, b, c;
  std::int64_t id = 0;
};

bool place_before(const Place& x, const Place& y, bool nocase) {
  if (const int c = compare_values(x.a, y.a, nocase); c != 0) return c < 0;
  if (const int c = compare_values(x.b, y.b); c != 0) return c < 0;
  if (const int c = compare_values(x.c, y.c); c != 0) return c < 0;
  return x.id < y.id;
}

// Records of days outside the base read one by one at most: beyond, a walk keeps to the base's
// bounds on each record it passes.
constexpr std::int64_t kOutsideMax = 20000;

// The records of the days outside the base that a walk takes in (`in_walk`), at their places
// (`cols`: the three columns and the id), in the walk's order; none when there are too many, or
// when what is found is not what the day table counts.
db::Result<std::optional<std::vector<Place>>> outside_places(db::Db& db, const Base& base, const std::string& cols,
                                                             std::string_view in_walk, bool nocase, bool descending) {
  using None = std::optional<std::vector<Place>>;
  std::int64_t expected = 0;
  for (const LogDay& d : base.days) expected += std::max<std::int64_t>(0, d.events - d.in_base);
  if (expected > kOutsideMax) return None{};
  const Fields& x = event_fields();
  std::vector<Place> out;
  std::int64_t found = 0;
  // Every record outside the base has no time, or one before the first date or after the last.
  for (int i = 0; i < 3; ++i) {
    if ((i == 1 && base.dates.from.empty()) || (i == 2 && base.dates.to.empty())) continue;
    Sql q;
    q << "SELECT " << cols << ",COALESCE((" << in_walk << "),0) FROM access_events e INDEXED BY idx_events_time_func WHERE ";
    if (i == 0) {
      q << "e.event_time IS NULL";
    } else {
      q << "e.event_time" << (i == 1 ? '<' : '>');
      q.bind(i == 1 ? base.dates.from : base.dates.to);
    }
    q << " AND NOT COALESCE((1";
    where_clause(x, base.dates, q, true, " AND ");
    q << "),0)";
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      ++found;
      if (st->int64(4) != 0) out.push_back({st->value(0), st->value(1), st->value(2), st->int64(3)});
    }
  }
  if (found != expected) return None{};
  std::sort(out.begin(), out.end(), [&](const Place& l, const Place& r) {
    return descending ? place_before(r, l, nocase) : place_before(l, r, nocase);
  });
  return out;
}

// Steps `st`, a walk along its index over every day from its record p, to the base's record p:
// past the records of days outside the base, those before its place and those it meets. False
// when the walk ends first.
db::Result<bool> step_to_base(db::Stmt& st, const std::vector<Place>& outside, const std::function<Place()>& place,
                              bool nocase, bool descending) {
  std::set<std::int64_t> ids;
  for (const Place& o : outside) ids.insert(o.id);
  std::size_t before = 0;
  for (bool first = true;; first = false) {
    auto r = st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return false;
    const Place at = place();
    if (first)
      before = static_cast<std::size_t>(
          std::lower_bound(outside.begin(), outside.end(), at, [&](const Place& l, const Place& v) {
            return descending ? place_before(v, l, nocase) : place_before(l, v, nocase);
          }) -
          outside.begin());
    if (ids.contains(at.id)) continue;
    if (before == 0) return true;
    --before;
  }
}

// A walk along its index over every day, stepped to the base's record p.
struct Unbounded {
  db::Stmt st;
  std::set<std::int64_t> outside;  // the ids of the records of other days it may meet further on
  bool ended = false;
};

struct Reader {
  db::Db& db;
  const Base& base;
  const Walk& w;
  const NormalizedFilter* filter;

  // `select` (the walk over every day from its record p in the order of the index), stepped to the
  // base's record p; none when the walk keeps to the base's bounds instead: with a filter, with
  // the base the whole log, or with many records outside it. `outside_cols` and `in_walk` read a
  // record's place and whether the walk takes it in; `place` reads the place from the statement.
  db::Result<std::optional<Unbounded>> unbounded(const Sql& select, const std::string& outside_cols,
                                                 const std::string& in_walk, const std::function<Place(const db::Stmt&)>& place) {
    using None = std::optional<Unbounded>;
    if (filter || whole_log(base)) return None{};
    const bool nocase = !w.collate.empty();
    auto outside = outside_places(db, base, outside_cols, in_walk, nocase, w.descending);
    if (!outside) return std::unexpected(outside.error());
    if (!*outside) return None{};
    auto st = prepared(db, select);
    if (!st) return std::unexpected(st.error());
    Unbounded u{std::move(*st), {}, false};
    const db::Stmt& at = u.st;
    auto stepped = step_to_base(u.st, **outside, [&] { return place(at); }, nocase, w.descending);
    if (!stepped) return std::unexpected(stepped.error());
    u.ended = !*stepped;
    for (const Place& o : **outside) u.outside.insert(o.id);
    return std::optional<Unbounded>(std::move(u));
  }

  // Up to `n` records of the empty value's part from its `p`-th, in the log's order.
  db::Status empty_part(std::int64_t p, std::int64_t n, std::vector<LogRecord>& out) {
    Sql q;
    q << columns(w);
    walk_from(w, base, filter, q);
    q << " AND " << w.empty << " ORDER BY " << event_fields().recorded << ",e.id LIMIT ";
    q.bind(n) << " OFFSET ";
    q.bind(p);
    return read_into(db, q, w, out);
  }

  // Up to `n` records of the part that sorts by value, from its `p`-th: ascending the index's
  // order is the page's; descending, each value's records are read in the log's order.
  db::Status valued_part(std::int64_t p, std::int64_t n, std::vector<LogRecord>& out) {
    if (w.by_position) return positioned_part(p, n, out);
    const Fields& x = event_fields();
    const auto part = [&](Sql& q) {
      walk_from(w, base, filter, q);
      if (w.has_empty) q << " AND " << w.nonempty;
    };
    const std::string in_walk = "NOT " + x.live + " AND " + w.nonempty;
    const std::string name_place = w.key + "," + x.recorded + ",NULL,e.id";
    if (!w.descending && !w.by_time) {
      Sql all;
      all << columns(w);
      walk_from(w, base, filter, all, false);
      all << " AND " << w.nonempty << index_order(w, false) << " LIMIT -1 OFFSET ";
      all.bind(p);
      auto u = unbounded(all, name_place, in_walk, [](const db::Stmt& st) {
        return Place{st.value(2), st.value(1), db::Value(), st.int64(0)};
      });
      if (!u) return std::unexpected(u.error());
      if (*u) {
        for (bool row = !(*u)->ended; row && n > 0;) {
          if (!(*u)->outside.contains((*u)->st.int64(0))) {
            out.push_back(stream_record((*u)->st, w));
            --n;
          }
          auto r = (*u)->st.step();
          if (!r) return std::unexpected(r.error());
          row = *r;
        }
        return {};
      }
      Sql q;
      q << columns(w);
      part(q);
      q << index_order(w, false) << " LIMIT ";
      q.bind(n) << " OFFSET ";
      q.bind(p);
      return read_into(db, q, w, out);
    }
    // The record at p, along the index.
    const std::string at_columns = "SELECT " + w.key + ',' + x.recorded + ",e.id,e.func_code";
    std::optional<Unbounded> u;
    if (!w.by_time) {
      Sql all;
      all << at_columns;
      walk_from(w, base, filter, all, false);
      all << " AND " << w.nonempty << index_order(w, w.descending) << " LIMIT -1 OFFSET ";
      all.bind(p);
      auto got = unbounded(all, name_place, in_walk, [](const db::Stmt& st) {
        return Place{st.value(0), st.value(1), db::Value(), st.int64(2)};
      });
      if (!got) return std::unexpected(got.error());
      u = std::move(*got);
      if (u && u->ended) return {};
    }
    db::Stmt at_stmt;
    if (!u) {
      Sql at;
      at << at_columns;
      part(at);
      at << index_order(w, w.descending) << " LIMIT 1 OFFSET ";
      at.bind(p);
      auto st = prepared(db, at);
      if (!st) return std::unexpected(st.error());
      auto found = st->step();
      if (!found) return std::unexpected(found.error());
      if (!*found) return {};
      at_stmt = std::move(*st);
    }
    const db::Stmt& st0 = u ? u->st : at_stmt;
    db::Value value = st0.value(0);
    const db::Value rec0 = st0.value(1);
    const std::int64_t id0 = st0.int64(2);
    const db::Value code0 = st0.value(3);
    const std::size_t wanted = out.size() + static_cast<std::size_t>(n);
    bool first = true;
    while (out.size() < wanted) {
      // One value's records in the page's order.
      std::vector<LogRecord> group;
      Sql g;
      g << columns(w) << ",e.func_code";
      part(g);
      g << " AND " << w.key << w.collate << '=';
      g.bind(value);
      if (w.by_time) {
        g << index_order(w, w.descending);
        auto gs = prepared(db, g);
        if (!gs) return std::unexpected(gs.error());
        std::size_t skip = 0;
        for (bool seen = false;;) {
          auto r = gs->step();
          if (!r) return std::unexpected(r.error());
          if (!*r) break;
          LogRecord rec = stream_record(*gs, w);
          if (first && !seen) {
            if (rec.id == id0 && compare_values(gs->value(3), code0) == 0)
              seen = true;
            else
              ++skip;
          }
          group.push_back(std::move(rec));
        }
        std::sort(group.begin(), group.end(),
                  [&](const LogRecord& a, const LogRecord& b) { return w.descending ? seq_before(b, a) : seq_before(a, b); });
        for (std::size_t i = first ? skip : 0; i < group.size() && out.size() < wanted; ++i) out.push_back(group[i]);
      } else {
        std::int64_t skip = 0;
        if (first) {
          // Records of the value after this one in the log's order come before it walking down.
          Sql c;
          c << "SELECT count(*)";
          part(c);
          c << " AND " << w.key << w.collate << '=';
          c.bind(value) << " AND (" << x.recorded << '>';
          c.bind(rec0) << " OR (" << x.recorded << '=';
          c.bind(rec0) << " AND e.id>";
          c.bind(id0) << "))";
          auto counted = count_of(db, c);
          if (!counted) return std::unexpected(counted.error());
          skip = *counted;
        }
        g << " ORDER BY " << x.recorded << ",e.id LIMIT ";
        g.bind(static_cast<std::int64_t>(wanted - out.size())) << " OFFSET ";
        g.bind(skip);
        if (auto s = read_into(db, g, w, out); !s) return s;
      }
      first = false;
      // The next value down (or up) the index.
      Sql next;
      next << "SELECT " << w.key;
      part(next);
      next << " AND " << w.key << w.collate << (w.descending ? '<' : '>');
      next.bind(value);
      next << " ORDER BY " << w.key << w.collate << dir(w.descending) << " LIMIT 1";
      auto ns = prepared(db, next);
      if (!ns) return std::unexpected(ns.error());
      auto more = ns->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      value = ns->value(0);
    }
    return {};
  }

  // The valued part of the position sort, off the index of (position, code, time): the record at p
  // along that index names the position it falls in and its place among that position's records
  // there, which is its place among them in the log's order too (a count, whatever the order).
  db::Status positioned_part(std::int64_t p, std::int64_t n, std::vector<LogRecord>& out) {
    const Fields& x = event_fields();
    const std::string d = dir(w.descending);
    const auto part = [&](Sql& q) {
      q << " FROM access_events e INDEXED BY " << kUserIndex << " WHERE " << w.nonempty;
      // The days themselves, from the time this index holds; inside a CASE, so the planner cannot
      // take them for a range to skip along the index by, which reads far more of it.
      if (!whole_log(base)) {
        q << " AND (CASE WHEN 1";
        where_clause(x, base.dates, q, true, " AND ");
        q << " THEN 1 END)=1";
      }
      if (filter) where_clause(x, without_dates(*filter), q, true, " AND ");
    };
    const std::string along = fmt::format(" ORDER BY e.user_no{0},e.func_code{0},e.event_time{0},e.id{0}", d);
    Sql all;
    all << "SELECT e.user_no,e.func_code,e.event_time,e.id FROM access_events e INDEXED BY " << kUserIndex << " WHERE "
        << w.nonempty << along << " LIMIT -1 OFFSET ";
    all.bind(p);
    auto u = unbounded(all, "e.user_no,e.func_code,e.event_time,e.id", w.nonempty, [](const db::Stmt& st) {
      return Place{st.value(0), st.value(1), st.value(2), st.int64(3)};
    });
    if (!u) return std::unexpected(u.error());
    if (*u && (*u)->ended) return {};
    db::Stmt at_stmt;
    if (!*u) {
      Sql at;
      at << "SELECT e.user_no,e.func_code,e.event_time,e.id";
      part(at);
      at << along << " LIMIT 1 OFFSET ";
      at.bind(p);
      auto st = prepared(db, at);
      if (!st) return std::unexpected(st.error());
      auto found = st->step();
      if (!found) return std::unexpected(found.error());
      if (!*found) return {};
      at_stmt = std::move(*st);
    }
    const db::Stmt& st0 = *u ? (*u)->st : at_stmt;
    db::Value value = st0.value(0);
    const std::int64_t id0 = st0.int64(3);
    // Its place among its position's records along the index.
    std::int64_t skip = 0;
    {
      Sql g;
      g << "SELECT e.id";
      part(g);
      g << " AND e.user_no=";
      g.bind(value) << fmt::format(" ORDER BY e.func_code{0},e.event_time{0},e.id{0}", d);
      auto gs = prepared(db, g);
      if (!gs) return std::unexpected(gs.error());
      for (;;) {
        auto r = gs->step();
        if (!r) return std::unexpected(r.error());
        if (!*r || gs->int64(0) == id0) break;
        ++skip;
      }
    }
    const std::size_t wanted = out.size() + static_cast<std::size_t>(n);
    while (out.size() < wanted) {
      // One position's records in the log's order.
      Sql g;
      g << columns(w);
      part(g);
      g << " AND e.user_no=";
      g.bind(value) << " ORDER BY " << x.recorded << ",e.id LIMIT ";
      g.bind(static_cast<std::int64_t>(wanted - out.size())) << " OFFSET ";
      g.bind(skip);
      if (auto s = read_into(db, g, w, out); !s) return s;
      skip = 0;
      Sql next;
      next << "SELECT e.user_no";
      part(next);
      next << " AND e.user_no" << (w.descending ? '<' : '>');
      next.bind(value) << " ORDER BY e.user_no" << d << " LIMIT 1";
      auto ns = prepared(db, next);
      if (!ns) return std::unexpected(ns.error());
      auto more = ns->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      value = ns->value(0);
    }
    return {};
  }

  // The walk's records at positions p to p+n in the page's order (fewer at its end): the valued
  // part, then the empty value's, whose size `empty_size` is given.
  db::Status rows(std::int64_t p, std::int64_t n, std::int64_t valued_size, std::vector<LogRecord>& out) {
    if (p < valued_size) {
      if (auto s = valued_part(p, std::min(n, valued_size - p), out); !s) return s;
    }
    if (!w.has_empty) return {};
    const std::int64_t done = static_cast<std::int64_t>(out.size());
    if (done >= n) return {};
    return empty_part(std::max<std::int64_t>(0, p - valued_size), n - done, out);
  }
};

// The first of the day table's days, in time order, that holds the walk's position p, and the
// position its first event has.
struct DayStart {
  std::string day;
  std::int64_t at = 0;
};

std::optional<DayStart> day_of_position(const Base& base, std::int64_t p, bool descending) {
  std::vector<const LogDay*> days;
  for (const LogDay& d : base.days)
    if (!d.day.empty() && d.in_base > 0) days.push_back(&d);
  std::sort(days.begin(), days.end(), [&](const LogDay* a, const LogDay* b) {
    return descending ? a->day > b->day : a->day < b->day;
  });
  std::int64_t at = 0;
  for (const LogDay* d : days) {
    if (p < at + d->in_base) return DayStart{d->day, at};
    at += d->in_base;
  }
  return std::nullopt;
}

}  // namespace

std::string record_columns(const Fields& x) {
  return fmt::format("{},{},{},{},{},{}", x.id, x.recorded, x.time, x.door_text, x.name, x.user_no);
}

LogRecord record_of(const db::Stmt& st, int src, int c) {
  LogRecord r;
  r.src = src;
  r.id = st.int64(c);
  r.rec = st.value(c + 1);
  r.time = st.value(c + 2);
  r.door = st.value(c + 3);
  r.name = st.value(c + 4);
  r.user = st.value(c + 5);
  return r;
}

db::Result<std::vector<LogRecord>> records_by_id(db::Db& db, int src, const std::vector<std::int64_t>& ids,
                                                 const NormalizedFilter* filter, const Sql& extra) {
  const Fields& x = src ? command_fields() : event_fields();
  std::vector<LogRecord> out;
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    Sql q;
    q << "SELECT " << record_columns(x) << " FROM " << x.from_table << " WHERE " << x.id << " IN (";
    const std::size_t end = std::min(ids.size(), at + kIdsPerStatement);
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) q << ',';
      q.bind(ids[i]);
    }
    q << ')';
    if (filter) where_clause(x, *filter, q, false, " AND ");
    q << extra.text;
    q.binds.insert(q.binds.end(), extra.binds.begin(), extra.binds.end());
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      out.push_back(record_of(*st, src));
    }
  }
  return out;
}

db::Result<std::vector<LogRecord>> unindexed_events(db::Db& db, const Base& base, SortColumn column,
                                                    const NormalizedFilter* filter) {
  const Fields& x = event_fields();
  std::vector<LogRecord> out;
  const NormalizedFilter& f = filter ? *filter : base.dates;
  const auto read = [&](const std::string& from_where) -> db::Status {
    Sql q;
    q << "SELECT " << record_columns(x) << " FROM access_events e " << from_where;
    where_clause(x, f, q, false, " AND ");
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) return {};
      out.push_back(record_of(*st, 0));
    }
  };
  if (column == SortColumn::name || column == SortColumn::user) {
    if (auto s = read(fmt::format("INDEXED BY {} WHERE {}", kLiveIndex, x.live)); !s) return std::unexpected(s.error());
  } else if (column == SortColumn::time) {
    for (const char* none : {"e.event_time IS NULL", "e.event_time=''"})
      if (auto s = read(fmt::format("INDEXED BY idx_events_time_func WHERE {}", none)); !s)
        return std::unexpected(s.error());
  }
  return out;
}

db::Result<std::optional<std::vector<LogRecord>>> sorted_window(db::Db& db, const Base& base, const SortedWindow& sw,
                                                                std::int64_t limit, std::int64_t offset) {
  using None = std::optional<std::vector<LogRecord>>;
  const Walk w = walk_of(sw.column, sw.descending);
  std::vector<LogRecord> others = sw.others;
  const auto before = [&](const LogRecord& a, const LogRecord& b) { return sort_before(a, b, sw.column, sw.descending); };
  std::sort(others.begin(), others.end(), before);
  const std::int64_t m = static_cast<std::int64_t>(others.size());
  const std::int64_t walked = std::max<std::int64_t>(0, sw.total - m);
  std::vector<LogRecord> window;
  if (offset >= sw.total || limit <= 0) return window;
  // The walk's records from a little before the window's place (as many as there are others,
  // which may come before it), merged with the others.
  std::int64_t p0 = std::max<std::int64_t>(0, offset - m);
  if (walked > 0) p0 = std::min(p0, walked - 1);
  const std::int64_t n = offset + limit - p0;
  std::vector<LogRecord> chunk;
  if (walked > 0) {
    if (sw.filter && offset + limit > kFilteredWalkMax) return None{};
    Reader reader{db, base, w, sw.filter};
    if (w.has_empty && sw.filter) {
      // With a filter the empty part's size is unknown: the walk reads from the start.
      std::vector<LogRecord> valued;
      if (auto s = reader.valued_part(0, p0 + n, valued); !s) return std::unexpected(s.error());
      const std::int64_t got = static_cast<std::int64_t>(valued.size());
      if (got >= p0) {
        chunk.assign(valued.begin() + p0, valued.end());
        if (got < p0 + n)
          if (auto s = reader.empty_part(0, p0 + n - got, chunk); !s) return std::unexpected(s.error());
      } else if (auto s = reader.empty_part(p0 - got, n, chunk); !s) {
        return std::unexpected(s.error());
      }
    } else {
      std::int64_t valued = walked;
      if (w.has_empty) {
        Sql c;
        c << "SELECT count(*)";
        walk_from(w, base, nullptr, c);
        c << " AND " << w.empty;
        auto empties = count_of(db, c);
        if (!empties) return std::unexpected(empties.error());
        valued = walked - *empties;
      }
      std::int64_t from = p0;
      Base part = base;
      if (w.by_time && !sw.filter) {
        // Whole days are passed by their counts; the walk starts at the day that holds p0.
        if (auto day = day_of_position(base, p0, w.descending)) {
          (w.descending ? part.dates.to : part.dates.from) = day->day;
          from = p0 - day->at;
        }
      }
      Reader in_part{db, part, w, sw.filter};
      if (auto s = in_part.rows(from, n, valued, chunk); !s) return std::unexpected(s.error());
    }
  }
  std::vector<LogRecord> seq;
  std::int64_t first_rank = 0;
  if (chunk.empty()) {
    // Nothing walked: the others alone (what a walk read differently since the count would
    // leave the page short, not wrong).
    seq = others;
  } else if (p0 == 0) {
    seq = chunk;
    seq.insert(seq.end(), others.begin(), others.end());
    std::stable_sort(seq.begin(), seq.end(), before);
  } else {
    const auto from = std::lower_bound(others.begin(), others.end(), chunk.front(), before);
    first_rank = p0 + (from - others.begin());
    seq = chunk;
    seq.insert(seq.end(), from, others.end());
    std::stable_sort(seq.begin(), seq.end(), before);
  }
  for (std::int64_t i = offset - first_rank; i >= 0 && i < static_cast<std::int64_t>(seq.size()) &&
                                             static_cast<std::int64_t>(window.size()) < limit;
       ++i)
    window.push_back(seq[static_cast<std::size_t>(i)]);
  return window;
}

}  // namespace access_log
