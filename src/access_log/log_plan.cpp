/*
 * Turns a filter into a plan that can be answered mostly from the groups and holders tables
 * instead of the events themselves. make_plan first reads the groups, numbering a kind for each
 * pair of shown person and keyword match, then asks the holders table which holders each kind
 * admits, and last reads door commands and some events one by one. Group positions are recorded
 * only once the list has been pruned and sorted. The small functions at the top split the filter
 * between those steps; the public ones split and rejoin recorded times and read a holder's sort
 * value out of a finished plan.
 */
#include "access_log/log_plan.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "access_log/log_tables.h"
#include "base/json.h"

namespace access_log {
namespace {

// The whole list travels as one JSON text, so event_ids_of needs a single bound parameter however
// many ids there are.
std::string json_of(const std::vector<std::int64_t>& ids) {
  base::json::Array a;
  for (std::int64_t id : ids) a.emplace_back(id);
  return base::json::dump(a);
}

// How a group's events show their person, as event_fields() decides it.
constexpr std::string_view kShownSql =
    "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')='no_door' THEN 3 "
    "WHEN e.func_code IN (0,3) THEN 1 WHEN e.func_code=16 THEN 2 ELSE 0 END)";
// A missing position counts as 0, and 0 and 65535 are nobody: NULL gives 0, 12 gives 1.
// names_somebody applies the same two numbers to values already read, so they must change
// together.
constexpr std::string_view kNamedSql = "(CASE WHEN COALESCE(e.user_no,0) IN (0,65535) THEN 0 ELSE 1 END)";

// The person columns of a holder as the records of a group of that kind show them: the filter's
// person, card and keyword conditions read a holder through these as they read its events.
const Fields& holder_fields(Shown shown) {
  // Built once, on the first call. The place in the array is the numeric value of Shown, which is
  // also the digit kShownSql yields, so the enum's order, that CASE and the size 4 have to stay in
  // step.
  static const std::array<Fields, 4> fields = [] {
    std::array<Fields, 4> out;
    for (int i = 0; i < 4; ++i) {
      Fields& x = out[static_cast<std::size_t>(i)];
      const auto kind = static_cast<Shown>(i);
      // The position shown: the stored one, or the card's owner now.
      const std::string person = kind == Shown::live ? event_fields().card_owner : "COALESCE(e.user_no,0)";
      const std::string known = fmt::format("(CASE WHEN {} IN (0,65535) THEN 0 ELSE 1 END)", person);
      const bool shows = kind == Shown::stored || kind == Shown::live;
      // Refusals and the button show nobody, so position, department and the known flag become the
      // constant 0 and the holder's stored person can't meet a condition by accident.
      x.known = shows ? known : "0";
      x.user_no = shows ? fmt::format("(CASE WHEN {}=1 THEN {} ELSE 0 END)", known, person) : "0";
      x.dept_id = shows ? fmt::format("(CASE WHEN {}=1 THEN COALESCE(e.dept_id_snapshot,0) ELSE 0 END)", known) : "0";
      x.person_raw = event_fields().person_raw;
      x.card = event_fields().card;
      // The CASE has no ELSE: card numbers 0 and 4294967295 come out as NULL rather than as a
      // card.
      if (kind == Shown::refusal) x.refused_card = "(CASE WHEN e.card_tag NOT IN (0,4294967295) THEN e.card_tag END)";
      x.from_table = std::string(kHoldersTable) + " e";
    }
    return out;
  }();
  return fields[static_cast<std::size_t>(shown)];
}

// Whether a position names somebody, as "position IN (0,65535)" says it does not.
bool names_somebody(const db::Value& v) {
  // Numbers are compared by value, so 65535.0 is nobody just as 65535 is. A text equals neither
  // number and counts as somebody; NULL, as from a card without an owner, does not.
  if (v.type == db::Value::Type::Integer) return v.i != 0 && v.i != 65535;
  if (v.type == db::Value::Type::Real) return v.r != 0 && v.r != 65535;
  return !v.is_null();
}

// The keyword is left out on purpose: whether holders must be asked about it depends on the kind,
// which make_plan decides.
bool asks_person(const NormalizedFilter& f) {
  return f.user_no != 0 || f.users.sent || f.user_from != 0 || f.user_to != 0 || f.dept != 0 || f.depts.sent ||
         !f.card.empty();
}

// The filter without its person, card and keyword conditions: what the groups answer alone.
NormalizedFilter group_part(const NormalizedFilter& f) {
  // Whatever is cleared here has to be checked elsewhere: person and card by person_part, the
  // keyword by make_plan. A new person condition belongs in this function, in person_part and in
  // asks_person, or it is lost for the grouped events.
  NormalizedFilter g = f;
  g.user_no = g.dept = g.user_from = g.user_to = 0;
  g.users = g.depts = {};
  g.card.clear();
  g.keyword.clear();
  return g;
}

// The filter's person and card conditions alone.
NormalizedFilter person_part(const NormalizedFilter& f) {
  NormalizedFilter p;
  p.origin = "all";
  p.result = "all";
  p.user_no = f.user_no;
  p.users = f.users;
  p.user_from = f.user_from;
  p.user_to = f.user_to;
  p.dept = f.dept;
  p.depts = f.depts;
  p.card = f.card;
  return p;
}

// The ids come in no set order, as the statement asks for none; make_plan sorts the records read
// from them.
db::Result<std::vector<std::int64_t>> event_ids_of(db::Db& db, const std::vector<std::int64_t>& groups) {
  std::vector<std::int64_t> ids;
  if (groups.empty()) return ids;
  auto st = db.prepare(fmt::format("SELECT id FROM {} WHERE g IN (SELECT value FROM json_each(?1))", kKeysTable));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, json_of(groups)); !b) return std::unexpected(b.error());
  auto stepped = each_row(*st, [&](const db::Stmt&) { ids.push_back(st->int64(0)); });
  if (!stepped) return std::unexpected(stepped.error());
  return ids;
}

db::Result<std::vector<LogRecord>> matching_commands(db::Db& db, const NormalizedFilter& f) {
  const Fields& c = command_fields();
  Sql q;
  q << "SELECT " << record_columns(c) << " FROM " << c.from_table;
  where_clause(c, f, q);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::vector<LogRecord> out;
  auto stepped = each_row(*st, [&](const db::Stmt&) { out.push_back(record_of(*st, 1)); });
  if (!stepped) return std::unexpected(stepped.error());
  return out;
}

// The first ten characters of a text, as SQLite's substr counts them.
std::size_t ten_characters(const std::string& s) {
  // Returns a byte offset, not a count of characters. A lead byte of 0xc0 or more takes its
  // continuation bytes along, so ten characters with one two-byte letter among them give 11. A
  // shorter text gives its full size.
  std::size_t at = 0;
  for (int n = 0; n < 10 && at < s.size(); ++n) {
    const auto lead = static_cast<unsigned char>(s[at++]);
    if (lead >= 0xc0)
      while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

// "2024-03-05 08:15:00" lies in "2024-03-05". A value that is no text is its own bucket, whole.
db::Value bucket_of(const db::Value& rec) {
  if (rec.type != db::Value::Type::Text) return rec;
  return db::Value(rec.s.substr(0, ten_characters(rec.s)));
}

// Keeps the separator, " 08:15:00" in the same example, so that joining bucket and rest gives back
// the exact text. A value that is no text leaves an empty rest.
db::Value rest_of(const db::Value& rec) {
  if (rec.type != db::Value::Type::Text) return db::Value(std::string());
  return db::Value(rec.s.substr(ten_characters(rec.s)));
}

db::Value recorded_of(const db::Value& bucket, const db::Value& rest) {
  if (bucket.type != db::Value::Type::Text) return bucket;
  return db::Value(bucket.s + (rest.type == db::Value::Type::Text ? rest.s : std::string()));
}

// Also false for every holder when the plan read none, since the id is then out of range. Refusals
// and the button have no value whatever the holder holds, and in the name sort an empty stored
// name counts as none.
bool valued(const Plan& plan, std::int64_t h, Shown shown) {
  if (h < 0 || h >= static_cast<std::int64_t>(plan.holders.size())) return false;
  const Holder& x = plan.holders[static_cast<std::size_t>(h)];
  if (shown == Shown::stored ? !x.named : shown == Shown::live ? !x.owner_named : true) return false;
  if (plan.column == SortColumn::name) return !(x.name.type == db::Value::Type::Text && x.name.s.empty());
  return true;
}

// Doesn't check the id, so ask valued first. The name is the stored one even for live events; only
// the position switches to the card's owner.
const db::Value& value_of(const Plan& plan, std::int64_t h, Shown shown) {
  const Holder& x = plan.holders[static_cast<std::size_t>(h)];
  if (plan.column == SortColumn::name) return x.name;
  return shown == Shown::live ? x.owner : x.user;
}

std::string record_columns(const Fields& x) {
  return fmt::format("{},{},{},{},{},{}", x.id, x.recorded, x.time, x.door_text, x.name, x.user_no);
}

// Reads six columns in a row starting at c, so a statement may select others before them. The
// order must match record_columns.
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

// Ids are taken in runs of at most kIdsPerStatement, to bound the parameters of one statement. Ids
// not found or dropped by the filter are simply absent, and the result need not follow the order
// of ids.
db::Result<std::vector<LogRecord>> records_by_id(db::Db& db, int src, const std::vector<std::int64_t>& ids,
                                                 const NormalizedFilter* filter) {
  const Fields& x = src ? command_fields() : event_fields();
  std::vector<LogRecord> out;
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    Sql q;
    q << "SELECT " << record_columns(x) << " FROM " << x.from_table << " WHERE " << x.id << " IN (";
    q.bind_list(std::span(ids).subspan(at, std::min(ids.size() - at, kIdsPerStatement))) << ')';
    if (filter) where_clause(x, *filter, q, false, " AND ");
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto stepped = each_row(*st, [&](const db::Stmt&) { out.push_back(record_of(*st, src)); });
    if (!stepped) return std::unexpected(stepped.error());
  }
  return out;
}

// An error in any statement ends the whole call, so a caller never receives a half-filled plan.
db::Result<Plan> make_plan(db::Db& db, const NormalizedFilter& f) {
  Plan plan;
  plan.f = f;
  plan.column = sort_column(f.order);
  const bool keyword = !f.keyword.empty();
  const Fields& x = event_fields();
  // The groups the card machine, door, event and date conditions keep.
  Sql q;
  q << "SELECT e.id,e.bucket,e.day,e.time_type IN ('text','null')," << x.door_text << ',' << kShownSql << ',';
  // The keyword is selected as a column rather than required: a group whose device columns lack it
  // may still match through its holders.
  if (keyword)
    keyword_condition(x, f.keyword, q, KeywordPart::device);
  else
    q << '0';
  q << ",e.events FROM " << kGroupsTable << " e WHERE e.events>0";
  where_clause(x, group_part(f), q, true, " AND ");
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  std::map<std::pair<int, bool>, int> kind_of;
  std::vector<std::int64_t> one_by_one;  // the groups whose events are read one by one
  std::int64_t most_id = 0;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const auto shown = static_cast<Shown>(st->int64(5));
    Group g;
    g.id = st->int64(0);
    g.bucket = st->value(1);
    g.day = st->text(2);
    g.text_time = st->int64(3) != 0;
    g.door = st->value(4);
    g.events = st->int64(7);
    // Such a group gets no kind and no place in plan.groups; its events go to plan.others instead,
    // so they are not counted twice.
    if (plan.column == SortColumn::time && !g.text_time) {
      one_by_one.push_back(g.id);
      continue;
    }
    const bool device_match = st->int64(6) != 0;
    const auto [it, added] = kind_of.emplace(std::pair{static_cast<int>(shown), device_match}, static_cast<int>(plan.kinds.size()));
    if (added) plan.kinds.push_back(Kind{shown, device_match, true, {}});
    g.kind = it->second;
    most_id = std::max(most_id, g.id);
    plan.groups.push_back(std::move(g));
  }
  // Each kind's holders, where the person, card or keyword conditions ask for them.
  const bool person = asks_person(f);
  // A kind already matched by its device columns needs no keyword check on holders. With a keyword
  // and no person condition, only the kinds without a device match are asked.
  std::vector<int> asked;
  for (int k = 0; k < static_cast<int>(plan.kinds.size()); ++k)
    if (person || (keyword && !plan.kinds[static_cast<std::size_t>(k)].device_match)) asked.push_back(k);
  const bool by_value = plan.column == SortColumn::name || plan.column == SortColumn::user;
  const bool live = std::any_of(plan.kinds.begin(), plan.kinds.end(), [](const Kind& k) { return k.shown == Shown::live; });
  // A name or position sort needs the holders' values even when no condition asks for them.
  // Otherwise plan.holders stays empty and all_events stays 0.
  if (!asked.empty() || by_value) {
    auto most = db.query_int(fmt::format("SELECT MAX(id) FROM {}", kHoldersTable));
    if (!most) return std::unexpected(most.error());
    // Holders are indexed directly by id, so a highest id of 41 needs 42 places. An empty table
    // gives NULL, hence one unused place.
    const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(most->value_or(0), 0)) + 1;
    plan.holders.resize(size);
    for (int k : asked) plan.kinds[static_cast<std::size_t>(k)].holders.assign(size, 0);
    Sql h;
    // Six fixed columns, 0 to 5, come first; the condition columns start at 6. The owner lookup is
    // put in only when the sort and a live kind need it.
    h << "SELECT e.id,e.events," << kNamedSql << ",COALESCE(e.user_no,0),COALESCE(e.name_snapshot,''),"
      << (by_value && live ? event_fields().card_owner : std::string("0"));
    // Kinds whose holders meet the same condition share one column.
    std::vector<Sql> conditions;
    std::vector<std::size_t> column_of;
    for (int k : asked) {
      const Kind& kind = plan.kinds[static_cast<std::size_t>(k)];
      const Fields& hx = holder_fields(kind.shown);
      Sql c;
      // The leading 1 lets each condition be added with " AND " and keeps the expression valid
      // when none is.
      c << "(1";
      where_clause(hx, person_part(f), c, true, " AND ");
      if (keyword && !kind.device_match) {
        c << " AND ";
        keyword_condition(hx, f.keyword, c, KeywordPart::person);
      }
      c << ')';
      // Equal text is not enough, as the bound values may differ. Refusal and button kinds differ
      // only in refused_card, so a condition that doesn't use it is worked out once for both.
      const auto same = std::find_if(conditions.begin(), conditions.end(), [&](const Sql& o) {
        return o.text == c.text && o.binds.size() == c.binds.size() &&
               std::equal(o.binds.begin(), o.binds.end(), c.binds.begin(), [](const db::Value& a, const db::Value& b) {
                 return a.type == b.type && a.i == b.i && a.r == b.r && a.s == b.s;
               });
      });
      // When nothing equal was found this is the current size, the very place the push_back below
      // fills, so it has to be taken before the vector grows.
      column_of.push_back(static_cast<std::size_t>(same - conditions.begin()));
      if (same == conditions.end()) conditions.push_back(std::move(c));
    }
    for (const Sql& c : conditions) {
      h << ',' << c.text;
      h.binds.insert(h.binds.end(), c.binds.begin(), c.binds.end());
    }
    h << " FROM " << kHoldersTable << " e";
    auto hs = prepared(db, h);
    if (!hs) return std::unexpected(hs.error());
    std::vector<std::int64_t> admitted(asked.size(), 0);
    std::int64_t with_events = 0;
    for (;;) {
      auto r = hs->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      const std::int64_t id = hs->int64(0);
      if (id < 0 || static_cast<std::size_t>(id) >= size) continue;
      Holder& holder = plan.holders[static_cast<std::size_t>(id)];
      holder.events = hs->int64(1);
      holder.named = hs->int64(2) != 0;
      if (by_value) {
        holder.user = hs->value(3);
        holder.name = hs->value(4);
        holder.owner = hs->value(5);
        holder.owner_named = names_somebody(holder.owner);
      }
      plan.all_events += holder.events;
      // Only holders with events count towards "everyone". If 3 of 5 holders have events and all 3
      // are admitted, the kind admits every holder, whatever the other two are.
      if (holder.events > 0) ++with_events;
      for (std::size_t i = 0; i < asked.size(); ++i) {
        Kind& kind = plan.kinds[static_cast<std::size_t>(asked[i])];
        const bool in = hs->int64(6 + static_cast<int>(column_of[i])) != 0;
        kind.holders[static_cast<std::size_t>(id)] = in;
        if (in && holder.events > 0) ++admitted[i];
      }
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
      Kind& kind = plan.kinds[static_cast<std::size_t>(asked[i])];
      kind.every_holder = admitted[i] == with_events;
      if (kind.every_holder) kind.holders.clear();
      // Only the groups go, not the kind: removing it would shift the indices the other groups
      // hold. This must come before group_at is filled.
      if (admitted[i] == 0) {
        // Nobody meets it: the kind's groups hold no match.
        std::erase_if(plan.groups, [&](const Group& g) { return g.kind == asked[i]; });
      }
    }
  }
  // The id breaks ties within a day, so the order is the same on each run.
  std::sort(plan.groups.begin(), plan.groups.end(), [](const Group& a, const Group& b) {
    if (const int c = compare_values(a.bucket, b.bucket); c != 0) return c < 0;
    return a.id < b.id;
  });
  // Holds positions, so it follows the sort. With groups 3 and 7 kept it has 8 places, all -1 but
  // those two; a group id beyond the end was left out as well.
  plan.group_at.assign(static_cast<std::size_t>(most_id) + 1, -1);
  for (std::size_t i = 0; i < plan.groups.size(); ++i) plan.group_at[static_cast<std::size_t>(plan.groups[i].id)] = static_cast<int>(i);
  // The records read one by one.
  auto commands = matching_commands(db, f);
  if (!commands) return std::unexpected(commands.error());
  plan.others = std::move(*commands);
  auto ids = event_ids_of(db, one_by_one);
  if (!ids) return std::unexpected(ids.error());
  // These groups passed only the group part of the filter, so the full one is applied to their
  // events here.
  auto events = records_by_id(db, 0, *ids, &f);
  if (!events) return std::unexpected(events.error());
  plan.others.insert(plan.others.end(), events->begin(), events->end());
  // Commands and events were appended one after the other; this merges them into a single order.
  std::sort(plan.others.begin(), plan.others.end(), seq_before);
  return plan;
}

}  // namespace access_log
