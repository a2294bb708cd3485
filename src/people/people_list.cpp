#include "people/people_list.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "db/like_pattern.h"
#include "db/natural_order.h"

namespace people {
namespace {

constexpr std::uint64_t kMaxPageSize = 100;
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// Columns shared by both person objects (indexes 0 to 22).
constexpr std::string_view kPersonColumns =
    "u.user_no,u.card_display,u.emp_id,u.name,u.alias,u.pin,ua.mode,ua.zone,ua.group_id,ua.zone2,ua.patrol,"
    "ua.fp_card_omit,ua.card_fp_omit,ua.expire_enable,ua.guest,ua.pwd_change,ua.antipassback,ua.expire_y,"
    "ua.expire_m,ua.expire_d,u.employment_status,u.employment_end,u.employment_start";

// The joins of the page, each needed only by some filters and sort keys.
constexpr std::string_view kFromUsers = " FROM users u";
constexpr std::string_view kJoinAccess = " LEFT JOIN user_access ua ON ua.user_no=u.user_no";
constexpr std::string_view kJoinAssignment =
    " LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL"
    " LEFT JOIN hr_person_assignments pa ON pa.person_id=pi.id";
constexpr std::string_view kJoinDepartment = " LEFT JOIN hr_departments d ON d.id=pa.department_id";
constexpr std::string_view kJoinPosition = " LEFT JOIN hr_positions p ON p.id=pa.position_id";
constexpr std::string_view kJoinGroup = " LEFT JOIN access_groups g ON g.id=ua.group_id";
constexpr std::string_view kJoinSync = " LEFT JOIN temp.people_list_sync s ON s.user_no=u.user_no";
constexpr std::string_view kJoinIncomplete = " LEFT JOIN temp.people_list_incomplete i ON i.user_no=u.user_no";

struct Joins {
  bool access = false, assignment = false, department = false, position = false, group = false, sync = false,
       incomplete = false;
};

std::string from_text(Joins j) {
  std::string from(kFromUsers);
  if (j.access || j.group) from += kJoinAccess;
  if (j.assignment || j.department || j.position) from += kJoinAssignment;
  if (j.department) from += kJoinDepartment;
  if (j.position) from += kJoinPosition;
  if (j.group) from += kJoinGroup;
  if (j.sync) from += kJoinSync;
  if (j.incomplete) from += kJoinIncomplete;
  return from;
}

// Every join the page's rows read; the sync ranks only when they were put in the private table.
const std::string& full_from(bool with_sync) {
  static const std::string with = from_text(Joins{true, true, true, true, true, true});
  static const std::string without = from_text(Joins{true, true, true, true, true, false});
  return with_sync ? with : without;
}

// The common filter is put together from these fixed fragments, only those a filter value
// switches on, so that SQLite leaves out the joins nobody asked about. Values are bound: 2 the
// search as a LIKE pattern, 3 employment, 5 from, 6 to, 7 the departments list.
constexpr std::string_view kSearchCondition =
    "(CAST(u.user_no AS TEXT) LIKE ?2 ESCAPE '\\' OR COALESCE(u.name,'') LIKE ?2 ESCAPE '\\'"
    " OR COALESCE(u.alias,'') LIKE ?2 ESCAPE '\\' OR COALESCE(u.emp_id,'') LIKE ?2 ESCAPE '\\'"
    " OR COALESCE(u.card_display,'') LIKE ?2 ESCAPE '\\' OR COALESCE(d.name,'') LIKE ?2 ESCAPE '\\')";
constexpr std::string_view kEmploymentCondition = "u.employment_status=?3";
constexpr std::string_view kFromCondition = "u.user_no>=?5";
constexpr std::string_view kToCondition = "u.user_no<=?6";
constexpr std::string_view kDepartmentsCondition =
    "instr(','||?7||',', ','||COALESCE(pa.department_id,0)||',')>0";
// One lookup table of the (few) pending deletions for the whole query, not a probe per person.
constexpr std::string_view kNotPendingDelete = "u.user_no NOT IN (SELECT user_no FROM pending_user_deletes)";
// The count of an unfiltered list: SQLite counts a table from its pages without reading its rows.
constexpr std::string_view kCountAllNotPending =
    "SELECT (SELECT COUNT(*) FROM users)-"
    "(SELECT COUNT(*) FROM pending_user_deletes pd WHERE EXISTS(SELECT 1 FROM users u WHERE u.user_no=pd.user_no))";

struct AccessCondition {
  std::string_view word;
  std::string_view condition;
};
constexpr AccessCondition kAccessConditions[] = {
    {"unset", "ua.user_no IS NULL"},
    {"blocked", "ua.mode=0"},
    {"allowed", "ua.mode>0"},
    {"unsynced", "s.user_no IS NOT NULL"},
    {"incomplete", "i.user_no IS NOT NULL"},
};
constexpr std::string_view kMatchesNobody = "0";

constexpr std::string_view kEmploymentRank =
    "CASE u.employment_status WHEN 'leave_pending' THEN 3 WHEN 'inactive' THEN 4 ELSE 9 END";
constexpr std::string_view kReminderWithSync =
    "MIN(COALESCE(s.rank,9),CASE u.employment_status WHEN 'leave_pending' THEN 3 WHEN 'inactive' THEN 4 ELSE 9 END)";

enum class Collation { None, Strokes, Natural };
enum class SortJoin { None, Access, Department, Position, Group };
struct SortKey {
  std::string_view name;
  std::string_view expr;
  Collation collation;
  SortJoin join = SortJoin::None;
};
// The only texts that reach ORDER BY: the request's sort word just picks one of them.
constexpr SortKey kSortKeys[] = {
    {"name", "u.name COLLATE people_strokes", Collation::Strokes},
    {"department", "d.name COLLATE people_strokes", Collation::Strokes, SortJoin::Department},
    {"title", "p.name COLLATE people_strokes", Collation::Strokes, SortJoin::Position},
    {"alias", "u.alias COLLATE people_strokes", Collation::Strokes},
    {"group", "g.name COLLATE people_strokes", Collation::Strokes, SortJoin::Group},
    {"emp_id", "u.emp_id COLLATE people_natural", Collation::Natural},
    {"card", "u.card_tag", Collation::None},
    {"access", "CASE WHEN ua.user_no IS NULL THEN 2 WHEN ua.mode=0 THEN 1 ELSE 3 END", Collation::None, SortJoin::Access},
    {"start", "u.employment_start", Collation::None},
    {"lift", "u.lift_floors", Collation::None},
};

constexpr std::string_view kCreateSyncTable =
    "CREATE TEMP TABLE IF NOT EXISTS people_list_sync(user_no INTEGER PRIMARY KEY, rank INTEGER NOT NULL);"
    "DELETE FROM temp.people_list_sync;";
constexpr std::string_view kCreateIncompleteTable =
    "CREATE TEMP TABLE IF NOT EXISTS people_list_incomplete(user_no INTEGER PRIMARY KEY);"
    "DELETE FROM temp.people_list_incomplete;";

bool is_space_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return len = 1, true;
  if (s.substr(i, 2) == "\xC2\xA0") return len = 2, true;      // no-break space
  if (s.substr(i, 3) == "\xE3\x80\x80") return len = 3, true;  // ideographic space
  return false;
}

std::string trim(std::string_view s) {
  size_t len = 0;
  for (;;) {
    if (s.empty() || !is_space_at(s, 0, len)) break;
    s.remove_prefix(len);
  }
  for (;;) {
    bool cut = false;
    for (size_t n : {1u, 2u, 3u})
      if (s.size() >= n && is_space_at(s, s.size() - n, len) && len == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    if (!cut) break;
  }
  return std::string(s);
}

// The ids as the condition matches them, a comma list; a list sent with no id in it is a single
// comma, which no department matches.
std::string departments_param(const PeopleListQuery& q) {
  if (q.departments) {
    std::string list;
    for (std::int64_t id : *q.departments) list += (list.empty() ? "" : ",") + std::to_string(id);
    return list.empty() ? std::string(",") : list;
  }
  return q.department != 0 ? std::to_string(q.department) : std::string();
}

// The WHERE text of a query's filter and the values its fragments bind.
struct Filter {
  std::string where;
  bool everybody = false;  // no filter but the pending deletions
  std::vector<std::pair<int, db::Value>> binds;
  Joins joins;  // what the WHERE text refers to
};

Filter make_filter(const PeopleListQuery& q) {
  Filter f;
  std::vector<std::string_view> parts;
  const std::string search = trim(q.search);
  if (!search.empty()) {
    parts.push_back(kSearchCondition);
    f.binds.emplace_back(2, db::Value(db::like_contains_pattern(search)));
    f.joins.department = true;
  }
  if (q.employment != "all") {
    parts.push_back(kEmploymentCondition);
    f.binds.emplace_back(3, db::Value(q.employment));
  }
  if (q.access != "all") {
    std::string_view condition = kMatchesNobody;
    for (const auto& a : kAccessConditions)
      if (q.access == a.word) condition = a.condition;
    parts.push_back(condition);
    (q.access == "unsynced" ? f.joins.sync : q.access == "incomplete" ? f.joins.incomplete : f.joins.access) = true;
  }
  if (q.from != 0) {
    parts.push_back(kFromCondition);
    f.binds.emplace_back(5, db::Value(static_cast<long long>(q.from)));
  }
  if (q.to != 0) {
    parts.push_back(kToCondition);
    f.binds.emplace_back(6, db::Value(static_cast<long long>(q.to)));
  }
  if (std::string departments = departments_param(q); !departments.empty()) {
    parts.push_back(kDepartmentsCondition);
    f.binds.emplace_back(7, db::Value(std::move(departments)));
    f.joins.assignment = true;
  }
  f.everybody = parts.empty();
  parts.push_back(kNotPendingDelete);
  f.where = " WHERE ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) f.where += " AND ";
    f.where += parts[i];
  }
  return f;
}

db::Status bind_filter(db::Stmt& st, const Filter& f) {
  for (const auto& [index, value] : f.binds)
    if (auto b = st.bind(index, value); !b) return b;
  return {};
}

std::string order_by(const PeopleListQuery& q, std::string_view reminder) {
  const std::string_view dir = q.descending ? " DESC" : " ASC";
  if (q.sort == "reminder") return fmt::format(" ORDER BY ({0})=9 ASC,({0}){1},u.user_no ASC", reminder, dir);
  for (const auto& k : kSortKeys)
    if (q.sort == k.name) return fmt::format(" ORDER BY {}{},u.user_no ASC", k.expr, dir);
  return fmt::format(" ORDER BY u.user_no{}", dir);
}

// The filter's joins plus those the sort expression reads.
Joins order_joins(const PeopleListQuery& q, Joins j) {
  if (q.sort == "reminder" && q.sync_reminders) j.sync = true;
  for (const auto& k : kSortKeys) {
    if (q.sort != k.name) continue;
    if (k.join == SortJoin::Access) j.access = true;
    if (k.join == SortJoin::Department) j.department = true;
    if (k.join == SortJoin::Position) j.position = true;
    if (k.join == SortJoin::Group) j.group = true;
  }
  return j;
}

db::Status register_sort_collation(db::Db& db, std::string_view sort) {
  for (const auto& k : kSortKeys) {
    if (sort != k.name) continue;
    if (k.collation == Collation::Strokes) return db::register_people_strokes(db);
    if (k.collation == Collation::Natural) return db::register_people_natural(db);
  }
  return {};
}

base::json::Value opt_int(const db::Stmt& st, int col) {
  return st.is_null(col) ? base::json::Value() : base::json::Value(st.int64(col));
}

// The members both person objects share, from the columns of kPersonColumns.
base::json::Members person_head(const db::Stmt& st, bool show_pin) {
  static constexpr std::string_view kOptions[] = {"zone2", "patrol", "fp_card_omit", "card_fp_omit", "expire_enable",
                                                  "guest", "pwd_change", "antipassback", "expire_y", "expire_m",
                                                  "expire_d"};
  base::json::Members m;
  m.reserve(32);  // the head and the members each list adds
  m.emplace_back("user_no", st.int64(0));
  m.emplace_back("card", st.text(1));
  m.emplace_back("emp_id", st.text(2));
  m.emplace_back("name", st.text(3));
  m.emplace_back("alias", st.text(4));
  m.emplace_back("pin", show_pin ? base::json::Value(st.int64(5)) : base::json::Value());
  m.emplace_back("has_pin", !st.is_null(5) && st.int64(5) != 0);
  m.emplace_back("access_mode", opt_int(st, 6));
  m.emplace_back("zone", opt_int(st, 7));
  m.emplace_back("group_id", opt_int(st, 8));
  int col = 9;
  for (auto key : kOptions) m.emplace_back(std::string(key), st.int64(col++));
  m.emplace_back("employment_status", st.text(20));
  m.emplace_back("employment_end", st.text(21));
  m.emplace_back("employment_start", st.text(22));
  return m;
}

std::uint64_t saturating_offset(std::uint64_t page, std::uint64_t size) {
  const std::uint64_t before = page - 1;
  const auto max = static_cast<std::uint64_t>(kNoLimit);
  if (before != 0 && size > max / before) return max;
  return std::min(before * size, max);
}

// 1 when some card machine failed, 2 when some is pending, 0 when all are synced or none is known.
int sync_rank(const PersonSyncStates& person) {
  if (!person.states) return 0;
  const auto& list = *person.states;
  if (std::find(list.begin(), list.end(), DeviceSyncState::Failed) != list.end()) return 1;
  if (std::find(list.begin(), list.end(), DeviceSyncState::Pending) != list.end()) return 2;
  return 0;
}

// A read transaction when the caller has none, so that several reads see one state (and the
// rank inserts into the private table are not committed one by one).
db::Result<std::optional<db::Tx>> read_snapshot(db::Db& db) {
  if (db.in_transaction()) return std::optional<db::Tx>{};
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  return std::optional<db::Tx>{std::move(*tx)};
}

// The private table of the people whose card-machine record cannot be built (settings to
// complete), filled only for the filter that asks for them.
db::Status fill_people_list_incomplete(db::Db& db, bool fill, const SyncStateLoader& load_states) {
  if (auto s = db.exec(kCreateIncompleteTable); !s) return s;
  if (!fill || !load_states) return {};
  auto states = load_states(db, nullptr);
  if (!states) return std::unexpected(states.error());
  auto st = db.prepare_cached("INSERT INTO temp.people_list_incomplete VALUES (?1)");
  if (!st) return std::unexpected(st.error());
  for (const auto& person : *states) {
    if (person.states) continue;
    (void)(*st)->reset();
    if (auto b = (*st)->bind_all(person.user_no); !b) return b;
    if (auto r = (*st)->step(); !r) return std::unexpected(r.error());
  }
  return {};
}

// Everybody who may rank below 9 in the reminder order: a sync rank in the private table (filled
// only when the order reads it) or an employment status that ranks. Everyone else ranks 9.
std::string reminder_candidates(bool with_sync) {
  std::string sql = with_sync ? "SELECT user_no FROM temp.people_list_sync UNION ALL " : "";
  // Each status on its own, so that its partial index answers it.
  sql += "SELECT user_no FROM users WHERE employment_status='leave_pending' UNION ALL "
         "SELECT user_no FROM users WHERE employment_status='inactive'";
  return sql;
}

// Positions of one page in the reminder order: those with a reminder first, by rank and position,
// then everybody else by position. The few with a reminder are sorted; the rest are read in
// position order up to the page, so a large list is not sorted whole for its first page.
db::Result<std::vector<std::uint32_t>> reminder_page_people(db::Db& db, const PeopleListQuery& q, const Filter& f,
                                                            std::string_view reminder, std::int64_t limit,
                                                            std::int64_t offset) {
  const std::string candidates = reminder_candidates(q.sync_reminders);
  std::vector<std::uint32_t> out;
  auto read_ids = [&](const std::string& sql, std::int64_t count, std::int64_t skip) -> db::Status {
    auto st = db.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = bind_filter(**st, f); !b) return b;
    if (auto b = (*st)->bind(8, db::Value(static_cast<long long>(count))); !b) return b;
    if (auto b = (*st)->bind(9, db::Value(static_cast<long long>(skip))); !b) return b;
    for (;;) {
      auto r = (*st)->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) return {};
      out.push_back(static_cast<std::uint32_t>((*st)->int64(0)));
    }
  };
  const std::string reminded_where = fmt::format("{} AND u.user_no IN ({})", f.where, candidates);
  std::int64_t reminded = 0;
  {
    auto count = db.prepare_cached(fmt::format("SELECT COUNT(*){}{}", from_text(f.joins), reminded_where));
    if (!count) return std::unexpected(count.error());
    if (auto b = bind_filter(**count, f); !b) return std::unexpected(b.error());
    if (auto r = (*count)->step(); !r) return std::unexpected(r.error());
    reminded = (*count)->int64(0);
  }
  if (offset < reminded) {
    const std::string_view dir = q.descending ? " DESC" : " ASC";
    if (auto s = read_ids(fmt::format("SELECT u.user_no{}{} ORDER BY ({}){},u.user_no ASC LIMIT ?8 OFFSET ?9",
                                      from_text(order_joins(q, f.joins)), reminded_where, reminder, dir),
                          limit, offset);
        !s)
      return std::unexpected(s.error());
  }
  const auto still = limit - static_cast<std::int64_t>(out.size());
  if (still > 0) {
    const std::int64_t skip = offset > reminded ? offset - reminded : 0;
    if (auto s = read_ids(fmt::format("SELECT u.user_no{}{} AND u.user_no NOT IN ({}) ORDER BY u.user_no ASC "
                                      "LIMIT ?8 OFFSET ?9",
                                      from_text(f.joins), f.where, candidates),
                          still, skip);
        !s)
      return std::unexpected(s.error());
  }
  return out;
}

}  // namespace

db::Status fill_people_list_sync(db::Db& db, bool fill, const std::vector<std::uint32_t>* user_nos,
                             const SyncStateLoader& load_states) {
  if (auto s = db.exec(kCreateSyncTable); !s) return s;
  if (!fill || !load_states) return {};
  auto states = load_states(db, user_nos);
  if (!states) return std::unexpected(states.error());
  auto st = db.prepare_cached("INSERT INTO temp.people_list_sync VALUES (?1, ?2)");
  if (!st) return std::unexpected(st.error());
  for (const auto& person : *states) {
    const int rank = sync_rank(person);
    if (rank == 0) continue;
    (void)(*st)->reset();
    if (auto b = (*st)->bind_all(person.user_no, rank); !b) return b;
    if (auto r = (*st)->step(); !r) return std::unexpected(r.error());
  }
  return {};
}

db::Result<std::string> list_users(db::Db& db, bool show_pin) {
  auto st = db.prepare(fmt::format("SELECT {},u.lift_floors,u.person_kind FROM users u "
                                   "LEFT JOIN user_access ua ON ua.user_no=u.user_no ORDER BY u.user_no",
                                   kPersonColumns));
  if (!st) return std::unexpected(st.error());
  base::json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    base::json::Members m = person_head(*st, show_pin);
    m.emplace_back("lift_floors", st->text(23));
    m.emplace_back("person_kind", st->text(24));
    out.push_back(base::json::ordered(std::move(m)));
  }
  return base::json::dump(base::json::Array(std::move(out)), base::json::TextEscape::list);
}

db::Result<base::Document> query_people_page(db::Db& db, bool show_pin, const PeopleListQuery& q, std::optional<PageRequest> paging,
                                      const SyncStateLoader& load_states) {
  std::uint64_t page = 1, size = 0;
  std::int64_t limit = kNoLimit, offset = 0;
  if (paging) {
    page = std::max<std::uint64_t>(paging->page, 1);
    size = std::clamp<std::uint64_t>(paging->page_size, 1, kMaxPageSize);
    limit = static_cast<std::int64_t>(size);
    offset = static_cast<std::int64_t>(saturating_offset(page, size));
  }
  const Filter f = make_filter(q);

  // One read snapshot for the count, the page's positions and their rows.
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::unexpected(snapshot.error());

  // Everybody's ranks go to the private table only when the filter or the order reads them;
  // otherwise only the page's people are ranked, here.
  const bool full_ranks = q.access == "unsynced" || (q.sync_reminders && q.sort == "reminder");
  if (full_ranks)
    if (auto s = fill_people_list_sync(db, true, nullptr, load_states); !s) return std::unexpected(s.error());
  if (f.joins.incomplete)
    if (auto s = fill_people_list_incomplete(db, true, load_states); !s) return std::unexpected(s.error());
  if (auto s = register_sort_collation(db, q.sort); !s) return std::unexpected(s.error());
  const std::string_view reminder = q.sync_reminders ? kReminderWithSync : kEmploymentRank;

  std::int64_t total = 0;
  {
    auto count = db.prepare_cached(f.everybody ? std::string(kCountAllNotPending)
                                       : fmt::format("SELECT COUNT(*){}{}", from_text(f.joins), f.where));
    if (!count) return std::unexpected(count.error());
    if (auto b = bind_filter(**count, f); !b) return std::unexpected(b.error());
    if (auto r = (*count)->step(); !r) return std::unexpected(r.error());
    total = (*count)->int64(0);
  }

  // The page's positions first, sorting only what the order needs; then the rows of those.
  std::vector<std::uint32_t> page_people;
  if (q.sort == "reminder") {
    auto ids = reminder_page_people(db, q, f, reminder, limit, offset);
    if (!ids) return std::unexpected(ids.error());
    page_people = std::move(*ids);
  } else {
    auto ids = db.prepare_cached(fmt::format("SELECT u.user_no{}{}{} LIMIT ?8 OFFSET ?9",
                                             from_text(order_joins(q, f.joins)), f.where, order_by(q, reminder)));
    if (!ids) return std::unexpected(ids.error());
    if (auto b = bind_filter(**ids, f); !b) return std::unexpected(b.error());
    if (auto b = (*ids)->bind(8, db::Value(static_cast<long long>(limit))); !b) return std::unexpected(b.error());
    if (auto b = (*ids)->bind(9, db::Value(static_cast<long long>(offset))); !b) return std::unexpected(b.error());
    for (;;) {
      auto r = (*ids)->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      page_people.push_back(static_cast<std::uint32_t>((*ids)->int64(0)));
    }
  }

  // Sync state is costly: without the full ranks only the people this page shows are ranked.
  std::vector<std::pair<std::uint32_t, int>> page_ranks;
  if (q.sync_reminders && !full_ranks && !page_people.empty() && load_states) {
    auto states = load_states(db, &page_people);
    if (!states) return std::unexpected(states.error());
    for (const auto& person : *states)
      if (const int rank = sync_rank(person); rank != 0) page_ranks.emplace_back(person.user_no, rank);
  }
  auto rank_on_page = [&](std::uint32_t user_no) {
    for (const auto& [no, r] : page_ranks)
      if (no == user_no) return r;
    return 9;
  };

  auto st = db.prepare_cached(fmt::format("SELECT {},d.name,p.name,COALESCE(pa.department_id,0),{},g.name,u.lift_floors,"
                                          "u.person_kind{} WHERE u.user_no=?1",
                                          kPersonColumns, full_ranks ? reminder : kEmploymentRank, full_from(full_ranks)));
  if (!st) return std::unexpected(st.error());
  // Each person is written out as soon as it is read: the page's objects are never all held.
  base::json::Array users;
  users.reserve(page_people.size());
  for (std::uint32_t user_no : page_people) {
    (void)(*st)->reset();
    if (auto b = (*st)->bind(1, db::Value(user_no)); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    base::json::Members m = person_head(**st, show_pin);
    m.emplace_back("department", (*st)->text(23));
    m.emplace_back("position", (*st)->text(24));
    m.emplace_back("department_id", (*st)->int64(25));
    const std::int64_t listed_rank = (*st)->int64(26);
    m.emplace_back("reminder", q.sync_reminders && !full_ranks
                                   ? std::min<std::int64_t>(listed_rank, rank_on_page(user_no))
                                   : listed_rank);
    m.emplace_back("group_name", (*st)->text(27));
    m.emplace_back("lift_floors", (*st)->text(28));
    m.emplace_back("person_kind", (*st)->text(29));
    users.push_back(base::json::written(base::json::dump(base::json::ordered(std::move(m)), base::json::TextEscape::list)));
  }
  (void)(*st)->reset();
  if (*snapshot)
    if (auto s = (*snapshot)->commit(); !s) return std::unexpected(s.error());

  std::int64_t pages = 0;
  if (paging) {
    const auto per_page = static_cast<std::int64_t>(size);
    pages = total / per_page + (total % per_page != 0 ? 1 : 0);
  } else {
    pages = total > 0 ? 1 : 0;
  }
  return base::answer_with_ok(true,
                              base::json::ordered({{"total", total},
                                                   {"page", page},
                                                   {"pages", pages},
                                                   {"users", std::move(users)}}),
                              0, base::json::TextEscape::list);
}

db::Result<base::Document> filter_people_ids(db::Db& db, const PeopleListQuery& q, const SyncStateLoader& load_states) {
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::unexpected(snapshot.error());
  const Filter f = make_filter(q);
  if (f.joins.sync)
    if (auto s = fill_people_list_sync(db, true, nullptr, load_states); !s) return std::unexpected(s.error());
  if (f.joins.incomplete)
    if (auto s = fill_people_list_incomplete(db, true, load_states); !s) return std::unexpected(s.error());
  auto st = db.prepare(fmt::format("SELECT u.user_no{}{} ORDER BY u.user_no", from_text(f.joins), f.where));
  if (!st) return std::unexpected(st.error());
  if (auto b = bind_filter(*st, f); !b) return std::unexpected(b.error());
  base::json::Array ids;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.emplace_back(st->int64(0));
  }
  st = db::Stmt();
  if (*snapshot)
    if (auto s = (*snapshot)->commit(); !s) return std::unexpected(s.error());
  const std::size_t total = ids.size();
  return base::answer_with_ok(true, base::json::Object{{"total", total}, {"user_nos", std::move(ids)}});
}

}  // namespace people
