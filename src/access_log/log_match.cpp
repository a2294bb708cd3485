#include "access_log/log_match.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "access_log/log_order.h"
#include "access_log/log_tables.h"
#include "base/json.h"
#include "db/like_pattern.h"

namespace access_log {
namespace {

// Events read one by one to check them against the filter: past this many the filter is answered
// by walking the log instead.
constexpr std::int64_t kOneByOneDefault = 60000;
std::atomic<std::int64_t> g_one_by_one{kOneByOneDefault};

std::string json_of(const std::vector<db::Value>& values) {
  base::json::Array a;
  for (const db::Value& v : values) {
    if (v.type == db::Value::Type::Integer)
      a.emplace_back(v.i);
    else
      a.emplace_back(v.s);
  }
  return base::json::dump(a);
}

std::vector<db::Value> numbers_in(const NumberList& list) {
  std::vector<db::Value> out;
  for (const NumberList::Number& n : list.numbers) out.emplace_back(n.value);
  return out;
}

// The first column of every row, at most `max` + 1 of them.
db::Result<std::vector<db::Value>> first_column(db::Db& db, Sql q, std::int64_t max) {
  q << " LIMIT ";
  q.bind(max + 1);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::vector<db::Value> out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    out.push_back(st->value(0));
  }
}

using Ids = std::optional<std::vector<std::int64_t>>;

db::Result<Ids> ids_of(db::Db& db, const Sql& q) {
  auto values = first_column(db, q, one_by_one_limit());
  if (!values) return std::unexpected(values.error());
  if (std::ssize(*values) > one_by_one_limit()) return Ids{};
  std::vector<std::int64_t> ids;
  for (const db::Value& v : *values) ids.push_back(v.i);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The positions the card machines keep a person's records under, without those that stand for
// nobody (whose records name a person only through the card, the records kept apart below).
std::vector<db::Value> people_only(const std::vector<db::Value>& user_nos) {
  std::vector<db::Value> out;
  for (const db::Value& v : user_nos)
    if (!v.is_null() && !(v.type == db::Value::Type::Integer && (v.i == 0 || v.i == 65535))) out.push_back(v);
  return out;
}

// Events stored with one of the positions, those of an invalid swipe of the cards the positions
// own (a refusal leaves its person blank, yet names the card's owner), and the records whose
// person follows the people register.
void by_people(Sql& q, const std::string& positions, const std::string& owners) {
  q << "SELECT e.id FROM access_events e WHERE e.user_no IN (SELECT value FROM json_each(";
  q.bind(positions) << "))";
  if (!owners.empty()) {
    q << " UNION ALL SELECT e.id FROM access_events e INDEXED BY " << kCardIndex
      << " WHERE e.card_tag IN (SELECT o.card_tag FROM users o WHERE o.user_no IN (SELECT value FROM json_each(";
    q.bind(owners) << ")) AND o.card_tag NOT IN (0,4294967295)) AND e.func_code IN (0,3) AND " << kUnownedCard;
  }
  q << " UNION ALL SELECT e.id FROM access_events e INDEXED BY " << kLiveIndex << " WHERE " << event_fields().live;
}

// The cards whose text the pattern matches; none when the text of no card ("—") does, which
// every record without a card shows.
db::Result<std::optional<std::vector<db::Value>>> cards_matching(db::Db& db, const std::string& text) {
  const Fields& x = event_fields();
  const std::string pattern = db::like_contains_pattern(text);
  Sql q;
  q << "SELECT DISTINCT e.card_tag FROM " << kCardsTable << " e WHERE " << x.card << " LIKE ";
  q.bind(pattern) << db::kLikeEscape << " OR replace(" << x.card << ",':','') LIKE ";
  q.bind(pattern) << db::kLikeEscape;
  auto tags = first_column(db, q, one_by_one_limit());
  if (!tags) return std::unexpected(tags.error());
  if (std::ssize(*tags) > one_by_one_limit()) return std::nullopt;
  for (const db::Value& t : *tags)
    if (t.is_null() || t.type != db::Value::Type::Integer || t.i == 0 || t.i == 4294967295LL) return std::nullopt;
  return std::move(*tags);
}

// The records of the cards: those the card index keeps, and the others through the positions the
// card dictionary pairs each card with.
void by_cards(Sql& q, const std::vector<db::Value>& tags, bool refusals_only) {
  const std::string cards = json_of(tags);
  q << "SELECT e.id FROM access_events e INDEXED BY " << kCardIndex
    << " WHERE e.card_tag IN (SELECT value FROM json_each(";
  q.bind(cards) << ")) AND " << kUnownedCard;
  if (refusals_only) {
    q << " AND e.func_code IN (0,3)";
    return;
  }
  q << " UNION ALL SELECT e.id FROM access_events e INDEXED BY idx_events_user_func_time WHERE e.user_no IN (SELECT "
       "h.user_no FROM "
    << kCardsTable << " h WHERE h.card_tag IN (SELECT value FROM json_each(";
  q.bind(cards) << ")) AND h.user_no NOT IN (0,65535)) AND e.card_tag IN (SELECT value FROM json_each(";
  q.bind(cards) << ")) AND NOT " << kUnownedCard;
}

// The events a keyword can find through the person or the card.
db::Result<Ids> keyword_ids(db::Db& db, const std::string& keyword) {
  const Fields& x = event_fields();
  const std::string pattern = db::like_contains_pattern(keyword);
  Sql people;
  people << "SELECT DISTINCT e.user_no FROM " << kPeopleTable << " e WHERE 0";
  for (const std::string& column : x.person_raw) {
    people << " OR " << column << " LIKE ";
    people.bind(pattern) << db::kLikeEscape;
  }
  auto named = first_column(db, people, one_by_one_limit());
  if (!named) return std::unexpected(named.error());
  if (std::ssize(*named) > one_by_one_limit()) return Ids{};
  auto cards = cards_matching(db, keyword);
  if (!cards) return std::unexpected(cards.error());
  if (!*cards) return Ids{};
  Sql owners;
  owners << "SELECT o.card_tag FROM users o WHERE o.name LIKE ";
  owners.bind(pattern) << db::kLikeEscape << " AND o.card_tag IS NOT NULL AND o.card_tag NOT IN (0,4294967295)";
  auto owned = first_column(db, owners, one_by_one_limit());
  if (!owned) return std::unexpected(owned.error());
  if (std::ssize(*owned) > one_by_one_limit()) return Ids{};
  Sql q;
  by_people(q, json_of(people_only(*named)), "");
  q << " UNION ALL ";
  by_cards(q, **cards, false);
  q << " UNION ALL ";
  by_cards(q, *owned, true);
  return ids_of(db, q);
}

db::Result<Ids> department_ids(db::Db& db, const std::vector<db::Value>& departments) {
  Sql people;
  people << "SELECT DISTINCT e.user_no FROM " << kPeopleTable
         << " e WHERE COALESCE(e.dept_id_snapshot,0) IN (SELECT value FROM json_each(";
  people.bind(json_of(departments)) << "))";
  auto named = first_column(db, people, one_by_one_limit());
  if (!named) return std::unexpected(named.error());
  if (std::ssize(*named) > one_by_one_limit()) return Ids{};
  Sql q;
  by_people(q, json_of(people_only(*named)), "");
  return ids_of(db, q);
}

// The per-day counts of the summary rows that meet the filter's conditions other than the dates,
// the keyword in the card machine's and the event's columns only.
void summary_conditions(const NormalizedFilter& f, Sql& q) {
  NormalizedFilter rest = without_dates(f);
  rest.keyword.clear();
  q << " WHERE 1";
  where_clause(event_fields(), rest, q, true, " AND ");
  if (!f.keyword.empty()) {
    q << " AND ";
    keyword_condition(event_fields(), f.keyword, q, KeywordPart::device);
  }
}

// A summary row's events in the base.
std::int64_t in_base(const LogDay* day, std::int64_t events, std::int64_t untimed) {
  if (!day || day->in_base <= 0) return 0;
  return day->certain && day->in_base == day->events ? events : events - untimed;
}

// The summary's events in the base of each day that has any meeting the conditions.
// `also` is a further condition over the summary (" AND …").
db::Result<std::map<std::string, std::int64_t>> summary_days(db::Db& db, const Base& base, const NormalizedFilter& f,
                                                             std::string_view also = "") {
  std::map<std::string, const LogDay*> days;
  for (const LogDay& d : base.days) days.emplace(d.day, &d);
  Sql q;
  q << "SELECT e.day,SUM(e.events),SUM(e.untimed) FROM " << kGroupsTable << " e";
  summary_conditions(f, q);
  q << also << " GROUP BY e.day";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::int64_t> out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    const auto it = days.find(st->text(0));
    out[st->text(0)] = in_base(it == days.end() ? nullptr : it->second, st->int64(1), st->int64(2));
  }
}

}  // namespace

std::int64_t one_by_one_limit() { return g_one_by_one.load(); }
void set_one_by_one_limit(std::int64_t events) { g_one_by_one.store(events); }

bool asks_person(const NormalizedFilter& f) {
  return f.users.sent || f.user_from != 0 || f.user_to != 0 || f.dept != 0 || f.depts.sent || !f.card.empty();
}

bool summary_keeps(const NormalizedFilter& f) { return f.user_no == 0 && !asks_person(f); }

db::Result<std::int64_t> summary_count(db::Db& db, const Base& base, const NormalizedFilter& f) {
  auto per_day = summary_days(db, base, f);
  if (!per_day) return std::unexpected(per_day.error());
  std::int64_t n = 0;
  for (const auto& [day, events] : *per_day) n += events;
  return n;
}

db::Result<std::optional<std::vector<LogRecord>>> named_events(db::Db& db, const NormalizedFilter& f,
                                                               bool outside_devices) {
  using None = std::optional<std::vector<LogRecord>>;
  // Each condition names its events; they must all hold, so the fewest will do.
  std::optional<std::vector<std::int64_t>> best;
  const auto consider = [&](const Ids& ids) {
    if (ids && (!best || ids->size() < best->size())) best = *ids;
  };
  if (f.users.sent) {
    const std::string positions = json_of(numbers_in(f.users));
    Sql q;
    by_people(q, positions, positions);
    auto ids = ids_of(db, q);
    if (!ids) return std::unexpected(ids.error());
    consider(*ids);
  }
  if (f.user_from != 0 || f.user_to != 0) {
    const std::int64_t lo = f.user_from ? f.user_from : std::numeric_limits<std::int64_t>::min();
    const std::int64_t hi = f.user_to ? f.user_to : std::numeric_limits<std::int64_t>::max();
    Sql q;
    q << "SELECT e.id FROM access_events e WHERE e.user_no BETWEEN ";
    q.bind(lo) << " AND ";
    q.bind(hi) << " UNION ALL SELECT e.id FROM access_events e INDEXED BY " << kCardIndex
               << " WHERE e.card_tag IN (SELECT o.card_tag FROM users o WHERE o.user_no BETWEEN ";
    q.bind(lo) << " AND ";
    q.bind(hi) << " AND o.card_tag NOT IN (0,4294967295)) AND e.func_code IN (0,3) AND " << kUnownedCard
               << " UNION ALL SELECT e.id FROM "
                  "access_events e INDEXED BY "
               << kLiveIndex << " WHERE " << event_fields().live;
    auto ids = ids_of(db, q);
    if (!ids) return std::unexpected(ids.error());
    consider(*ids);
  }
  if (f.dept != 0 || f.depts.sent) {
    auto ids = department_ids(db, f.dept != 0 ? std::vector<db::Value>{f.dept} : numbers_in(f.depts));
    if (!ids) return std::unexpected(ids.error());
    consider(*ids);
  }
  if (!f.card.empty()) {
    auto cards = cards_matching(db, f.card);
    if (!cards) return std::unexpected(cards.error());
    if (*cards) {
      Sql q;
      by_cards(q, **cards, false);
      auto ids = ids_of(db, q);
      if (!ids) return std::unexpected(ids.error());
      consider(*ids);
    }
  }
  if (!f.keyword.empty()) {
    auto ids = keyword_ids(db, f.keyword);
    if (!ids) return std::unexpected(ids.error());
    consider(*ids);
  }
  if (!best) return None{};
  Sql extra;
  if (outside_devices && !f.keyword.empty()) {
    extra << " AND NOT ";
    keyword_condition(event_fields(), f.keyword, extra, KeywordPart::device);
  }
  auto records = records_by_id(db, 0, *best, &f, extra);
  if (!records) return std::unexpected(records.error());
  return std::move(*records);
}

db::Result<std::optional<std::vector<LogRecord>>> summary_events(db::Db& db, const NormalizedFilter& f) {
  using None = std::optional<std::vector<LogRecord>>;
  // The card machines and codes of the rows that meet the filter, and how many events each pair
  // has on every day: those are what the index of the card machine and code reads.
  Sql q;
  q << "SELECT s.source_device,s.func_code,(SELECT SUM(a.events) FROM " << kGroupsTable
    << " a WHERE a.source_device IS s.source_device AND a.func_code IS s.func_code) FROM (SELECT DISTINCT "
       "e.source_device,e.func_code FROM "
    << kGroupsTable << " e";
  summary_conditions(f, q);
  q << " AND e.events>0) s";
  auto rows = prepared(db, q);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<db::Value, db::Value>> pairs;
  std::int64_t reads = 0;
  for (;;) {
    auto r = rows->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    pairs.emplace_back(rows->value(0), rows->value(1));
    reads += rows->int64(2);
    if (reads > one_by_one_limit()) return None{};
  }
  std::vector<std::int64_t> ids;
  for (const auto& [device, code] : pairs) {
    Sql one;
    one << "SELECT e.id FROM access_events e INDEXED BY idx_events_device_func_id WHERE e.source_device IS ";
    one.bind(device) << " AND e.func_code IS ";
    one.bind(code);
    auto got = first_column(db, one, one_by_one_limit());
    if (!got) return std::unexpected(got.error());
    for (const db::Value& v : *got) ids.push_back(v.i);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Sql extra;
  if (!f.keyword.empty()) {
    extra << " AND ";
    keyword_condition(event_fields(), f.keyword, extra, KeywordPart::device);
  }
  auto records = records_by_id(db, 0, ids, &f, extra);
  if (!records) return std::unexpected(records.error());
  return std::move(*records);
}

namespace {

// The summary's part of the filter (the keyword in the card machine's and event's columns) with
// the dates, as conditions over the events.
void summary_part(const NormalizedFilter& f, Sql& q) {
  NormalizedFilter rest = f;
  rest.keyword.clear();
  where_clause(event_fields(), rest, q, false, " AND ");
  if (!f.keyword.empty()) {
    q << " AND ";
    keyword_condition(event_fields(), f.keyword, q, KeywordPart::device);
  }
}

struct SummaryWalk {
  db::Db& db;
  const Base& base;
  const NormalizedFilter& f;
  const std::vector<LogRecord>& named;
  const std::vector<LogRecord>& commands;
  std::map<std::string, std::int64_t> per_day;  // the summary's events of each day in the base
  const PeoplePart* people = nullptr;

  // The day's events the summary counts whose recorded time is at least `from` (and below `to`).
  db::Result<std::int64_t> counted_in(const LogDay& day, const db::Value& from, const db::Value* to) {
    const std::string& rec = event_fields().recorded;
    Sql q;
    q << "SELECT count(*) FROM access_events e INDEXED BY access_events_recorded WHERE " << rec << ">=";
    q.bind(from) << " AND " << rec << (to ? "<" : "<=");
    q.bind(to ? *to : day.last) << " AND COALESCE(substr(e.event_time,1,10),'')=";
    q.bind(day.day);
    if (people) {
      where_clause(event_fields(), dates_of(f), q, false, " AND ");
      q << people->counted.text;
      q.binds.insert(q.binds.end(), people->counted.binds.begin(), people->counted.binds.end());
    } else {
      summary_part(f, q);
    }
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    return *r ? st->int64(0) : 0;
  }

  // The filter's records recorded before `at` (every record when none).
  db::Result<std::int64_t> before(const std::optional<db::Value>& at) {
    if (!at) return 0;
    std::int64_t n = 0;
    for (const LogDay& d : base.days) {
      const auto it = per_day.find(d.day);
      if (it == per_day.end() || it->second <= 0) continue;
      if (compare_values(d.last, *at) < 0) {
        n += it->second;
      } else if (compare_values(d.first, *at) < 0) {
        // The day's stretch holds the time: its events on the nearer side are read.
        if (nearer_first(d, *at)) {
          auto part = counted_in(d, d.first, &*at);
          if (!part) return part;
          n += *part;
        } else {
          auto part = counted_in(d, *at, nullptr);
          if (!part) return part;
          n += it->second - *part;
        }
      }
    }
    const auto earlier = [&](const std::vector<LogRecord>& list) {
      return std::count_if(list.begin(), list.end(), [&](const LogRecord& r) { return compare_values(r.rec, *at) < 0; });
    };
    return n + earlier(named) + earlier(commands);
  }
};

}  // namespace

db::Result<std::vector<LogRecord>> summary_walk(db::Db& db, const Base& base, const NormalizedFilter& f,
                                                const std::vector<LogRecord>& named,
                                                const std::vector<LogRecord>& commands, std::int64_t total,
                                                std::int64_t limit, std::int64_t offset, bool descending,
                                                const PeoplePart* people) {
  std::vector<LogRecord> out;
  // A descending window is the ascending one at the mirrored place, turned round.
  std::int64_t from = offset, count = limit;
  if (descending) {
    from = total - offset - limit;
    if (from < 0) {
      count += from;
      from = 0;
    }
  }
  if (count <= 0 || from >= total) return out;
  std::map<std::string, std::int64_t> days;
  if (people) {
    days = people->per_day;
  } else {
    auto per_day = summary_days(db, base, f);
    if (!per_day) return std::unexpected(per_day.error());
    days = std::move(*per_day);
  }
  SummaryWalk walk{db, base, f, named, commands, std::move(days), people};
  // The days' starts in the log's order; the last one with no more records before it than the
  // window's place is where the walk starts.
  std::vector<db::Value> starts;
  for (const LogDay& d : base.days)
    if (d.events > 0) starts.push_back(d.first);
  std::sort(starts.begin(), starts.end(), [](const db::Value& a, const db::Value& b) { return compare_values(a, b) < 0; });
  std::optional<db::Value> at;
  std::int64_t passed = 0;
  std::size_t lo = 0, hi = starts.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    auto n = walk.before(starts[mid]);
    if (!n) return std::unexpected(n.error());
    if (*n <= from) {
      at = starts[mid];
      passed = *n;
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const Fields* sources[] = {&event_fields(), &command_fields()};
  Sql q;
  for (int i = 0; i < (people && people->events_only ? 1 : 2); ++i) {
    const Fields& x = *sources[i];
    q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded
      << " AS rec FROM " << x.from_table;
    if (x.has_event_time) q << " INDEXED BY access_events_recorded";
    q << " WHERE 1";
    if (at) {
      q << " AND " << x.recorded << ">=";
      q.bind(*at);
    }
    where_clause(x, f, q, false, " AND ");
    if (people && x.has_event_time) {
      q << people->extra;
      q.binds.insert(q.binds.end(), people->extra_binds.begin(), people->extra_binds.end());
    }
  }
  q << " ORDER BY 3,1,2 LIMIT ";
  q.bind(count) << " OFFSET ";
  q.bind(from - passed);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    LogRecord rec;
    rec.src = static_cast<int>(st->int64(0));
    rec.id = st->int64(1);
    rec.rec = st->value(2);
    out.push_back(std::move(rec));
  }
  if (descending) std::reverse(out.begin(), out.end());
  return out;
}

namespace {

// The records that name one of the positions' own people: a record of another kind than a refusal
// or the exit button, under a position that names somebody.
void own_records(Sql& q, const std::string& positions) {
  q << "(e.user_no IN (SELECT value FROM json_each(";
  q.bind(positions) << ")) AND COALESCE(e.func_code,-1) NOT IN (0,3,16) AND COALESCE(e.user_no,0) NOT IN (0,65535))";
}

// Adds `events` of a day to the day's count in the base.
void add_day(std::map<std::string, std::int64_t>& out, const std::map<std::string, const LogDay*>& days,
             const std::string& day, std::int64_t events, std::int64_t untimed, int sign) {
  const auto it = days.find(day);
  out[day] += sign * in_base(it == days.end() ? nullptr : it->second, events, untimed);
}

}  // namespace

// The card machines and codes of the summary rows that meet the filter (as summary_count), when
// every summary row of each pair does; none otherwise.
// The positions' own records of each day (`own`, along the index on the position), less those of
// the card machines and codes in `pairs` (which the summary counts already): the ids of both,
// read off their indexes alone, met in memory, where a test of each record against a list of
// the card machines' ids would build that list first.
db::Status own_days_besides_pairs(db::Db& db, const Sql& own, const std::vector<std::pair<db::Value, db::Value>>& pairs,
                                  const std::map<std::string, const LogDay*>& days,
                                  std::map<std::string, std::int64_t>& per_day) {
  struct Own {
    std::int64_t id;
    int day;
    bool untimed;
  };
  std::vector<Own> mine;
  std::vector<std::string> day_names;
  std::map<std::string, int> day_at;
  Sql q;
  q << "SELECT e.id,COALESCE(substr(e.event_time,1,10),''),e.event_time IS NULL FROM access_events e INDEXED BY "
       "idx_events_user_func_time WHERE "
    << own.text;
  q.binds = own.binds;
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const auto [it, added] = day_at.emplace(st->text(1), static_cast<int>(day_names.size()));
    if (added) day_names.push_back(it->first);
    mine.push_back({st->int64(0), it->second, st->int64(2) != 0});
  }
  std::sort(mine.begin(), mine.end(), [](const Own& a, const Own& b) { return a.id < b.id; });
  std::vector<char> counted(mine.size(), 0);
  for (const auto& [device, code] : pairs) {
    Sql d;
    d << "SELECT d.id FROM access_events d INDEXED BY idx_events_device_func_id WHERE d.source_device IS ";
    d.bind(device) << " AND d.func_code IS ";
    d.bind(code);
    auto ds = prepared(db, d);
    if (!ds) return std::unexpected(ds.error());
    for (;;) {
      auto r = ds->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      const std::int64_t id = ds->int64(0);
      const auto at = std::lower_bound(mine.begin(), mine.end(), id, [](const Own& o, std::int64_t v) { return o.id < v; });
      if (at != mine.end() && at->id == id) counted[static_cast<std::size_t>(at - mine.begin())] = 1;
    }
  }
  std::vector<std::array<std::int64_t, 4>> sums(day_names.size(), {0, 0, 0, 0});
  for (std::size_t i = 0; i < mine.size(); ++i) {
    auto& d = sums[static_cast<std::size_t>(mine[i].day)];
    d[0] += 1;
    d[1] += mine[i].untimed;
    d[2] += counted[i];
    d[3] += counted[i] && mine[i].untimed;
  }
  for (std::size_t i = 0; i < day_names.size(); ++i) {
    add_day(per_day, days, day_names[i], sums[i][0], sums[i][1], 1);
    add_day(per_day, days, day_names[i], sums[i][2], sums[i][3], -1);
  }
  return {};
}

db::Result<std::optional<std::vector<std::pair<db::Value, db::Value>>>> exact_pairs(db::Db& db, const NormalizedFilter& f) {
  using Pairs = std::vector<std::pair<db::Value, db::Value>>;
  Sql q;
  q << "SELECT e.source_device,e.func_code,SUM(e.events),(SELECT SUM(a.events) FROM " << kGroupsTable
    << " a WHERE a.source_device IS e.source_device AND a.func_code IS e.func_code) FROM " << kGroupsTable << " e";
  summary_conditions(f, q);
  q << " AND e.events>0 GROUP BY e.source_device,e.func_code";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  Pairs out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<Pairs>(std::move(out));
    if (st->int64(2) != st->int64(3)) return std::optional<Pairs>();
    out.emplace_back(st->value(0), st->value(1));
  }
}

db::Result<std::optional<PeoplePart>> people_part(db::Db& db, const Base& base, const NormalizedFilter& f) {
  using None = std::optional<PeoplePart>;
  NormalizedFilter rest = f;
  rest.keyword.clear();
  rest.dept = 0;
  rest.depts = {};
  const bool keyword = !f.keyword.empty();
  if (!dates_only(rest) || keyword == (f.dept != 0 || f.depts.sent)) return None{};
  const Fields& x = event_fields();
  // Each position of the people dictionary, and whether all or only some of its entries meet the
  // person condition.
  Sql match;
  if (keyword) {
    const std::string pattern = db::like_contains_pattern(f.keyword);
    match << "(0";
    for (const std::string& column : x.person_raw) {
      match << " OR " << column << " LIKE ";
      match.bind(pattern) << db::kLikeEscape;
    }
    match << ')';
  } else if (f.dept != 0) {
    match << "(COALESCE(e.dept_id_snapshot,0)=";
    match.bind(f.dept) << ')';
  } else {
    match << "(instr(','||";
    match.bind(plain_list_text(f.depts)) << "||',',','||COALESCE(e.dept_id_snapshot,0)||',')>0)";
  }
  Sql people;
  people << "SELECT user_no,MIN(m) FROM (SELECT e.user_no AS user_no," << match.text << " AS m FROM " << kPeopleTable
         << " e) GROUP BY user_no HAVING MAX(m)=1";
  people.binds = match.binds;
  auto st = prepared(db, people);
  if (!st) return std::unexpected(st.error());
  std::vector<db::Value> whole, some;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const db::Value v = st->value(0);
    if (v.is_null() || (v.type == db::Value::Type::Integer && (v.i == 0 || v.i == 65535))) continue;
    if (v.type == db::Value::Type::Integer && v.i > 0 && st->int64(1) == 1)
      whole.push_back(v);
    else
      some.push_back(v);
  }
  PeoplePart out;
  out.positions = json_of(whole);
  // The records read one by one: those of the positions only some of whose entries meet the
  // condition, those whose person follows the people register, and the keyword's cards.
  Sql ids;
  ids << "SELECT e.id FROM access_events e WHERE e.user_no IN (SELECT value FROM json_each(";
  ids.bind(json_of(some)) << ")) UNION ALL SELECT e.id FROM access_events e INDEXED BY " << kLiveIndex << " WHERE "
                          << x.live;
  if (keyword) {
    auto cards = cards_matching(db, f.keyword);
    if (!cards) return std::unexpected(cards.error());
    if (!*cards) return None{};
    const std::string pattern = db::like_contains_pattern(f.keyword);
    Sql owners;
    owners << "SELECT o.card_tag FROM users o WHERE o.name LIKE ";
    owners.bind(pattern) << db::kLikeEscape << " AND o.card_tag IS NOT NULL AND o.card_tag NOT IN (0,4294967295)";
    auto owned = first_column(db, owners, one_by_one_limit());
    if (!owned) return std::unexpected(owned.error());
    if (std::ssize(*owned) > one_by_one_limit()) return None{};
    ids << " UNION ALL ";
    by_cards(ids, **cards, false);
    ids << " UNION ALL ";
    by_cards(ids, *owned, true);
  }
  auto found = ids_of(db, ids);
  if (!found) return std::unexpected(found.error());
  if (!*found) return None{};
  Sql own;
  own_records(own, out.positions);
  Sql device;
  if (keyword) keyword_condition(x, f.keyword, device, KeywordPart::device);
  Sql besides;
  besides << " AND NOT " << own.text;
  besides.binds = own.binds;
  if (keyword) {
    besides << " AND NOT " << device.text;
    besides.binds.insert(besides.binds.end(), device.binds.begin(), device.binds.end());
  }
  auto others = records_by_id(db, 0, **found, &f, besides);
  if (!others) return std::unexpected(others.error());
  out.others = std::move(*others);
  // Each day's events: the summary's, the positions' own, less those both count.
  std::map<std::string, const LogDay*> days;
  for (const LogDay& d : base.days) days.emplace(d.day, &d);
  if (keyword) {
    auto summary = summary_days(db, base, f);
    if (!summary) return std::unexpected(summary.error());
    out.per_day = std::move(*summary);
  }
  // The positions' own records of each day, less those the summary counts already, in one pass
  // along the index on the position.
  Sql both;
  const bool devices_meet = std::any_of(out.per_day.begin(), out.per_day.end(), [](const auto& d) { return d.second != 0; });
  if (!keyword || !devices_meet) {
    both << '0';
  } else {
    auto pairs = exact_pairs(db, f);
    if (!pairs) return std::unexpected(pairs.error());
    if (*pairs) {
      // Every event of these card machines and codes meets the keyword's card machine and event
      // part, so the indexes alone tell which of the positions' records are among them.
      if (auto s = own_days_besides_pairs(db, own, **pairs, days, out.per_day); !s) return std::unexpected(s.error());
      both.text.clear();
    } else {
      both = device;
    }
  }
  if (!both.text.empty()) {
    Sql mine;
    mine << "SELECT COALESCE(substr(e.event_time,1,10),''),count(*),count(*)-count(e.event_time),SUM(" << both.text
         << "),SUM(" << both.text << " AND e.event_time IS NULL) FROM access_events e INDEXED BY idx_events_user_func_time WHERE "
         << own.text << " GROUP BY 1";
    mine.binds = both.binds;
    mine.binds.insert(mine.binds.end(), both.binds.begin(), both.binds.end());
    mine.binds.insert(mine.binds.end(), own.binds.begin(), own.binds.end());
    auto st = prepared(db, mine);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      const std::string d = st->text(0);
      add_day(out.per_day, days, d, st->int64(1), st->int64(2), 1);
      add_day(out.per_day, days, d, st->int64(3), st->int64(4), -1);
    }
  }
  out.counted << " AND (" << own.text;
  out.counted.binds = own.binds;
  if (keyword) {
    out.counted << " OR " << device.text;
    out.counted.binds.insert(out.counted.binds.end(), device.binds.begin(), device.binds.end());
  }
  out.counted << ')';
  return out;
}

db::Result<std::optional<PeoplePart>> keyless_part(db::Db& db, const Base& base, const NormalizedFilter& f) {
  using None = std::optional<PeoplePart>;
  if (!summary_keeps(f) || !f.keyword.empty()) return None{};
  // A record names its person (and so has a name and a position to sort by) only off a refusal
  // and the exit button, or where its person follows the people register.
  Sql q;
  q << "SELECT EXISTS(SELECT 1 FROM " << kGroupsTable << " e";
  summary_conditions(f, q);
  q << " AND e.events>0 AND COALESCE(e.func_code,-1) NOT IN (0,3,16))";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  if (!*r || st->int64(0) != 0) return None{};
  const std::string kept = " AND NOT " + event_fields().live;
  auto days = summary_days(db, base, f, kept);
  if (!days) return std::unexpected(days.error());
  PeoplePart out;
  out.per_day = std::move(*days);
  summary_part(without_dates(f), out.counted);
  out.counted << kept;
  out.extra = kept;
  out.events_only = true;
  return out;
}

db::Result<std::vector<DoorPart>> door_parts(db::Db& db, const Base& base, const NormalizedFilter& f) {
  const Fields& x = event_fields();
  std::map<std::string, const LogDay*> days;
  for (const LogDay& d : base.days) days.emplace(d.day, &d);
  Sql q;
  q << "SELECT " << x.door_text << ",e.day,SUM(e.events),SUM(e.untimed) FROM " << kGroupsTable << " e";
  summary_conditions(f, q);
  q << " AND e.events>0 GROUP BY 1,2";
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::vector<DoorPart> out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const db::Value door = st->value(0);
    auto it = std::find_if(out.begin(), out.end(), [&](const DoorPart& d) { return compare_values(d.door, door, true) == 0; });
    if (it == out.end()) {
      out.push_back({door, 0, {}});
      it = out.end() - 1;
    }
    const auto day = days.find(st->text(1));
    const std::int64_t n = in_base(day == days.end() ? nullptr : day->second, st->int64(2), st->int64(3));
    it->part.per_day[st->text(1)] += n;
    it->events += n;
  }
  for (DoorPart& d : out) {
    Sql door;
    door << " AND " << x.door_text << "=";
    door.bind(d.door) << " COLLATE NOCASE";
    summary_part(without_dates(f), d.part.counted);
    d.part.counted << door.text;
    d.part.counted.binds.insert(d.part.counted.binds.end(), door.binds.begin(), door.binds.end());
    d.part.extra = door.text;
    d.part.extra_binds = door.binds;
    if (!f.keyword.empty()) {
      // The walk meets only what the summary counts: the keyword's card machine and event part.
      Sql device;
      device << " AND ";
      keyword_condition(x, f.keyword, device, KeywordPart::device);
      d.part.extra += device.text;
      d.part.extra_binds.insert(d.part.extra_binds.end(), device.binds.begin(), device.binds.end());
    }
    d.part.events_only = true;
  }
  return out;
}

db::Result<std::vector<LogRecord>> matching_commands(db::Db& db, const NormalizedFilter& f) {
  const Fields& c = command_fields();
  Sql q;
  q << "SELECT " << record_columns(c) << " FROM " << c.from_table;
  where_clause(c, f, q);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::vector<LogRecord> out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    out.push_back(record_of(*st, 1));
  }
}

}  // namespace access_log
