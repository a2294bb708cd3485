#include "access_log/log_walk.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <queue>

#include <fmt/format.h>

#include "access_log/log_tables.h"
#include "base/json.h"

namespace access_log {
namespace {

// Which of a plan's records a count or a walk takes: all of them, or those of the name or
// position sort that have a value, or those that sort as empty.
enum class Part { all, valued, empty };

// Whether a kind's records show a person at all (a name and a position to sort by).
bool shows_person(const Kind& k) { return k.shown == Shown::stored || k.shown == Shown::live; }

bool takes(const Plan& p, const Kind& k, std::int64_t h, Part part) {
  if (!k.admits(h)) return false;
  if (part == Part::all) return true;
  const bool v = shows_person(k) && valued(p, h, k.shown);
  return part == Part::valued ? v : !v;
}

// Whether the kind's events are all taken without a look at their holders, or none are.
bool takes_all(const Kind& k, Part part) {
  return k.every_holder && (part == Part::all || (part == Part::empty && !shows_person(k)));
}
bool takes_none(const Kind& k, Part part) { return part == Part::valued && !shows_person(k); }

std::string json_of(const std::vector<std::int64_t>& ids) {
  base::json::Array a;
  for (std::int64_t id : ids) a.emplace_back(id);
  return base::json::dump(a);
}

// A matching event of a group: its place within the group's day of the log's order.
struct Met {
  db::Value rest;
  std::int64_t id = 0;
};

bool met_before(const Met& a, const Met& b) {
  if (const int c = compare_values(a.rest, b.rest); c != 0) return c < 0;
  return a.id < b.id;
}

// Keys read for a count are kept, group by group, while there are at most this many of them to
// read: a window and the numbers are then read from them instead of the keys again.
constexpr std::int64_t kKeptMatches = 500000;

// What a count found: the matching events of each group (by place in plan.groups), and the
// matching keys themselves of the groups whose keys were read.
struct Census {
  std::vector<std::int64_t> counts;
  std::vector<char> has_met;
  std::vector<std::vector<Met>> met;
  const std::vector<Met>* met_of(int at) const {
    return has_met[static_cast<std::size_t>(at)] ? &met[static_cast<std::size_t>(at)] : nullptr;
  }
};

std::atomic<KeyReading> g_reading{KeyReading::cheapest};

// Which way to read: the one asked for, else the cheapest of the costs given (a cost below zero
// is a way not open).
KeyReading way(std::int64_t along_groups, std::int64_t along_holders, std::int64_t less_the_rest) {
  const KeyReading asked = g_reading.load();
  if (asked != KeyReading::cheapest && !(asked == KeyReading::groups_less_the_rest && less_the_rest < 0)) return asked;
  KeyReading best = KeyReading::along_groups;
  std::int64_t cost = along_groups;
  if (along_holders < cost) {
    best = KeyReading::along_holders;
    cost = along_holders;
  }
  if (less_the_rest >= 0 && less_the_rest < cost) best = KeyReading::groups_less_the_rest;
  return best;
}

int place_of(const Plan& p, std::int64_t group_id) {
  if (group_id < 0 || group_id >= static_cast<std::int64_t>(p.group_at.size())) return -1;
  return p.group_at[static_cast<std::size_t>(group_id)];
}

std::vector<std::int64_t> group_ids(const Plan& p, int kind) {
  std::vector<std::int64_t> ids;
  for (const Group& g : p.groups)
    if (g.kind == kind) ids.push_back(g.id);
  return ids;
}

// The events of the kind's groups, those of holders the part takes, and those of the others.
struct Mass {
  std::int64_t groups = 0, taken = 0, left = 0;
};

Mass mass_of(const Plan& p, int kind, Part part) {
  Mass m;
  for (const Group& g : p.groups)
    if (g.kind == kind) m.groups += g.events;
  const Kind& k = p.kinds[static_cast<std::size_t>(kind)];
  for (std::size_t h = 0; h < p.holders.size(); ++h) {
    const std::int64_t e = p.holders[h].events;
    if (e > 0) (takes(p, k, static_cast<std::int64_t>(h), part) ? m.taken : m.left) += e;
  }
  return m;
}

// Each key of the groups (g, h, and with `places` rest and id), read along the groups.
template <class Each>
db::Status along_groups(db::Db& db, const std::vector<std::int64_t>& groups, Each each, bool places = true) {
  if (groups.empty()) return {};
  auto st = db.prepare(fmt::format("SELECT g,h{} FROM {} WHERE g IN (SELECT value FROM json_each(?1))",
                                   places ? ",rest,id" : "", kKeysTable));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, json_of(groups)); !b) return std::unexpected(b.error());
  return each_row(*st, [&](const db::Stmt& s) { each(s.int64(0), s.int64(1), s); });
}

// Each key of the holders (g, h, and with `places` rest and id), read along the holders.
template <class Each>
db::Status along_holders(db::Db& db, const std::vector<std::int64_t>& holders, Each each, bool places = true) {
  if (holders.empty()) return {};
  auto st = db.prepare(fmt::format("SELECT g,h{} FROM {} WHERE h IN (SELECT value FROM json_each(?1))",
                                   places ? ",rest,id" : "", kHolderKeysTable));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, json_of(holders)); !b) return std::unexpected(b.error());
  return each_row(*st, [&](const db::Stmt& s) { each(s.int64(0), s.int64(1), s); });
}

std::vector<std::int64_t> holders_where(const Plan& p, const Kind& k, Part part, bool taken) {
  std::vector<std::int64_t> out;
  for (std::size_t h = 0; h < p.holders.size(); ++h)
    if (p.holders[h].events > 0 && takes(p, k, static_cast<std::int64_t>(h), part) == taken)
      out.push_back(static_cast<std::int64_t>(h));
  return out;
}

// The events of each group that the part takes: from the groups' own counts where no holder
// matters, else read along the groups, along the holders taken, or as the groups' counts less
// the events of the holders left, whichever reads fewest keys.
db::Result<Census> count_groups(db::Db& db, const Plan& p, Part part) {
  Census census;
  census.counts.assign(p.groups.size(), 0);
  census.has_met.assign(p.groups.size(), 0);
  census.met.resize(p.groups.size());
  std::vector<std::int64_t>& counts = census.counts;
  for (int k = 0; k < static_cast<int>(p.kinds.size()); ++k) {
    const Kind& kind = p.kinds[static_cast<std::size_t>(k)];
    if (takes_none(kind, part)) continue;
    const auto own = [&](std::int64_t g) {
      const int at = place_of(p, g);
      return at >= 0 && p.groups[static_cast<std::size_t>(at)].kind == k ? at : -1;
    };
    if (takes_all(kind, part)) {
      for (std::size_t i = 0; i < p.groups.size(); ++i)
        if (p.groups[i].kind == k) counts[i] = p.groups[i].events;
      continue;
    }
    const Mass m = mass_of(p, k, part);
    const KeyReading w = way(m.groups, m.taken, m.left);
    const bool keep = (w == KeyReading::along_groups ? m.groups : m.taken) <= kKeptMatches;
    const auto met = [&](std::int64_t g, std::int64_t h, const db::Stmt& row) {
      const int at = own(g);
      if (at < 0 || !takes(p, kind, h, part)) return;
      ++counts[static_cast<std::size_t>(at)];
      if (keep) census.met[static_cast<std::size_t>(at)].push_back({row.value(2), row.int64(3)});
    };
    db::Status s;
    if (w == KeyReading::along_groups) {
      s = along_groups(db, group_ids(p, k), met, keep);
    } else if (w == KeyReading::along_holders) {
      s = along_holders(db, holders_where(p, kind, part, true), met, keep);
    } else {
      for (std::size_t i = 0; i < p.groups.size(); ++i)
        if (p.groups[i].kind == k) counts[i] = p.groups[i].events;
      s = along_holders(
          db, holders_where(p, kind, part, false),
          [&](std::int64_t g, std::int64_t h, const db::Stmt&) {
            if (const int at = own(g); at >= 0 && !takes(p, kind, h, part)) --counts[static_cast<std::size_t>(at)];
          },
          false);
    }
    if (!s) return std::unexpected(s.error());
    if (w != KeyReading::groups_less_the_rest && keep)
      for (std::size_t i = 0; i < p.groups.size(); ++i) {
        if (p.groups[i].kind != k) continue;
        census.has_met[i] = 1;
        // Along the holders the keys come in holder order.
        std::sort(census.met[i].begin(), census.met[i].end(), met_before);
      }
  }
  return census;
}

// The events of each holder that have a value in the name or position sort, for the kinds that
// show the stored person (by holder id) and those that show the card's owner now.
struct HolderCounts {
  std::vector<std::int64_t> stored, live;
};

db::Result<HolderCounts> count_holders(db::Db& db, const Plan& p) {
  HolderCounts per{std::vector<std::int64_t>(p.holders.size(), 0), std::vector<std::int64_t>(p.holders.size(), 0)};
  const auto add = [&](Shown shown, std::int64_t h, std::int64_t n) {
    auto& list = shown == Shown::live ? per.live : per.stored;
    if (h >= 0 && h < static_cast<std::int64_t>(list.size())) list[static_cast<std::size_t>(h)] += n;
  };
  std::vector<int> stored;
  bool every = true;
  std::int64_t mass = 0;
  for (int k = 0; k < static_cast<int>(p.kinds.size()); ++k) {
    const Kind& kind = p.kinds[static_cast<std::size_t>(k)];
    if (kind.shown != Shown::stored) continue;
    stored.push_back(k);
    every = every && kind.every_holder;
    for (const Group& g : p.groups)
      if (g.kind == k) mass += g.events;
  }
  if (!stored.empty() && every && way(mass, mass, p.all_events - mass) == KeyReading::groups_less_the_rest) {
    // Nearly every event shows its stored person: each holder's events less those of the other
    // groups (those the filter leaves out and those that show no stored person).
    std::vector<std::int64_t> outside;
    auto st = db.prepare(fmt::format("SELECT id FROM {} WHERE events>0", kGroupsTable));
    if (!st) return std::unexpected(st.error());
    if (auto s = each_row(*st, [&](const db::Stmt& s) {
          const std::int64_t g = s.int64(0);
          const int at = place_of(p, g);
          if (at < 0 || p.kinds[static_cast<std::size_t>(p.groups[static_cast<std::size_t>(at)].kind)].shown != Shown::stored)
            outside.push_back(g);
        });
        !s)
      return std::unexpected(s.error());
    for (std::size_t h = 0; h < per.stored.size(); ++h)
      if (valued(p, static_cast<std::int64_t>(h), Shown::stored)) per.stored[h] = p.holders[h].events;
    if (auto s = along_groups(
            db, outside,
            [&](std::int64_t, std::int64_t h, const db::Stmt&) {
              if (valued(p, h, Shown::stored)) add(Shown::stored, h, -1);
            },
            false);
        !s)
      return std::unexpected(s.error());
    stored.clear();
  }
  for (int k = 0; k < static_cast<int>(p.kinds.size()); ++k) {
    const Kind& kind = p.kinds[static_cast<std::size_t>(k)];
    if (!shows_person(kind) || (kind.shown == Shown::stored && stored.empty())) continue;
    const Mass m = mass_of(p, k, Part::valued);
    const auto count = [&](std::int64_t g, std::int64_t h, const db::Stmt&) {
      const int at = place_of(p, g);
      if (at >= 0 && p.groups[static_cast<std::size_t>(at)].kind == k && takes(p, kind, h, Part::valued))
        add(kind.shown, h, 1);
    };
    db::Status s = way(m.groups, m.taken, -1) == KeyReading::along_groups
                       ? along_groups(db, group_ids(p, k), count, false)
                       : along_holders(db, holders_where(p, kind, Part::valued, true), count, false);
    if (!s) return std::unexpected(s.error());
  }
  return per;
}

struct ValueLess {
  bool operator()(const db::Value& a, const db::Value& b) const { return compare_values(a, b) < 0; }
};

// The records of one day of the log's order: its groups and the records read one by one there.
struct Bucket {
  db::Value value;
  std::vector<int> groups, others;
  std::int64_t count = 0;
};

// The days of the log's order of the groups `has` takes and of the listed others, ascending.
template <class Has>
std::vector<Bucket> buckets_of(const Plan& p, const Census& census, Has has, const std::vector<int>& others) {
  std::map<db::Value, Bucket, ValueLess> days;
  for (std::size_t i = 0; i < p.groups.size(); ++i) {
    if (census.counts[i] <= 0 || !has(static_cast<int>(i))) continue;
    Bucket& b = days[p.groups[i].bucket];
    b.value = p.groups[i].bucket;
    b.groups.push_back(static_cast<int>(i));
    b.count += census.counts[i];
  }
  for (int o : others) {
    const db::Value day = bucket_of(p.others[static_cast<std::size_t>(o)].rec);
    Bucket& b = days[day];
    b.value = day;
    b.others.push_back(o);
    ++b.count;
  }
  std::vector<Bucket> out;
  out.reserve(days.size());
  for (auto& [day, b] : days) out.push_back(std::move(b));
  return out;
}

// One group's matching events in the log's order (or its reverse): from the keys a count kept,
// else off the keys themselves, those the part takes.
struct Cursor {
  const Group* group = nullptr;
  const Kind* kind = nullptr;
  const std::vector<Met>* met = nullptr;
  std::size_t next = 0;
  bool desc = false;
  db::Stmt st;
  LogRecord head;
  bool done = false;
};

db::Status advance(const Plan& p, Part part, Cursor& c) {
  c.head.src = 0;
  if (c.met) {
    if (c.next >= c.met->size()) {
      c.done = true;
      return {};
    }
    const Met& m = (*c.met)[c.desc ? c.met->size() - 1 - c.next : c.next];
    ++c.next;
    c.head.id = m.id;
    c.head.rec = recorded_of(c.group->bucket, m.rest);
    return {};
  }
  for (;;) {
    auto r = c.st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r) {
      c.done = true;
      return {};
    }
    if (!takes(p, *c.kind, c.st.int64(2), part)) continue;
    c.head.id = c.st.int64(1);
    c.head.rec = recorded_of(c.group->bucket, c.st.value(0));
    return {};
  }
}

db::Result<Cursor> cursor_of(db::Db& db, const Plan& p, const Census& census, Part part, int at, bool desc) {
  Cursor c;
  c.group = &p.groups[static_cast<std::size_t>(at)];
  c.kind = &p.kinds[static_cast<std::size_t>(c.group->kind)];
  c.desc = desc;
  c.met = census.met_of(at);
  if (!c.met) {
    const char* dir = desc ? " DESC" : "";
    auto st = db.prepare(fmt::format("SELECT rest,id,h FROM {} WHERE g=?1 ORDER BY rest{},id{}", kKeysTable, dir, dir));
    if (!st) return std::unexpected(st.error());
    if (auto s = st->bind(1, c.group->id); !s) return std::unexpected(s.error());
    c.st = std::move(*st);
  }
  if (auto s = advance(p, part, c); !s) return std::unexpected(s.error());
  return c;
}

// The records of one day of the log's order in that order (or its reverse), the `skip` first
// passed over, at most `take` appended: the groups' events merged with the records read one by one.
db::Status read_bucket(db::Db& db, const Plan& p, const Census& census, const Bucket& b, Part part, bool desc,
                       std::int64_t skip, std::int64_t take, std::vector<LogRecord>& out) {
  std::vector<Cursor> cursors;
  cursors.reserve(b.groups.size());
  for (int at : b.groups) {
    auto c = cursor_of(db, p, census, part, at, desc);
    if (!c) return std::unexpected(c.error());
    cursors.push_back(std::move(*c));
  }
  const auto before = [&](const LogRecord& x, const LogRecord& y) { return desc ? seq_before(y, x) : seq_before(x, y); };
  const auto later = [&](int x, int y) {
    return before(cursors[static_cast<std::size_t>(y)].head, cursors[static_cast<std::size_t>(x)].head);
  };
  std::priority_queue<int, std::vector<int>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < cursors.size(); ++i)
    if (!cursors[i].done) heap.push(static_cast<int>(i));
  std::vector<const LogRecord*> others;
  for (int o : b.others) others.push_back(&p.others[static_cast<std::size_t>(o)]);
  if (desc) std::reverse(others.begin(), others.end());
  std::size_t next_other = 0;
  while (take > 0) {
    LogRecord record;
    if (next_other < others.size() &&
        (heap.empty() || before(*others[next_other], cursors[static_cast<std::size_t>(heap.top())].head))) {
      record = *others[next_other++];
    } else if (!heap.empty()) {
      const int at = heap.top();
      heap.pop();
      Cursor& c = cursors[static_cast<std::size_t>(at)];
      record = c.head;
      if (auto s = advance(p, part, c); !s) return s;
      if (!c.done) heap.push(at);
    } else {
      break;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    out.push_back(std::move(record));
    --take;
  }
  return {};
}

// `limit` records from `offset` in the log's order (or its reverse) over the days.
db::Status walk_buckets(db::Db& db, const Plan& p, const Census& census, const std::vector<Bucket>& buckets, Part part,
                        bool desc, std::int64_t offset, std::int64_t limit, std::vector<LogRecord>& out) {
  std::int64_t at = 0;
  for (std::size_t i = 0; i < buckets.size() && limit > 0; ++i) {
    const Bucket& b = buckets[desc ? buckets.size() - 1 - i : i];
    if (at + b.count <= offset) {
      at += b.count;
      continue;
    }
    const std::size_t had = out.size();
    if (auto s = read_bucket(db, p, census, b, part, desc, std::max<std::int64_t>(0, offset - at), limit, out); !s)
      return s;
    limit -= static_cast<std::int64_t>(out.size() - had);
    at += b.count;
  }
  return {};
}

// The running number of any record: the records of the days before its own, and those of its day
// before it, counted from the keys a count kept, else off the keys.
class Numbering {
 public:
  Numbering(db::Db& db, const Plan& p, const Census& census, const std::vector<Bucket>& buckets)
      : db_(db), p_(p), census_(census), buckets_(buckets) {
    before_.assign(buckets.size() + 1, 0);
    for (std::size_t i = 0; i < buckets.size(); ++i) before_[i + 1] = before_[i] + buckets[i].count;
  }

  db::Result<std::int64_t> seq_of(const LogRecord& r) {
    const db::Value day = bucket_of(r.rec);
    const auto it = std::lower_bound(buckets_.begin(), buckets_.end(), day,
                                     [](const Bucket& b, const db::Value& v) { return compare_values(b.value, v) < 0; });
    const std::size_t i = static_cast<std::size_t>(it - buckets_.begin());
    std::int64_t n = before_[i];
    if (it != buckets_.end() && compare_values(it->value, day) == 0) {
      const Met place{rest_of(r.rec), r.id};
      for (int at : it->groups) {
        auto k = in_group(at, r, place);
        if (!k) return k;
        n += *k;
      }
      for (int o : it->others)
        if (seq_before(p_.others[static_cast<std::size_t>(o)], r)) ++n;
    }
    return n + 1;
  }

 private:
  // The group's matching events before the record; a door command comes after the events
  // recorded at its time.
  db::Result<std::int64_t> in_group(int at, const LogRecord& r, const Met& place) {
    const Group& g = p_.groups[static_cast<std::size_t>(at)];
    if (const std::vector<Met>* met = census_.met_of(at)) {
      const auto end = r.src == 0 ? std::lower_bound(met->begin(), met->end(), place, met_before)
                                  : std::upper_bound(met->begin(), met->end(), place, [](const Met& v, const Met& m) {
                                      return compare_values(v.rest, m.rest) < 0;
                                    });
      return end - met->begin();
    }
    const Kind& kind = p_.kinds[static_cast<std::size_t>(g.kind)];
    const std::string range = r.src == 0 ? "(rest,id)<(?2,?3)" : "rest<=?2";
    const auto bind = [&](db::Stmt& st) { return r.src == 0 ? st.bind_all(g.id, place.rest, r.id) : st.bind_all(g.id, place.rest); };
    if (kind.every_holder) {
      auto st = db_.prepare_cached(fmt::format("SELECT count(*) FROM {} WHERE g=?1 AND {}", kKeysTable, range));
      if (!st) return std::unexpected(st.error());
      if (auto s = bind(**st); !s) return std::unexpected(s.error());
      auto row = (*st)->step();
      if (!row) return std::unexpected(row.error());
      return *row ? (*st)->int64(0) : 0;
    }
    auto st = db_.prepare_cached(fmt::format("SELECT h FROM {} WHERE g=?1 AND {}", kKeysTable, range));
    if (!st) return std::unexpected(st.error());
    if (auto s = bind(**st); !s) return std::unexpected(s.error());
    std::int64_t n = 0;
    if (auto s = each_row(**st, [&](const db::Stmt& s) { n += kind.admits(s.int64(0)); }); !s)
      return std::unexpected(s.error());
    return n;
  }

  db::Db& db_;
  const Plan& p_;
  const Census& census_;
  const std::vector<Bucket>& buckets_;
  std::vector<std::int64_t> before_;
};

// A stretch of a column sort: the records of one value (a door, a name, a position, a day of the
// card machine's time), its groups and its records read one by one.
struct Stretch {
  db::Value value;
  int rank = 0;  // in the time sort: times that are numbers (0) sort before texts (1), blobs (2) after
  std::vector<int> groups, others;
  // Name and position sorts: the holders, each with the kind of records it is taken from.
  std::vector<std::pair<std::int64_t, Shown>> holders;
  std::int64_t count = 0;
};

// Reads the stretch's records in full, sorts them in the page's order, passes `skip` of them and
// appends at most `take`.
template <class Gather>
db::Status take_from(Gather gather, const Plan& p, std::int64_t skip, std::int64_t take, std::vector<LogRecord>& out) {
  std::vector<LogRecord> all;
  if (auto s = gather(all); !s) return s;
  const auto before = [&](const LogRecord& a, const LogRecord& b) { return sort_before(a, b, p.column, p.f.descending); };
  std::sort(all.begin(), all.end(), before);
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(skip, 0)); i < all.size() && take > 0; ++i, --take)
    out.push_back(std::move(all[i]));
  return {};
}

// The window over the stretches in their order; each stretch is read by `read`.
template <class Read>
db::Status walk_stretches(const std::vector<Stretch>& stretches, std::int64_t offset, std::int64_t limit,
                          std::vector<LogRecord>& out, std::int64_t& passed, Read read) {
  for (const Stretch& s : stretches) {
    if (limit <= 0) break;
    if (passed + s.count <= offset) {
      passed += s.count;
      continue;
    }
    const std::size_t had = out.size();
    if (auto st = read(s, std::max<std::int64_t>(0, offset - passed), limit); !st) return st;
    limit -= static_cast<std::int64_t>(out.size() - had);
    passed += s.count;
  }
  return {};
}

// The matching events of a group, with their recorded times.
db::Status group_records(db::Db& db, const Plan& p, const Census& census, int at, std::vector<LogRecord>& out) {
  auto c = cursor_of(db, p, census, Part::all, at, false);
  if (!c) return std::unexpected(c.error());
  while (!c->done) {
    out.push_back(c->head);
    if (auto s = advance(p, Part::all, *c); !s) return s;
  }
  return {};
}

// The time of each event, read by id.
db::Status times_of(db::Db& db, std::vector<LogRecord>& records) {
  std::map<std::int64_t, LogRecord*> by_id;
  for (LogRecord& r : records)
    if (r.src == 0) by_id.emplace(r.id, &r);
  std::vector<std::int64_t> ids;
  for (const auto& [id, r] : by_id) ids.push_back(id);
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    Sql q;
    q << "SELECT e.id," << event_fields().time << " FROM access_events e WHERE e.id IN (";
    q.bind_list(std::span(ids).subspan(at, std::min(ids.size() - at, kIdsPerStatement))) << ')';
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    if (auto s = each_row(*st, [&](const db::Stmt& s) { by_id[s.int64(0)]->time = s.value(1); }); !s) return s;
  }
  return {};
}

// Stretches in the page's order of their values (the empty value last in both directions).
std::vector<Stretch> ordered(std::vector<Stretch> stretches, const Plan& p) {
  const bool nocase = p.column != SortColumn::user;
  const auto empty = [&](const Stretch& s) {
    LogRecord r;
    r.time = r.door = r.name = r.user = s.value;
    return empty_value(r, p.column);
  };
  std::sort(stretches.begin(), stretches.end(), [&](const Stretch& a, const Stretch& b) {
    if (p.column == SortColumn::time) {
      if (a.rank != b.rank) return p.f.descending ? a.rank > b.rank : a.rank < b.rank;
      const int c = compare_values(a.value, b.value);
      return p.f.descending ? c > 0 : c < 0;
    }
    const bool ea = empty(a), eb = empty(b);
    if (ea != eb) return eb;
    const int c = compare_values(a.value, b.value, nocase);
    return p.f.descending ? c > 0 : c < 0;
  });
  return stretches;
}

// The stretch of a value, found by its key or added.
Stretch& stretch_for(std::vector<Stretch>& list, std::map<db::Value, std::size_t, ValueLess>& index, const db::Value& key,
                     const db::Value& value, int rank) {
  auto [it, added] = index.emplace(key, list.size());
  if (added) list.push_back(Stretch{value, rank, {}, {}, {}, 0});
  return list[it->second];
}

// A value folded as NOCASE folds it, so that values that sort alike share a stretch.
db::Value folded(const db::Value& v) {
  if (v.type != db::Value::Type::Text) return v;
  db::Value out = v;
  for (char& c : out.s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The time sort: day after day of the card machine's time, each day's records sorted.
db::Status time_window(db::Db& db, const Plan& p, const Census& census, std::int64_t offset, std::int64_t limit,
                       std::vector<LogRecord>& out) {
  std::vector<Stretch> list;
  std::map<db::Value, std::size_t, ValueLess> index;
  const auto rank_of = [](const db::Value& t) {
    switch (t.type) {
      case db::Value::Type::Integer:
      case db::Value::Type::Real:
        return 0;
      case db::Value::Type::Blob:
        return 2;
      default:
        return 1;
    }
  };
  for (std::size_t i = 0; i < p.groups.size(); ++i) {
    if (census.counts[i] <= 0) continue;
    const db::Value day(p.groups[i].day);
    Stretch& s = stretch_for(list, index, day, day, 1);
    s.groups.push_back(static_cast<int>(i));
    s.count += census.counts[i];
  }
  for (std::size_t o = 0; o < p.others.size(); ++o) {
    const db::Value& t = p.others[o].time;
    const int rank = rank_of(t);
    // Numbers and blobs: one stretch each, kept apart from every text day by a key no day has.
    const db::Value day = rank == 1 ? bucket_of(t.type == db::Value::Type::Text ? t : db::Value(std::string()))
                                    : db::Value(static_cast<std::int64_t>(rank));
    Stretch& s = stretch_for(list, index, day, day, rank);
    s.others.push_back(static_cast<int>(o));
    ++s.count;
  }
  std::int64_t passed = 0;
  return walk_stretches(ordered(std::move(list), p), offset, limit, out, passed,
                        [&](const Stretch& s, std::int64_t skip, std::int64_t take) {
                          return take_from(
                              [&](std::vector<LogRecord>& all) -> db::Status {
                                for (int at : s.groups)
                                  if (auto st = group_records(db, p, census, at, all); !st) return st;
                                // Within the day of no time every time is the empty text.
                                if (s.value.type == db::Value::Type::Text && s.value.s.empty()) {
                                  for (LogRecord& r : all) r.time = db::Value(std::string());
                                } else if (auto st = times_of(db, all); !st) {
                                  return st;
                                }
                                for (int o : s.others) all.push_back(p.others[static_cast<std::size_t>(o)]);
                                return {};
                              },
                              p, skip, take, out);
                        });
}

// The door sort: door after door, each door's records in the log's order.
db::Status door_window(db::Db& db, const Plan& p, const Census& census, std::int64_t offset, std::int64_t limit,
                       std::vector<LogRecord>& out) {
  std::vector<Stretch> list;
  std::map<db::Value, std::size_t, ValueLess> index;
  for (std::size_t i = 0; i < p.groups.size(); ++i) {
    if (census.counts[i] <= 0) continue;
    Stretch& s = stretch_for(list, index, folded(p.groups[i].door), p.groups[i].door, 0);
    s.groups.push_back(static_cast<int>(i));
    s.count += census.counts[i];
  }
  for (std::size_t o = 0; o < p.others.size(); ++o) {
    Stretch& s = stretch_for(list, index, folded(p.others[o].door), p.others[o].door, 0);
    s.others.push_back(static_cast<int>(o));
    ++s.count;
  }
  std::int64_t passed = 0;
  return walk_stretches(ordered(std::move(list), p), offset, limit, out, passed,
                        [&](const Stretch& s, std::int64_t skip, std::int64_t take) {
                          std::vector<char> in(p.groups.size(), 0);
                          for (int at : s.groups) in[static_cast<std::size_t>(at)] = 1;
                          const auto days = buckets_of(
                              p, census, [&](int at) { return in[static_cast<std::size_t>(at)] != 0; }, s.others);
                          return walk_buckets(db, p, census, days, Part::all, false, skip, take, out);
                        });
}

// The records of the holders of one value of the name or position sort.
db::Status value_records(db::Db& db, const Plan& p, const Stretch& s, std::vector<LogRecord>& all) {
  auto st = db.prepare_cached(fmt::format("SELECT g,rest,id FROM {} WHERE h=?1", kHolderKeysTable));
  if (!st) return std::unexpected(st.error());
  for (const auto& [h, shown] : s.holders) {
    if (auto b = (*st)->reset(); !b) return b;
    if (auto b = (*st)->bind(1, h); !b) return b;
    if (auto e = each_row(**st, [&](const db::Stmt& row) {
          const int at = place_of(p, row.int64(0));
          if (at < 0) return;
          const Group& g = p.groups[static_cast<std::size_t>(at)];
          const Kind& kind = p.kinds[static_cast<std::size_t>(g.kind)];
          if (kind.shown != shown || !takes(p, kind, h, Part::valued)) return;
          LogRecord r;
          r.src = 0;
          r.id = row.int64(2);
          r.rec = recorded_of(g.bucket, row.value(1));
          r.name = r.user = s.value;
          all.push_back(std::move(r));
        });
        !e)
      return e;
  }
  for (int o : s.others) all.push_back(p.others[static_cast<std::size_t>(o)]);
  return {};
}

// The name and position sorts: the records with a value, value after value, each value's records
// in the log's order; then those that sort as empty, in the log's order.
db::Status valued_window(db::Db& db, const Plan& p, std::int64_t offset, std::int64_t limit, std::vector<LogRecord>& out) {
  auto per_holder = count_holders(db, p);
  if (!per_holder) return std::unexpected(per_holder.error());
  const bool by_name = p.column == SortColumn::name;
  std::vector<Stretch> list;
  std::map<db::Value, std::size_t, ValueLess> index;
  const auto key_of = [&](const db::Value& v) { return by_name ? folded(v) : v; };
  for (const auto& [counts, shown] : {std::pair{&per_holder->stored, Shown::stored}, std::pair{&per_holder->live, Shown::live}})
    for (std::size_t h = 0; h < counts->size(); ++h) {
      const std::int64_t n = (*counts)[h];
      if (n <= 0) continue;
      const db::Value& v = value_of(p, static_cast<std::int64_t>(h), shown);
      Stretch& s = stretch_for(list, index, key_of(v), v, 0);
      s.holders.emplace_back(static_cast<std::int64_t>(h), shown);
      s.count += n;
    }
  std::vector<int> empty_others;
  for (std::size_t o = 0; o < p.others.size(); ++o) {
    const LogRecord& r = p.others[o];
    if (empty_value(r, p.column)) {
      empty_others.push_back(static_cast<int>(o));
      continue;
    }
    const db::Value& v = by_name ? r.name : r.user;
    Stretch& s = stretch_for(list, index, key_of(v), v, 0);
    s.others.push_back(static_cast<int>(o));
    ++s.count;
  }
  std::int64_t passed = 0;
  auto s = walk_stretches(ordered(std::move(list), p), offset, limit, out, passed,
                          [&](const Stretch& s, std::int64_t skip, std::int64_t take) {
                            return take_from([&](std::vector<LogRecord>& all) { return value_records(db, p, s, all); },
                                             p, skip, take, out);
                          });
  if (!s) return s;
  limit -= static_cast<std::int64_t>(out.size());
  if (limit <= 0) return {};
  auto empty = count_groups(db, p, Part::empty);
  if (!empty) return std::unexpected(empty.error());
  const auto days = buckets_of(p, *empty, [](int) { return true; }, empty_others);
  return walk_buckets(db, p, *empty, days, Part::empty, false, std::max<std::int64_t>(0, offset - passed), limit, out);
}

}  // namespace

void read_keys_as(KeyReading reading) { g_reading.store(reading); }

db::Result<Walked> walk_plan(db::Db& db, const Plan& p, std::int64_t limit,
                             const std::function<std::int64_t(std::int64_t total)>& offset_of) {
  auto census = count_groups(db, p, Part::all);
  if (!census) return std::unexpected(census.error());
  Walked w;
  w.total = std::accumulate(census->counts.begin(), census->counts.end(), std::int64_t{0}) +
            static_cast<std::int64_t>(p.others.size());
  const std::int64_t offset = offset_of(w.total);
  if (limit <= 0 || offset >= w.total) return w;
  std::vector<int> every_other(p.others.size());
  std::iota(every_other.begin(), every_other.end(), 0);
  const auto days = buckets_of(p, *census, [](int) { return true; }, every_other);
  std::vector<LogRecord> window;
  db::Status s;
  switch (p.column) {
    case SortColumn::seq: {
      s = walk_buckets(db, p, *census, days, Part::all, p.f.descending, offset, limit, window);
      if (!s) return std::unexpected(s.error());
      for (std::size_t i = 0; i < window.size(); ++i) {
        const auto at = offset + static_cast<std::int64_t>(i);
        w.keys.push_back({window[i].src, window[i].id, p.f.descending ? w.total - at : at + 1});
      }
      return w;
    }
    case SortColumn::time:
      s = time_window(db, p, *census, offset, limit, window);
      break;
    case SortColumn::door:
      s = door_window(db, p, *census, offset, limit, window);
      break;
    case SortColumn::name:
    case SortColumn::user:
      s = valued_window(db, p, offset, limit, window);
      break;
  }
  if (!s) return std::unexpected(s.error());
  if (offset == 0 && static_cast<std::int64_t>(window.size()) == w.total) {
    // Every record is in the window: each one's number is its place among them.
    std::vector<std::size_t> order(window.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seq_before(window[a], window[b]); });
    std::vector<std::int64_t> seq(window.size());
    for (std::size_t i = 0; i < order.size(); ++i) seq[order[i]] = static_cast<std::int64_t>(i) + 1;
    for (std::size_t i = 0; i < window.size(); ++i) w.keys.push_back({window[i].src, window[i].id, seq[i]});
    return w;
  }
  Numbering numbering(db, p, *census, days);
  for (const LogRecord& r : window) {
    auto n = numbering.seq_of(r);
    if (!n) return std::unexpected(n.error());
    w.keys.push_back({r.src, r.id, *n});
  }
  return w;
}

}  // namespace access_log
