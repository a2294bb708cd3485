/*
 * Works out which accounts may approve a person's requests, from a personal override, a list of
 * included accounts and the department tree. The rule is written once as a template over a source:
 * one source queries the database for a single person, the other loads the tables into maps so
 * that the rule can run for everybody without a query per person. Both sources must answer alike,
 * so a change to one's filters belongs in the other too. The results are returned as sorted
 * account lists or written to a temporary table of account and person pairs.
 */
#include "attendance/requests/approval.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace attendance {
namespace {

// The walk up the department tree stops after this many departments per person.
constexpr std::size_t kMaxLevels = 10;

// ---- one person, a few queries ----------------------------------------------------------------

constexpr std::string_view kOverrideSql =
    "SELECT o.account_id,COALESCE(a.enabled,0),p.user_no FROM approval_overrides o "
    "LEFT JOIN auth_accounts a ON a.id=o.account_id LEFT JOIN auth_account_people p ON p.account_id=o.account_id "
    "WHERE o.user_no=?1";
// An account linked to nobody has a NULL user_no, and NULL<>?1 is not true in SQL, so the IS NULL
// test is what keeps such accounts in.
constexpr std::string_view kIncludeSql =
    "SELECT ap.account_id FROM approval_people ap JOIN auth_accounts a ON a.id=ap.account_id "
    "LEFT JOIN auth_account_people p ON p.account_id=ap.account_id "
    "WHERE ap.user_no=?1 AND ap.mode='include' AND a.enabled=1 AND (p.user_no IS NULL OR p.user_no<>?1) "
    "ORDER BY ap.account_id";
constexpr std::string_view kStartDepartmentSql =
    "SELECT h.department_id FROM person_identity i JOIN hr_person_assignments h ON h.person_id=i.id "
    "WHERE i.user_no=?1 AND i.retired_at IS NULL AND h.department_id IS NOT NULL LIMIT 1";
// UNION drops the duplicate when a department's manager is also listed as its approver. The left
// joins keep candidates who have no account: they cannot approve, but the rule must still see that
// the person is a candidate.
constexpr std::string_view kCandidatesSql =
    "SELECT c.user_no,p.account_id,COALESCE(a.enabled,0),EXISTS(SELECT 1 FROM approval_people x WHERE "
    "x.account_id=p.account_id AND x.user_no=?2 AND x.mode='exclude') "
    "FROM (SELECT manager_user_no AS user_no FROM hr_departments WHERE id=?1 AND manager_user_no IS NOT NULL "
    "UNION SELECT user_no FROM hr_department_approvers WHERE department_id=?1) c "
    "LEFT JOIN auth_account_people p ON p.user_no=c.user_no LEFT JOIN auth_accounts a ON a.id=p.account_id "
    "ORDER BY p.account_id";
constexpr std::string_view kParentSql = "SELECT parent_id FROM hr_departments WHERE id=?1";

// ---- everybody, one read of each table --------------------------------------------------------

constexpr std::string_view kAccountsSql =
    "SELECT a.id,a.enabled,p.user_no FROM auth_accounts a LEFT JOIN auth_account_people p ON p.account_id=a.id";
// Enabled state and exclusions are not read here; MemorySource adds them from its other maps when
// it fills a level for a person.
constexpr std::string_view kAllCandidatesSql =
    "SELECT c.department_id,c.user_no,p.account_id FROM (SELECT id AS department_id,manager_user_no AS user_no "
    "FROM hr_departments WHERE manager_user_no IS NOT NULL UNION SELECT department_id,user_no FROM "
    "hr_department_approvers) c LEFT JOIN auth_account_people p ON p.user_no=c.user_no ORDER BY p.account_id";
constexpr std::string_view kListEntriesSql = "SELECT account_id,user_no,mode FROM approval_people ORDER BY account_id";
constexpr std::string_view kOverridesSql = "SELECT user_no,account_id FROM approval_overrides";
constexpr std::string_view kParentsSql = "SELECT id,parent_id FROM hr_departments WHERE parent_id IS NOT NULL";
constexpr std::string_view kPersonDepartmentsSql =
    "SELECT i.user_no,h.department_id FROM person_identity i JOIN hr_person_assignments h ON h.person_id=i.id "
    "WHERE i.retired_at IS NULL AND h.department_id IS NOT NULL";
constexpr std::string_view kPeopleSql = "SELECT user_no FROM users ORDER BY user_no";

// A temporary table belongs to its connection and outlives a single call, so rows from an earlier
// fill are deleted each time.
constexpr std::string_view kTeamResetSql =
    "CREATE TEMP TABLE IF NOT EXISTS approval_team(account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, "
    "PRIMARY KEY(account_id,user_no));DELETE FROM temp.approval_team;";
constexpr std::string_view kTeamInsertSql = "INSERT OR IGNORE INTO temp.approval_team(account_id,user_no) VALUES(?1,?2)";

using Level = std::vector<DepartmentCandidate>;

// Account, enabled state and exclusion are ignored on purpose of the rule: holding the role is
// enough to move the person's approval above that department.
bool is_candidate(const Level& level, std::uint32_t user_no) {
  return std::any_of(level.begin(), level.end(), [&](const DepartmentCandidate& c) { return c.user_no == user_no; });
}

// The account test comes first because the rule dereferences account_id for candidates that pass.
bool usable(const DepartmentCandidate& c, std::uint32_t user_no) {
  return c.account_id && c.enabled && c.user_no != user_no && !c.excluded;
}

// The rule, over a source that answers its five questions either by queries or from memory.
// `levels` is scratch space the caller may keep between people.
template <class Source>
db::Result<std::vector<std::int64_t>> approvers_by_rule(Source& src, std::uint32_t u, std::vector<Level>& levels) {
  // An eligible override replaces the whole result, included accounts and departments alike. One
  // that is not eligible comes back empty, and the normal rule applies.
  auto override_account = src.eligible_override(u);
  if (!override_account) return std::unexpected(override_account.error());
  if (*override_account) return std::vector<std::int64_t>{**override_account};

  std::vector<std::int64_t> approvers;
  // Included accounts are added whatever the department walk finds, so they stand beside the
  // department's approvers and are not a fallback.
  if (auto s = src.add_includes(u, approvers); !s) return std::unexpected(s.error());

  auto start = src.start_department(u);
  if (!start) return std::unexpected(start.error());
  std::size_t visited = 0;
  std::array<std::int64_t, kMaxLevels> path{};
  for (std::optional<std::int64_t> d = *start; d && visited < kMaxLevels;) {
    // Only the filled part of the path is searched, as the unused slots hold 0. With departments 4
    // -> 9 -> 4 the path is {4, 9} when 4 returns, and the walk ends with two levels.
    if (std::find(path.begin(), path.begin() + visited, *d) != path.begin() + visited) break;  // a cycle
    path[visited] = *d;
    // The scratch space grows only when a path is longer than those before it. Clearing a level
    // keeps its capacity, and levels past `visited` may still hold an earlier person's candidates,
    // so the loops below stop at `visited` and not at levels.size().
    if (levels.size() <= visited) levels.emplace_back();
    levels[visited].clear();
    if (auto s = src.fill_level(*d, u, levels[visited]); !s) return std::unexpected(s.error());
    ++visited;
    auto parent = src.parent(*d);
    if (!parent) return std::unexpected(parent.error());
    d = *parent;
  }

  // A person who is a candidate somewhere on the path is approved from above that department.
  std::size_t begin = 0;
  // Searches from the top down, so the highest department where the person is a candidate counts.
  // With three levels and a match at index 1, begin becomes 2 and only the top level is asked. A
  // match at the top gives begin == visited, which leaves only the included accounts.
  for (std::size_t i = visited; i-- > 0;)
    if (is_candidate(levels[i], u)) {
      begin = i + 1;
      break;
    }
  // The nearest level with a usable candidate decides, and its usable candidates are all added. A
  // level whose candidates are disabled, excluded or without an account passes the question up to
  // the next.
  for (std::size_t i = begin; i < visited; ++i) {
    bool found = false;
    for (const auto& c : levels[i])
      if (usable(c, u)) {
        approvers.push_back(*c.account_id);
        found = true;
      }
    if (found) break;
  }
  // An account can come both from the include list and from a department. unique removes only
  // neighbours, so the sort must come first: {7, 3, 7} becomes {3, 7}.
  std::sort(approvers.begin(), approvers.end());
  approvers.erase(std::unique(approvers.begin(), approvers.end()), approvers.end());
  return approvers;
}

// Answers the rule with queries for one person, holding no state but the database reference, which
// must outlive it.
class QuerySource {
 public:
  explicit QuerySource(db::Db& db) : db_(db) {}

  db::Result<std::optional<std::int64_t>> eligible_override(std::uint32_t u) {
    auto rows = db_.query_rows(kOverrideSql, u);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<std::int64_t>{};
    const db::Row& r = rows->front();
    // A NULL here means the account is linked to nobody, so it is not the person's own.
    const bool own = !r[2].is_null() && r[2].i == static_cast<std::int64_t>(u);
    // The query turns a missing account's enabled flag into 0, so an override naming a deleted
    // account fails this test as a disabled one does.
    if (r[1].i != 1 || own) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{r[0].i};
  }
  db::Status add_includes(std::uint32_t u, std::vector<std::int64_t>& out) {
    auto rows = db_.query_rows(kIncludeSql, u);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows) out.push_back(r[0].i);
    return {};
  }
  db::Result<std::optional<std::int64_t>> start_department(std::uint32_t u) { return db_.query_int(kStartDepartmentSql, u); }
  db::Status fill_level(std::int64_t department, std::uint32_t u, Level& out) {
    auto rows = db_.query_rows(kCandidatesSql, department, u);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows)
      out.push_back(DepartmentCandidate{static_cast<std::uint32_t>(r[0].i),
                                        r[1].is_null() ? std::nullopt : std::optional<std::int64_t>(r[1].i),
                                        r[2].i == 1, r[3].i != 0});
    return {};
  }
  db::Result<std::optional<std::int64_t>> parent(std::int64_t department) { return db_.query_int(kParentSql, department); }

 private:
  db::Db& db_;
};

// `linked` is empty for an account that belongs to no person.
struct AccountFacts {
  bool enabled = false;
  std::optional<std::uint32_t> linked;
};

// The standard library has no hash for pairs. Multiplying the account id before the XOR keeps
// swapped pairs such as (1, 2) and (2, 1) from simply cancelling to the same value.
struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::uint32_t>& p) const {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(p.first) * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

// Holds only what is the same for everybody; enabled state and exclusion are added per level,
// because exclusion depends on the person asked about.
struct RawCandidate {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> account_id;
};

// The tables read once into memory; the rule then runs on map lookups.
class MemorySource {
 public:
  // Must succeed before the rule runs, and once per object: the candidate, include and people
  // lists are appended to, so a second load would double them. A failed read leaves the maps
  // partly filled.
  db::Status load(db::Db& db) {
    auto accounts = db.query_rows(kAccountsSql);
    if (!accounts) return std::unexpected(accounts.error());
    for (const auto& r : *accounts)
      accounts_[r[0].i] = AccountFacts{r[1].i == 1, r[2].is_null() ? std::nullopt
                                                                   : std::optional<std::uint32_t>(
                                                                         static_cast<std::uint32_t>(r[2].i))};
    auto candidates = db.query_rows(kAllCandidatesSql);
    if (!candidates) return std::unexpected(candidates.error());
    for (const auto& r : *candidates)
      candidates_[r[0].i].push_back(
          RawCandidate{static_cast<std::uint32_t>(r[1].i), r[2].is_null() ? std::nullopt : std::optional<std::int64_t>(r[2].i)});
    auto entries = db.query_rows(kListEntriesSql);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& r : *entries) {
      const auto user_no = static_cast<std::uint32_t>(r[1].i);
      if (r[2].s == "include") includes_[user_no].push_back(r[0].i);
      else excluded_.insert({r[0].i, user_no});
    }
    auto overrides = db.query_rows(kOverridesSql);
    if (!overrides) return std::unexpected(overrides.error());
    for (const auto& r : *overrides) overrides_[static_cast<std::uint32_t>(r[0].i)] = r[1].i;
    auto parents = db.query_rows(kParentsSql);
    if (!parents) return std::unexpected(parents.error());
    for (const auto& r : *parents) parents_[r[0].i] = r[1].i;
    auto departments = db.query_rows(kPersonDepartmentsSql);
    if (!departments) return std::unexpected(departments.error());
    // try_emplace keeps the first department read for a person and ignores later ones, so each
    // person starts from one department, as with the LIMIT 1 of the single-person query.
    for (const auto& r : *departments) departments_.try_emplace(static_cast<std::uint32_t>(r[0].i), r[1].i);
    auto people = db.query_rows(kPeopleSql);
    if (!people) return std::unexpected(people.error());
    people_.reserve(people->size());
    for (const auto& r : *people) people_.push_back(static_cast<std::uint32_t>(r[0].i));
    return {};
  }

  const std::vector<std::uint32_t>& people() const { return people_; }

  db::Result<std::optional<std::int64_t>> eligible_override(std::uint32_t u) const {
    auto it = overrides_.find(u);
    if (it == overrides_.end() || !eligible(it->second, u)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{it->second};
  }
  db::Status add_includes(std::uint32_t u, std::vector<std::int64_t>& out) const {
    // The raw list is loaded unfiltered, so the enabled and own-account conditions that
    // kIncludeSql applies are checked here.
    if (auto it = includes_.find(u); it != includes_.end())
      for (std::int64_t account : it->second)
        if (eligible(account, u)) out.push_back(account);
    return {};
  }
  db::Result<std::optional<std::int64_t>> start_department(std::uint32_t u) const {
    auto it = departments_.find(u);
    if (it == departments_.end()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{it->second};
  }
  db::Status fill_level(std::int64_t department, std::uint32_t u, Level& out) const {
    auto it = candidates_.find(department);
    // A department without candidates leaves its level empty and is no error; the walk goes on to
    // its parent.
    if (it == candidates_.end()) return {};
    for (const RawCandidate& c : it->second) {
      // A candidate without an account, or with one not found, is still added, as not enabled, so
      // that is_candidate can see the person.
      const AccountFacts* account = c.account_id ? find_account(*c.account_id) : nullptr;
      out.push_back(DepartmentCandidate{c.user_no, c.account_id, account && account->enabled,
                                        c.account_id && excluded_.contains({*c.account_id, u})});
    }
    return {};
  }
  db::Result<std::optional<std::int64_t>> parent(std::int64_t department) const {
    auto it = parents_.find(department);
    // Top departments are not loaded into the map, so a miss means there is no parent and ends the
    // walk.
    if (it == parents_.end()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{it->second};
  }

 private:
  const AccountFacts* find_account(std::int64_t id) const {
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : &it->second;
  }
  // Exists, is enabled and is not the person's own account: nobody approves their own requests.
  bool eligible(std::int64_t account, std::uint32_t u) const {
    const AccountFacts* a = find_account(account);
    // An empty optional compares unequal to any number, so an account linked to nobody is
    // eligible.
    return a && a->enabled && a->linked != u;
  }

  std::unordered_map<std::int64_t, AccountFacts> accounts_;
  std::unordered_map<std::int64_t, std::vector<RawCandidate>> candidates_;
  std::unordered_map<std::uint32_t, std::vector<std::int64_t>> includes_;
  // Keyed by account and person together: an exclusion for one person leaves the account usable
  // for others.
  std::unordered_set<std::pair<std::int64_t, std::uint32_t>, PairHash> excluded_;
  std::unordered_map<std::uint32_t, std::int64_t> overrides_;
  std::unordered_map<std::int64_t, std::int64_t> parents_;
  std::unordered_map<std::uint32_t, std::int64_t> departments_;
  std::vector<std::uint32_t> people_;
};

}  // namespace

// Costs one query when an override applies. Otherwise it takes three, plus two for each department
// visited, so at most 3 + 2 * 10 = 23.
db::Result<std::vector<std::int64_t>> approvers_of_person(db::Db& db, std::uint32_t user_no) {
  QuerySource src(db);
  std::vector<Level> levels;
  return approvers_by_rule(src, user_no, levels);
}

// Reads the tables once and then applies the rule to each row of users. A person without approvers
// still gets an entry, with an empty list. The first error ends the build and no partial map is
// returned.
db::Result<auth::ApproverMap> build_approver_map(db::Db& db) {
  MemorySource src;
  if (auto s = src.load(db); !s) return std::unexpected(s.error());
  auth::ApproverMap map;
  // Shared by the whole loop so that the level buffers are allocated once and reused from person
  // to person.
  std::vector<Level> levels;
  for (std::uint32_t u : src.people()) {
    auto approvers = approvers_by_rule(src, u, levels);
    if (!approvers) return std::unexpected(approvers.error());
    // People come ordered by user_no, so each new key belongs at the end and the hint spares a
    // search.
    map.emplace_hint(map.end(), u, std::move(*approvers));
  }
  return map;
}

// With `fill` false the table exists but is empty, so statements that name it still work. On a
// failure part way, rows already inserted stay unless the caller rolls back.
db::Status build_approval_team(db::Db& db, bool fill) {
  if (auto s = db.exec(kTeamResetSql); !s) return s;
  if (!fill) return {};
  // SQLite resolves table names when it prepares, so the reset that creates the table has to run
  // first.
  auto insert = db.prepare(kTeamInsertSql);
  if (!insert) return std::unexpected(insert.error());
  auto map = build_approver_map(db);
  if (!map) return std::unexpected(map.error());
  // Turns the map round: person 5 with approvers {3, 7} becomes the rows (3, 5) and (7, 5).
  for (const auto& [user_no, accounts] : *map)
    for (std::int64_t account : accounts) {
      if (auto b = insert->bind_all(account, user_no); !b) return b;
      if (auto s = insert->step(); !s) return std::unexpected(s.error());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // must precede the next bind.
      if (auto r = insert->reset(); !r) return r;
    }
  return {};
}

}  // namespace attendance
