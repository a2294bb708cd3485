#include "access_log/log_days.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace access_log {
namespace {

bool ascii_short(const std::string& s) {
  return s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int cmp(const db::Value& a, const db::Value& b) { return compare_values(a, b); }

// A stretch of the log's order, both ends included.
struct Span {
  db::Value lo, hi;
};

// Rough seconds of a "YYYY-MM-DD HH:MM:SS" time, to guess which side of a day a time lies on.
std::optional<double> seconds_of(const db::Value& v) {
  if (v.type != db::Value::Type::Text) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(v.s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return std::nullopt;
  return ((y * 372.0 + mo * 31.0 + d) * 24.0 + h) * 3600.0 + mi * 60.0 + s;
}

const std::string& recorded() { return event_fields().recorded; }

// " AND (rec BETWEEN ? AND ? OR …)".
void within(const std::vector<Span>& pieces, Sql& q) {
  q << " AND (";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    q << (i ? " OR " : "") << recorded() << " BETWEEN ";
    q.bind(pieces[i].lo) << " AND ";
    q.bind(pieces[i].hi);
  }
  q << ')';
}

// The events a key region holds: the left one runs from `lo` up to the record, the right one from
// the record up to `hi`.
struct Region {
  bool left = true;
  db::Value lo, hi;  // the recorded times it spans
  db::Value rec;     // the record's
  std::int64_t below_id = 0;  // events at the record's time with a smaller id lie before it
};

void region_condition(const Region& r, Sql& q) {
  const std::string& rec = recorded();
  q << " WHERE " << rec << ">=";
  q.bind(r.lo) << " AND " << rec << "<=";
  q.bind(r.hi);
  if (r.left) {
    q << " AND (" << rec << "<";
    q.bind(r.rec) << " OR e.id<";
    q.bind(r.below_id) << ')';
  } else {
    q << " AND (" << rec << ">";
    q.bind(r.rec) << " OR e.id>=";
    q.bind(r.below_id) << ')';
  }
}

db::Result<std::int64_t> count_of(db::Db& db, const Sql& q) {
  auto st = prepared_cached(db, q);
  if (!st) return std::unexpected(st.error());
  auto r = (*st)->step();
  if (!r) return std::unexpected(r.error());
  return *r ? (*st)->int64(0) : 0;
}

// Events of the region off the index of the log's order; with `day`, only that day's (and, for a
// mixed day, only those with a time), which reads each event.
db::Result<std::int64_t> region_count(db::Db& db, const Region& r, const std::vector<Span>* pieces,
                                      const LogDay* day) {
  Sql q;
  q << "SELECT count(*) FROM access_events e INDEXED BY access_events_recorded";
  region_condition(r, q);
  if (pieces) within(*pieces, q);
  if (day) {
    q << " AND COALESCE(substr(e.event_time,1,10),'')=";
    q.bind(day->day);
    if (!day->certain) q << " AND e.event_time IS NOT NULL";
  }
  return count_of(db, q);
}

// The events of day `d` in the region: those the index counts there less the other days' events,
// which are read one by one only where another day's stretch only partly covers the region.
db::Result<std::int64_t> day_events_in(db::Db& db, const Base& base, std::size_t d, const Region& r) {
  const LogDay& day = base.days[d];
  if (!day.certain) return region_count(db, r, nullptr, &day);
  std::vector<Span> pieces;
  std::vector<std::size_t> whole;
  const auto inside = [&](const LogDay& o) {
    return r.left ? cmp(o.first, r.lo) >= 0 && cmp(o.last, r.rec) < 0 : cmp(o.first, r.rec) > 0 && cmp(o.last, r.hi) <= 0;
  };
  for (std::size_t i = 0; i < base.days.size(); ++i) {
    const LogDay& o = base.days[i];
    if (i == d || o.events <= 0 || cmp(o.last, r.lo) < 0 || cmp(o.first, r.hi) > 0) continue;
    if (inside(o))
      whole.push_back(i);
    else
      pieces.push_back({cmp(o.first, r.lo) > 0 ? o.first : r.lo, cmp(o.last, r.hi) < 0 ? o.last : r.hi});
  }
  // A day counted whole whose stretch meets a piece read one by one is read one by one too.
  for (bool moved = true; moved && !pieces.empty();) {
    moved = false;
    for (auto it = whole.begin(); it != whole.end();) {
      const LogDay& o = base.days[*it];
      const bool meets = std::any_of(pieces.begin(), pieces.end(),
                                     [&](const Span& p) { return cmp(o.last, p.lo) >= 0 && cmp(o.first, p.hi) <= 0; });
      if (meets) {
        pieces.push_back({o.first, o.last});
        it = whole.erase(it);
        moved = true;
      } else {
        ++it;
      }
    }
  }
  auto all = region_count(db, r, nullptr, nullptr);
  if (!all) return all;
  std::int64_t n = *all;
  for (std::size_t i : whole) n -= base.days[i].events;
  if (!pieces.empty()) {
    auto foreign = region_count(db, r, &pieces, nullptr);
    if (!foreign) return foreign;
    auto own = region_count(db, r, &pieces, &day);
    if (!own) return own;
    n += *own - *foreign;
  }
  return n;
}

// Events of the base before the record.
db::Result<std::int64_t> events_before(db::Db& db, const Base& base, const LogRecord& x) {
  std::int64_t n = 0;
  const std::int64_t below_id = x.src == 0 ? x.id : std::numeric_limits<std::int64_t>::max();
  for (std::size_t d = 0; d < base.days.size(); ++d) {
    const LogDay& day = base.days[d];
    if (day.in_base <= 0) continue;
    if (cmp(day.last, x.rec) < 0) {
      n += day.in_base;
      continue;
    }
    if (cmp(day.first, x.rec) > 0) continue;
    // The record lies inside the day's stretch: count the nearer side of it.
    const bool left = nearer_first(day, x.rec);
    const Region r{left, left ? day.first : x.rec, left ? x.rec : day.last, x.rec, below_id};
    auto part = day_events_in(db, base, d, r);
    if (!part) return std::unexpected(part.error());
    n += left ? *part : day.in_base - *part;
  }
  return n;
}

}  // namespace

bool nearer_first(const LogDay& day, const db::Value& rec) {
  const auto lo = seconds_of(day.first), hi = seconds_of(day.last), at = seconds_of(rec);
  return !(lo && hi && at && *hi > *lo) || (*at - *lo) <= (*hi - *at);
}

bool plain_dates(const NormalizedFilter& f) { return ascii_short(f.from) && ascii_short(f.to); }

db::Result<Base> read_base(db::Db& db, const NormalizedFilter& f) {
  Base b;
  b.dates = dates_of(f);
  auto rows = db.query_rows_cached("SELECT day,events,untimed,first_recorded,last_recorded FROM access_event_days");
  if (!rows) return std::unexpected(rows.error());
  for (const db::Row& r : *rows) {
    LogDay d{r[0].s, r[1].i, r[2].i, r[3], r[4]};
    if (!d.day.empty()) {
      d.in_base = (f.from.empty() || d.day >= f.from) && (f.to.empty() || d.day <= f.to) ? d.events : 0;
    } else if (!f.from.empty()) {
      d.in_base = 0;
    } else if (!f.to.empty() && raw_to_bound(f)) {
      // The raw bound leaves out the events without a time, not those whose time is empty.
      d.in_base = d.events - d.untimed;
      d.certain = d.untimed == 0 || d.untimed == d.events;
    } else {
      d.in_base = d.events;
    }
    b.events += d.in_base;
    b.days.push_back(std::move(d));
  }
  const Fields& c = command_fields();
  Sql q;
  q << "SELECT " << c.recorded << ',' << c.id << " FROM " << c.from_table;
  where_clause(c, b.dates, q);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    LogRecord rec;
    rec.src = 1;
    rec.rec = st->value(0);
    rec.id = st->int64(1);
    b.commands.push_back(std::move(rec));
  }
  std::sort(b.commands.begin(), b.commands.end(), seq_before);
  return b;
}

db::Result<std::vector<std::int64_t>> base_numbers(db::Db& db, const Base& base, const std::vector<LogRecord>& records) {
  const auto number_of = [&](const LogRecord& x) -> db::Result<std::int64_t> {
    auto events = events_before(db, base, x);
    if (!events) return events;
    const auto commands = std::lower_bound(base.commands.begin(), base.commands.end(), x, seq_before) - base.commands.begin();
    return 1 + *events + commands;
  };
  std::vector<std::int64_t> out(records.size());
  // A page's records are each counted from the day table; many records (an export) are numbered
  // by one walk along the base from the first of them.
  constexpr std::size_t kCountedEach = 200;
  if (records.size() <= kCountedEach) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto n = number_of(records[i]);
      if (!n) return std::unexpected(n.error());
      out[i] = *n;
    }
    return out;
  }
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seq_before(records[a], records[b]); });
  const LogRecord& first = records[order.front()];
  auto at = number_of(first);
  if (!at) return std::unexpected(at.error());
  const Fields* sources[] = {&event_fields(), &command_fields()};
  Sql q;
  for (int i = 0; i < 2; ++i) {
    const Fields& x = *sources[i];
    q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded
      << " AS rec FROM " << x.from_table;
    if (x.has_event_time) {
      q << " INDEXED BY access_events_recorded WHERE 1";
      base_bounds(base, q);
    } else {
      q << " WHERE 1";
      where_clause(x, base.dates, q, true, " AND ");
    }
    q << " AND (" << x.recorded << ">";
    q.bind(first.rec) << " OR (" << x.recorded << "=";
    q.bind(first.rec) << " AND (" << x.src << ">";
    q.bind(first.src) << " OR (" << x.src << "=";
    q.bind(first.src) << " AND " << x.id << ">=";
    q.bind(first.id) << "))))";
  }
  q << " ORDER BY 3,1,2";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::int64_t n = *at;
  std::size_t next = 0;
  while (next < order.size()) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const int src = static_cast<int>(st->int64(0));
    const std::int64_t id = st->int64(1);
    while (next < order.size() && records[order[next]].src == src && records[order[next]].id == id) out[order[next++]] = n;
    ++n;
  }
  return out;
}

bool whole_log(const Base& base) {
  return std::all_of(base.days.begin(), base.days.end(),
                     [](const LogDay& d) { return d.events <= 0 || (d.in_base == d.events && d.certain); });
}

void base_bounds(const Base& base, Sql& q) {
  // With every event in the base the range says nothing: left out, a walk deep into a sort index
  // skips its entries without testing each one.
  if (base.events > 0 && whole_log(base)) return;
  std::optional<db::Value> lo, hi;
  for (const LogDay& d : base.days) {
    if (d.in_base <= 0) continue;
    if (!lo || cmp(d.first, *lo) < 0) lo = d.first;
    if (!hi || cmp(d.last, *hi) > 0) hi = d.last;
  }
  if (!lo) {
    q << " AND 0";
    return;
  }
  const std::string& rec = recorded();
  // Inside a CASE the range is no constraint the planner could seek by: on a large log it would
  // otherwise skip along the sort index by this range and read every event's row to test the
  // sort key's, where the key's own range reads the index alone.
  q << " AND (CASE WHEN " << rec << ">=";
  q.bind(*lo) << " AND " << rec << "<=";
  q.bind(*hi) << " THEN 1 END)=1";
  // Days wholly or partly outside the base that reach into the range are read one by one there.
  std::vector<Span> doubtful;
  for (const LogDay& d : base.days) {
    if (d.events <= 0 || (d.in_base == d.events && d.certain) || cmp(d.last, *lo) < 0 || cmp(d.first, *hi) > 0) continue;
    doubtful.push_back({cmp(d.first, *lo) > 0 ? d.first : *lo, cmp(d.last, *hi) < 0 ? d.last : *hi});
  }
  if (doubtful.empty()) return;
  std::sort(doubtful.begin(), doubtful.end(), [](const Span& a, const Span& b) { return cmp(a.lo, b.lo) < 0; });
  std::vector<Span> merged;
  for (Span& s : doubtful) {
    if (!merged.empty() && cmp(s.lo, merged.back().hi) <= 0) {
      if (cmp(s.hi, merged.back().hi) > 0) merged.back().hi = s.hi;
    } else {
      merged.push_back(std::move(s));
    }
  }
  // A long list of stretches costs more to test than reading one stretch over all of them.
  constexpr std::size_t kStretchesMax = 64;
  if (merged.size() > kStretchesMax) merged = {{merged.front().lo, merged.back().hi}};
  q << " AND (NOT (";
  for (std::size_t i = 0; i < merged.size(); ++i) {
    q << (i ? " OR " : "") << rec << " BETWEEN ";
    q.bind(merged[i].lo) << " AND ";
    q.bind(merged[i].hi);
  }
  q << ") OR (1";
  where_clause(event_fields(), base.dates, q, true, " AND ");
  q << "))";
}

}  // namespace access_log
