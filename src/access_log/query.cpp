#include "access_log/query.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "access/door_commands.h"
#include "db/like_pattern.h"
#include "protocol/events.h"
#include "base/strings.h"

namespace access_log {
namespace {

constexpr std::string_view kOriginCard = "card";
constexpr std::string_view kOriginSystem = "system";
constexpr std::string_view kReadCardText = "讀卡";
constexpr std::string_view kDenyText = "拒絕";
constexpr std::array<std::string_view, 4> kKinds = {"pass", "remote", "device", "system"};
constexpr std::string_view kPassCodes = "0,1,2,3,4,5,6,7,8,10,11,16,23,28,39,40,56,59";
// Ids per statement of the second fetch phase, well below SQLite's bound-variable limit.
constexpr std::size_t kFetchChunk = 500;

// A text constant of ours as an SQL literal.
std::string lit(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The AccessLogRow columns of one source as SQL expressions over its alias.
struct Fields {
  std::string recorded, src, id, time, node, user_no, card, name, alias, emp_id, dept, title, dept_id, event,
      source_device, device_name, source_known, func_code, card_owner, origin, area, direction, door_name, reason, kind,
      orphan, from_table;
  // Extra conditions that use an index; each is implied by the exact one it accompanies.
  bool has_event_time = false;
  std::string raw_source_device;
  // The card of an invalid swipe (whose person the record leaves blank), NULL on other records;
  // empty for a source without cards.
  std::string refused_card;
  // Whether the person is known, and the person columns before they are blanked for an unknown
  // one; both empty for a source without people.
  std::string known;
  std::vector<std::string> person_raw;
};

std::string card_owner_sql(std::string_view a) {
  return fmt::format(
      "(CASE WHEN {0}.card_tag IS NOT NULL AND {0}.card_tag NOT IN (0,4294967295) THEN "
      "COALESCE((SELECT MIN(o.user_no) FROM users o WHERE o.card_tag={0}.card_tag),0) ELSE 0 END)",
      a);
}

const Fields& event_fields() {
  static const Fields f = [] {
    Fields x;
    const std::string person = event_person_sql("e");
    const std::string known = fmt::format(
        "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>{} THEN 0 WHEN e.func_code=16 THEN 0 "
        "WHEN {} IN (0,65535) THEN 0 ELSE 1 END)",
        lit(kNoDoorReason), person);
    auto if_known = [&](std::string_view value, std::string_view otherwise) {
      return fmt::format("(CASE WHEN {}=1 THEN {} ELSE {} END)", known, value, otherwise);
    };
    const std::string code = "COALESCE(e.func_code,-1)";
    x.from_table = "access_events e";
    // The same expression as the index on access_events, so the newest and oldest pages come off it.
    x.recorded = "COALESCE(e.created_at,e.event_time,'')";
    x.src = "0";
    x.id = "e.id";
    x.time = "COALESCE(e.event_time,'')";
    x.node = "COALESCE(e.node,0)";
    x.user_no = if_known(person, "0");
    x.card = fmt::format("(CASE WHEN e.card_tag IS NULL OR e.card_tag IN (0,4294967295) THEN {0} ELSE COALESCE(e.card_display,{0}) END)",
                         lit(kNoCardText));
    x.name = if_known("COALESCE(e.name_snapshot,'')", "''");
    x.alias = if_known("COALESCE(e.alias_snapshot,'')", "''");
    x.emp_id = if_known("COALESCE(e.emp_id_snapshot,'')", "''");
    x.dept = if_known("COALESCE(e.dept_name_snapshot,'')", "''");
    x.title = if_known("COALESCE(e.title_snapshot,'')", "''");
    x.dept_id = if_known("COALESCE(e.dept_id_snapshot,0)", "0");
    x.event = fmt::format(
        "(CASE WHEN e.deny_reason_snapshot={} THEN {} WHEN COALESCE(e.event_name,'')<>'' THEN e.event_name "
        "WHEN e.func_code=56 THEN {} WHEN e.func_code=59 THEN {} ELSE {} END)",
        lit(kNoDoorReason), lit(kNoDoorEventText), lit(kReadCardText), lit(kDenyText), lit(protocol::event_name(-1)));
    x.source_device = "COALESCE(e.source_device,'')";
    x.device_name = fmt::format(
        "(CASE WHEN COALESCE(e.device_name_snapshot,'')<>'' THEN e.device_name_snapshot ELSE {}||COALESCE(e.node,0) END)",
        lit(access_rights::kDeletedDevicePrefix));
    x.source_known = "(e.source_device IS NOT NULL)";
    x.func_code = code;
    x.card_owner = card_owner_sql("e");
    x.origin = lit(kOriginCard);
    x.area = "COALESCE(e.area_snapshot,'')";
    x.direction = "COALESCE(e.device_direction_snapshot,'')";
    x.door_name = "COALESCE(e.door_name_snapshot,'')";
    x.reason = "COALESCE(e.deny_reason_snapshot,'')";
    x.kind = fmt::format(
        "(CASE WHEN {0} IN (12,13) THEN 'remote' WHEN {0} IN ({1}) THEN 'pass' WHEN {0} IN (33,34) OR {0}<0 THEN 'system' "
        "ELSE 'device' END)",
        code, kPassCodes);
    x.orphan = "(e.user_no>0 AND NOT EXISTS(SELECT 1 FROM users x WHERE x.user_no=e.user_no))";
    x.has_event_time = true;
    x.raw_source_device = "e.source_device";
    x.known = known;
    x.person_raw = {"COALESCE(e.name_snapshot,'')", "COALESCE(e.alias_snapshot,'')", "COALESCE(e.emp_id_snapshot,'')",
                    "COALESCE(e.dept_name_snapshot,'')", "COALESCE(e.title_snapshot,'')"};
    x.refused_card = fmt::format(
        "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>{} AND e.card_tag NOT IN (0,4294967295) "
        "THEN e.card_tag END)",
        lit(kNoDoorReason));
    return x;
  }();
  return f;
}

// The text of a door command's event: the shared wording with the door spliced in.
std::string command_event_sql() {
  constexpr std::string_view kMark = "\x01";
  auto split = [&](std::string_view state) {
    const std::string t = access_rights::door_command_state_text(kMark, state);
    const auto at = t.find(kMark);
    return std::pair{t.substr(0, at), t.substr(at + kMark.size())};
  };
  const auto [prefix, confirmed] = split("confirmed");
  const std::string unconfirmed = split("sent_unconfirmed").second, failed = split("failed").second,
                    other = split("").second;
  return fmt::format(
      "({}||d.door||CASE d.state WHEN 'confirmed' THEN {} WHEN 'sent_unconfirmed' THEN {} WHEN 'failed' THEN {} ELSE {} END)",
      lit(prefix), lit(confirmed), lit(unconfirmed), lit(failed), lit(other));
}

const Fields& command_fields() {
  static const Fields f = [] {
    Fields x;
    x.from_table = "door_commands d";
    x.recorded = "COALESCE(d.created_at,'')";
    x.src = "1";
    x.id = "d.id";
    x.time = "COALESCE(d.created_at,'')";
    x.node = "COALESCE(d.device_node_snapshot,d.node,0)";
    x.user_no = "0";
    x.card = lit(kNoCardText);
    x.name = x.alias = x.emp_id = x.dept = x.title = "''";
    x.dept_id = "0";
    x.event = command_event_sql();
    x.source_device = "COALESCE(d.device_key,'')";
    x.device_name = fmt::format(
        "(CASE WHEN COALESCE(d.device_name_snapshot,'')<>'' THEN d.device_name_snapshot ELSE {}||COALESCE(d.node,0) END)",
        lit(access_rights::kDeletedDevicePrefix));
    x.source_known = "1";
    x.func_code = "-1";
    x.card_owner = "0";
    x.origin = lit(kOriginSystem);
    x.area = "COALESCE(d.area_snapshot,'')";
    x.direction = "COALESCE(d.direction_snapshot,'')";
    x.door_name = "COALESCE(d.door_name_snapshot,'')";
    x.reason = "''";
    x.kind = "'remote'";
    x.orphan = "0";
    x.raw_source_device = "d.device_key";
    return x;
  }();
  return f;
}

// SQL text with its bound values in placeholder order.
struct Sql {
  std::string text;
  std::vector<db::Value> binds;
  Sql& operator<<(std::string_view s) {
    text += s;
    return *this;
  }
  Sql& operator<<(char c) {
    text += c;
    return *this;
  }
  Sql& bind(db::Value v) {
    text += '?';
    binds.push_back(std::move(v));
    return *this;
  }
};

bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when the raw `to` bound accompanies the exact one: it also leaves out events without a time.
bool raw_to_bound(const NormalizedFilter& f) { return f.to.size() <= 10 && ascii_only(f.to); }

// " OR <the record is an invalid swipe of a card whose owner meets the condition>", the condition
// written by `owner` over the users alias `o`; nothing for a source without cards. The record
// leaves such a swipe's person blank, yet it is that person's refusal, so a search for them finds it.
template <class Owner>
void or_refused_card_owner(const Fields& x, Sql& q, Owner owner) {
  if (x.refused_card.empty()) return;
  q << " OR " << x.refused_card << " IN (SELECT o.card_tag FROM users o WHERE ";
  owner();
  q << " AND NOT EXISTS(SELECT 1 FROM users m WHERE m.card_tag=o.card_tag AND m.user_no<o.user_no))";
}

// " WHERE …" of one source; nothing when no condition is set. `time_index` false keeps the raw
// time bounds off the time index, so the scan follows the log's own order instead.
void where_clause(const Fields& x, const NormalizedFilter& f, Sql& q, bool time_index = true) {
  const char* raw_time = time_index ? "e.event_time" : "+e.event_time";
  bool first = true;
  auto cond = [&]() -> Sql& {
    q << (first ? " WHERE " : " AND ");
    first = false;
    return q;
  };
  if (!f.from.empty()) {
    // The date cut compares the first ten characters; the raw bound beside it only narrows the scan.
    if (x.has_event_time) {
      cond() << raw_time << ">=";
      q.bind(f.from);
    }
    cond() << "substr(" << x.time << ",1,10)>=";
    q.bind(f.from);
  }
  if (!f.to.empty()) {
    if (x.has_event_time && raw_to_bound(f)) {
      // Every time whose first ten characters are at most `to` sorts below `to` + 0xFF.
      cond() << raw_time << "<";
      q.bind(f.to + "\xff");
    }
    cond() << "substr(" << x.time << ",1,10)<=";
    q.bind(f.to);
  }
  if (!f.device.empty()) {
    cond() << x.raw_source_device << '=';
    q.bind(f.device);
  }
  if (!f.devices.empty()) {
    cond() << "instr(','||";
    q.bind(f.devices) << "||',',','||" << x.source_device << "||',')>0";
  }
  if (!f.keyword.empty()) {
    // The pattern never matches the empty text a blanked column holds, so a person column matches
    // when its stored text does and the person is known, which is asked only then.
    const std::string pattern = db::like_contains_pattern(f.keyword);
    cond() << '(';
    if (!x.known.empty()) {
      q << '(';
      for (std::size_t i = 0; i < x.person_raw.size(); ++i) {
        q << (i ? " OR " : "") << x.person_raw[i] << " LIKE ";
        q.bind(pattern) << db::kLikeEscape;
      }
      q << ") AND " << x.known << "=1 OR ";
    }
    const std::string* cols[] = {&x.card, nullptr, &x.event, &x.door_name, &x.area, &x.device_name, &x.source_device};
    bool first_col = true;
    for (const std::string* c : cols) {
      q << (first_col ? "" : " OR ");
      first_col = false;
      if (c)
        q << *c << " LIKE ";
      else
        q << "replace(" << x.card << ",':','') LIKE ";
      q.bind(pattern) << db::kLikeEscape;
    }
    or_refused_card_owner(x, q, [&] { q << "o.name LIKE "; q.bind(pattern) << db::kLikeEscape; });
    q << ')';
  }
  if (f.origin != "all") {
    cond() << x.origin << '=';
    q.bind(f.origin);
  }
  if (f.user_no != 0) {
    cond() << x.user_no << '=';
    q.bind(f.user_no);
  }
  if (!f.area.empty()) {
    cond() << x.area << '=';
    q.bind(f.area);
  }
  if (f.result == "allow")
    cond() << "instr(" << x.event << ',' << lit(kAllowPrefix) << ")=1";
  else if (f.result == "deny")
    cond() << "instr(" << x.event << ',' << lit(kDenyPrefix) << ")=1";
  else if (f.result != "all")
    cond() << '0';
  if (f.dept != 0) {
    cond() << x.dept_id << '=';
    q.bind(f.dept);
  }
  if (!f.direction.empty()) {
    cond() << x.direction << '=';
    q.bind(f.direction);
  }
  if (!f.exclude.empty()) {
    cond() << x.kind << " NOT IN (";
    for (std::size_t i = 0; i < f.exclude.size(); ++i) {
      if (i) q << ',';
      q.bind(f.exclude[i]);
    }
    q << ')';
  }
  if (!f.card.empty()) {
    const std::string pattern = db::like_contains_pattern(f.card);
    cond() << '(' << x.card << " LIKE ";
    q.bind(pattern) << db::kLikeEscape << " OR replace(" << x.card << ",':','') LIKE ";
    q.bind(pattern) << db::kLikeEscape << ')';
  }
  if (!f.users.empty()) {
    cond() << "(instr(','||";
    q.bind(f.users) << "||',',','||" << x.user_no << "||',')>0";
    or_refused_card_owner(x, q, [&] { q << "instr(','||"; q.bind(f.users) << "||',',','||o.user_no||',')>0"; });
    q << ')';
  }
  if (f.user_from != 0) {
    cond() << x.user_no << ">=";
    q.bind(f.user_from) << " AND " << x.user_no << "<>0";
  }
  if (f.user_to != 0) {
    cond() << x.user_no << "<=";
    q.bind(f.user_to) << " AND " << x.user_no << "<>0";
  }
  if (!f.depts.empty()) {
    cond() << x.user_no << ">0 AND instr(','||";
    q.bind(f.depts) << "||',',','||" << x.dept_id << "||',')>0";
  }
}

db::Result<db::Stmt> prepared(db::Db& db, const Sql& q) {
  auto st = db.prepare(q.text);
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < q.binds.size(); ++i)
    if (auto b = st->bind(static_cast<int>(i + 1), q.binds[i]); !b) return std::unexpected(b.error());
  return st;
}

// True when nothing but the dates (and the card side of the origin) narrows the events, so the
// day table answers for them.
bool dates_only(const NormalizedFilter& f) {
  return f.device.empty() && f.devices.empty() && f.keyword.empty() && (f.origin == "all" || f.origin == kOriginCard) &&
         f.user_no == 0 && f.area.empty() && f.result == "all" && f.dept == 0 && f.direction.empty() &&
         f.exclude.empty() && f.card.empty() && f.users.empty() && f.user_from == 0 && f.user_to == 0 &&
         f.depts.empty();
}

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

bool has_dates(const NormalizedFilter& f) { return !f.from.empty() || !f.to.empty(); }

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
bool seq_before(const Timed& a, const Timed& b) {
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
    return desc ? seq_before(b, a) : seq_before(a, b);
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
  std::sort(passed.begin(), passed.end(), seq_before);
  std::vector<Key> keys;
  keys.reserve(window.size());
  for (const Timed& w : window) {
    std::int64_t seq = 0;
    if (desc) {
      const auto after = passed.end() - std::upper_bound(passed.begin(), passed.end(), w, seq_before);
      seq = total - after;
    } else {
      seq = 1 + (std::lower_bound(passed.begin(), passed.end(), w, seq_before) - passed.begin());
    }
    keys.push_back({w.src, w.id, seq});
  }
  return keys;
}

// Phase one: which records fill the window, and their numbers.
db::Result<std::vector<Key>> window_keys(db::Db& db, const NormalizedFilter& f, std::int64_t limit, std::int64_t offset,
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
      out.emplace(row.id, std::move(row));
    }
  }
  return {};
}

std::string trimmed(std::string_view s) { return std::string(base::trim_space(s)); }

std::string keep_chars(std::string_view s, bool (*keep)(char)) {
  std::string out;
  for (char c : s)
    if (keep(c)) out += c;
  return out;
}

}  // namespace

std::string event_person_sql(std::string_view a) {
  return fmt::format("(CASE WHEN {0}.func_code IN (0,3) THEN {1} ELSE COALESCE({0}.user_no,0) END)", a,
                     card_owner_sql(a));
}

std::string event_record_user_no_sql() { return event_fields().user_no; }

NormalizedFilter normalize_filter(const AccessLogFilter& in) {
  NormalizedFilter f;
  f.from = trimmed(in.from);
  f.to = trimmed(in.to);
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
  auto digit_or_comma = [](char c) { return (c >= '0' && c <= '9') || c == ','; };
  f.users = keep_chars(in.users, digit_or_comma);
  f.user_from = in.user_from >= 1 ? in.user_from : 0;
  f.user_to = in.user_to >= 1 ? in.user_to : 0;
  f.depts = keep_chars(in.depts, digit_or_comma);
  f.descending = in.sort == "desc";
  f.order = in.order;
  return f;
}

db::Result<std::int64_t> count_rows(db::Db& db, const NormalizedFilter& f) {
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

db::Result<std::vector<AccessLogRow>> fetch_rows(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                                                 std::int64_t offset, std::int64_t total) {
  auto keys = window_keys(db, f, limit, offset, total);
  if (!keys) return std::unexpected(keys.error());
  std::vector<std::int64_t> ids[2];
  for (const Key& k : *keys) ids[k.src].push_back(k.id);
  std::map<std::int64_t, AccessLogRow> found[2];
  if (auto s = fill_rows(db, event_fields(), ids[0], found[0]); !s) return std::unexpected(s.error());
  if (auto s = fill_rows(db, command_fields(), ids[1], found[1]); !s) return std::unexpected(s.error());
  std::vector<AccessLogRow> rows;
  rows.reserve(keys->size());
  for (const Key& k : *keys) {
    auto it = found[k.src].find(k.id);
    // A record deleted between the two phases is left out rather than shown empty.
    if (it == found[k.src].end()) continue;
    it->second.seq = k.seq;
    rows.push_back(std::move(it->second));
  }
  return rows;
}

db::Result<std::int64_t> count_access_log(db::Db& db, const AccessLogFilter& filter) {
  return count_rows(db, normalize_filter(filter));
}

db::Result<std::vector<AccessLogRow>> fetch_access_log_rows(db::Db& db, const AccessLogFilter& filter,
                                                            std::int64_t limit, std::int64_t offset) {
  const NormalizedFilter f = normalize_filter(filter);
  auto total = count_rows(db, f);
  if (!total) return std::unexpected(total.error());
  return fetch_rows(db, f, limit, offset, *total);
}

}  // namespace access_log
