/*
 * Builds the account administration listing as JSON and applies one action to a batch of accounts.
 * The listing reads the account rows in one query, then works out each account's review scope,
 * shown role, reviewers and warning flags before adding the groups and departments. The batch runs
 * in one immediate transaction that checks the request, writes account by account, syncs roles,
 * confirms that a system administrator remains, records the audit entry and commits last. A return
 * before that commit therefore gives up the whole batch.
 */
#include "auth/account_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/account_email.h"
#include "auth/audit.h"
#include "auth/email.h"
#include "auth/group_admin.h"
#include "auth/groups.h"
#include "auth/route_permissions.h"
#include "auth/sessions.h"
#include "db/settings.h"
#include "base/json.h"
#include "base/parse.h"

namespace auth {
namespace {

namespace json = base::json;

constexpr std::string_view kBatchSize = "請選擇 1～500 個帳號";
constexpr std::string_view kUnknownAction = "未知的批次操作";
constexpr std::string_view kChooseGroup = "請選擇群組";
constexpr std::string_view kAccountGone = "選取的帳號已不存在，請重新整理";
// Takes the group name first and the joined account names second. Both are strings, so swapped
// arguments would still compile and only the message would be wrong.
constexpr std::string_view kNeedsEmailList = "「{}」需要 Email，這些帳號還沒有 Email，先補上再移：{}";
constexpr std::string_view kMovedIn = "已將 {} 個帳號移到「{}」";
constexpr std::string_view kMovedOut = "已將 {} 個帳號移出「{}」";
constexpr std::string_view kDisabled = "已停用 {} 個帳號，其登入已撤銷";
constexpr std::string_view kEnabled = "已啟用 {} 個帳號";


// Comma pieces read as integers; pieces that do not parse are dropped.
std::vector<std::int64_t> integer_pieces(std::string_view text) {
  std::vector<std::int64_t> out;
  for (const auto& piece : split_comma_set(text))
    if (auto n = base::parse_i64(piece)) out.push_back(*n);
  return out;
}

// Serves both the 32-bit user numbers and the 64-bit ids by widening them to one integer type. An
// empty vector becomes an empty array, not null.
template <class T>
json::Array number_array(const std::vector<T>& v) {
  json::Array a;
  for (T n : v) a.emplace_back(static_cast<long long>(n));
  return a;
}

json::Array text_array(const std::vector<std::string>& v) {
  json::Array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// One row of the query in account_rows. `person` is none for an account with no linked person,
// while the name and status are then empty text. `permission_text` and `group_text` are still
// comma-joined and are split by list_auth_accounts.
struct AccountRow {
  std::int64_t id = 0;
  std::string username, role;
  bool enabled = false;
  std::optional<std::uint32_t> person;
  std::string person_name, employment_status, permission_text, group_text, created_at;
  std::optional<std::string> last_login_at;
  bool stale = false;
  std::string email;
};

// The left joins keep accounts without a linked person. Permissions and groups come from
// subqueries, not joins, so an account in several groups still gives one row, and DISTINCT lists a
// permission granted by two groups once.
db::Result<std::vector<AccountRow>> account_rows(db::Db& db) {
  // The columns are read by position below, so a new one must go at the end or shift the indexes.
  // Column 11 marks accounts that never logged in and are older than 30 days: one created 31 days
  // ago qualifies, one created 29 days ago does not. The ages are compared as text against the
  // result of datetime().
  auto st = db.prepare(
      "SELECT a.id,a.username,a.role,a.enabled,p.user_no,COALESCE(u.name,''),COALESCE(u.employment_status,''),"
      "COALESCE((SELECT group_concat(DISTINCT gp.permission) FROM auth_account_groups ag JOIN auth_group_permissions "
      "gp ON gp.group_id=ag.group_id WHERE ag.account_id=a.id),''),"
      "COALESCE((SELECT group_concat(ag.group_id) FROM auth_account_groups ag WHERE ag.account_id=a.id),''),"
      "a.created_at,a.last_login_at,a.last_login_at IS NULL AND a.created_at<datetime(?1,'-30 days'),a.email "
      "FROM auth_accounts a LEFT JOIN auth_account_people p ON p.account_id=a.id "
      "LEFT JOIN users u ON u.user_no=p.user_no ORDER BY a.enabled DESC,a.username");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(db::utc_now_text()); !b) return std::unexpected(b.error());
  std::vector<AccountRow> out;
  while (true) {
    // A step has three outcomes: an error, false at the end of the rows, or true with a row to
    // read. An error drops the rows gathered so far, so callers never get a partial list.
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    AccountRow r;
    r.id = st->int64(0);
    r.username = st->text(1);
    r.role = st->text(2);
    r.enabled = st->int64(3) != 0;
    if (auto n = st->opt_int64(4)) r.person = static_cast<std::uint32_t>(*n);
    r.person_name = st->text(5);
    r.employment_status = st->text(6);
    r.permission_text = st->text(7);
    r.group_text = st->text(8);
    r.created_at = st->text(9);
    r.last_login_at = st->opt_text(10);
    r.stale = st->int64(11) != 0;
    r.email = st->text(12);
    out.push_back(std::move(r));
  }
  return out;
}

// Active departments come first, then names without regard to ASCII case. A missing parent or
// manager becomes JSON null, so it can't be mistaken for number 0.
db::Result<json::Value> departments_json(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT d.id,d.name,d.parent_id,d.active,d.manager_user_no,COALESCE((SELECT group_concat(x.user_no) FROM "
      "hr_department_approvers x WHERE x.department_id=d.id),'') FROM hr_departments d "
      "ORDER BY d.active DESC,d.name COLLATE NOCASE");
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  for (auto& r : *rows) {
    json::Array approvers;
    // Walks the comma-joined approvers. "12,7" yields 12, drops three characters, then yields 7
    // and stops because no comma is left. Empty text skips the loop and leaves an empty array.
    std::string_view rest = r[5].s;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto n = base::parse_i64(rest.substr(0, comma))) approvers.emplace_back(static_cast<long long>(*n));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // The keys stand in the byte order that the answer promises, so a new key belongs at its
    // sorted place. The name can be moved out because the row is not read again.
    out.emplace_back(json::Object{
        {"active", r[3].i != 0},
        {"approvers", std::move(approvers)},
        {"id", static_cast<long long>(r[0].i)},
        {"manager_user_no", r[4].is_null() ? json::Value() : json::Value(static_cast<long long>(r[4].i))},
        {"name", std::move(r[1].s)},
        {"parent_id", r[2].is_null() ? json::Value() : json::Value(static_cast<long long>(r[2].i))},
    });
  }
  return json::Value(std::move(out));
}

}  // namespace

// The mode is bound as given and not checked. A mode without rows gives an empty vector, not an
// error.
db::Result<std::vector<std::uint32_t>> approval_people_of_account(db::Db& db, std::int64_t account_id,
                                                                  std::string_view mode) {
  auto rows = db.query_rows("SELECT user_no FROM approval_people WHERE account_id=?1 AND mode=?2 ORDER BY user_no",
                            account_id, mode);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> out;
  for (const auto& r : *rows) out.push_back(static_cast<std::uint32_t>(r[0].i));
  return out;
}

db::Result<base::Document> list_auth_accounts(db::Db& db, const ApproverMap& approver_map) {
  auto rows = account_rows(db);
  if (!rows) return std::unexpected(rows.error());
  // Covers disabled accounts too, so reviewer ids can be turned into names below without another
  // query.
  std::map<std::int64_t, std::string> names;
  for (const auto& r : *rows) names[r.id] = r.username;

  json::Array accounts;
  for (const auto& r : *rows) {
    // Departments that the linked person manages or co-approves. The EXISTS test lists a
    // department once even when the person is both. Accounts without a person keep an empty scope.
    std::vector<std::int64_t> scope_departments;
    if (r.person) {
      auto d = db.query_rows(
          "SELECT d.id FROM hr_departments d JOIN auth_account_people p ON p.account_id=?1 WHERE "
          "d.manager_user_no=p.user_no OR EXISTS(SELECT 1 FROM hr_department_approvers x WHERE x.department_id=d.id "
          "AND x.user_no=p.user_no) ORDER BY d.id",
          r.id);
      if (!d) return std::unexpected(d.error());
      for (const auto& row : *d) scope_departments.push_back(row[0].i);
    }
    auto include = approval_people_of_account(db, r.id, "include");
    if (!include) return std::unexpected(include.error());
    auto exclude = approval_people_of_account(db, r.id, "exclude");
    if (!exclude) return std::unexpected(exclude.error());

    std::string role = r.role;
    // For a linked account the stored role is replaced by one derived from its actual scope: one
    // department or one "include" row is enough for "manager". Having only "exclude" rows still
    // gives "employee".
    if (r.person) role = !scope_departments.empty() || !include->empty() ? "manager" : "employee";
    const std::vector<std::string> permissions = split_comma_set(r.permission_text);
    std::vector<std::int64_t> groups = integer_pieces(r.group_text);
    // Sorting as numbers puts 3 before 12, which text order would not, and makes the output
    // independent of the order in which SQLite joined the ids.
    std::sort(groups.begin(), groups.end());

    // Reads the map backwards, from account to people. With {5: [2, 9], 8: [9]}, account 9 reviews
    // 5 and 8 while account 2 reviews only 5. Map order keeps the result ascending.
    std::vector<std::uint32_t> reviewed;
    for (const auto& [user_no, ids] : approver_map)
      if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) reviewed.push_back(user_no);

    // The forward direction: the accounts that review this account's own person. An id with no
    // matching account is kept with an empty username.
    json::Array approvers;
    if (!approver_map.empty() && r.person) {
      if (auto it = approver_map.find(*r.person); it != approver_map.end())
        for (std::int64_t id : it->second) {
          auto name = names.find(id);
          approvers.emplace_back(json::Object{{"id", static_cast<long long>(id)},
                                              {"username", name == names.end() ? std::string() : name->second}});
        }
    }

    const auto effective = pick_valid_email(r.email, r.username);
    // An empty status, as when the person has no user row, also counts as inactive. The
    // "no_approver" test reads `approvers`, so the flags must be settled before that array is
    // moved into the answer. With an empty approver map, every active linked person gets that
    // flag.
    json::Array flags;
    if (has_system_permission(permissions)) flags.emplace_back("system");
    if (r.person && r.employment_status != "active") flags.emplace_back("person_inactive");
    if (r.stale) flags.emplace_back("never_logged_in");
    if (!effective && grants_management_permission(permissions)) flags.emplace_back("email_missing");
    if (r.person && r.employment_status == "active" && approvers.empty()) flags.emplace_back("no_approver");

    std::optional<std::int64_t> override_id;
    if (r.person) {
      auto o = db.query_int("SELECT account_id FROM approval_overrides WHERE user_no=?1", *r.person);
      if (!o) return std::unexpected(o.error());
      override_id = *o;
    }

    accounts.emplace_back(json::Object{
        {"approver_override", override_id},
        {"approvers", std::move(approvers)},
        {"created_at", r.created_at},
        {"email", r.email},
        {"email_effective", effective},
        {"enabled", r.enabled},
        {"flags", std::move(flags)},
        {"groups", number_array(groups)},
        {"id", static_cast<long long>(r.id)},
        {"last_login_at", r.last_login_at},
        {"manager_user_nos", number_array(reviewed)},
        {"permissions", text_array(permissions)},
        {"person_name", r.person_name},
        {"person_user_no", r.person},
        {"role", role},
        {"scope_departments", number_array(scope_departments)},
        {"scope_exclude", number_array(*exclude)},
        {"scope_include", number_array(*include)},
        {"username", r.username},
    });
  }

  auto group_list = list_auth_groups(db);
  if (!group_list) return std::unexpected(group_list.error());
  // Reuses the "groups" member of the group listing. If it is absent, the value keeps its default.
  json::Value groups;
  if (const json::Value* g = group_list->body.find("groups")) groups = *g;

  auto departments = departments_json(db);
  if (!departments) return std::unexpected(departments.error());
  return base::answer_with_ok(true, json::Object{{"accounts", std::move(accounts)},
                                                 {"departments", std::move(*departments)},
                                                 {"groups", std::move(groups)}});
}

base::Outcome<std::string> batch_update_accounts(db::Db& db, const AccountSession& session,
                                                 std::string_view action,
                                                 const std::vector<std::int64_t>& ids,
                                                 std::optional<std::int64_t> group_id) {
  if (!has_system_permission(session.permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsAdmin);
  if (ids.empty() || ids.size() > 500) return base::refuse(base::RefusalKind::invalid_input, kBatchSize);
  // The immediate transaction takes SQLite's write lock up front, so the checks below still hold
  // when the writes run.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());

  // Sorts the action into one of two families and refuses anything else before a write. `group_id`
  // matters only to the group actions.
  const bool grouping = action == "add_group" || action == "remove_group";
  const bool switching = action == "disable" || action == "enable";
  if (!grouping && !switching) return base::refuse(base::RefusalKind::invalid_input, kUnknownAction);
  std::string group_name;
  if (grouping) {
    if (!group_id) return base::refuse(base::RefusalKind::invalid_input, kChooseGroup);
    auto name = db.query_text("SELECT name FROM auth_groups WHERE id=?1", *group_id);
    if (!name) return db::refused(name.error());
    if (!*name) return base::refuse(base::RefusalKind::not_found, kGroupGoneText);
    group_name = **name;
  }

  if (action == "add_group") {
    // A management group needs an address for each member. The whole list is scanned before any
    // write so that one refusal can name every account lacking one. Ids without a row are skipped
    // here because the write loop refuses them.
    auto management = group_grants_management(db, *group_id);
    if (!management) return db::refused(management.error());
    if (*management) {
      std::string missing;
      for (std::int64_t id : ids) {
        auto row = db.query_rows("SELECT email,username FROM auth_accounts WHERE id=?1", id);
        if (!row) return db::refused(row.error());
        if (row->empty() || pick_valid_email((*row)[0][0].s, (*row)[0][1].s)) continue;
        if (!missing.empty()) missing += "、";
        missing += (*row)[0][1].s;
      }
      if (!missing.empty()) return base::refuse(base::RefusalKind::conflict, fmt::format(kNeedsEmailList, group_name, missing));
    }
  }

  std::vector<std::string> done;
  for (std::int64_t id : ids) {
    auto name = db.query_text("SELECT username FROM auth_accounts WHERE id=?1", id);
    if (!name) return db::refused(name.error());
    if (!*name) return base::refuse(base::RefusalKind::not_found, kAccountGone);
    // Starts as a success value, so each branch can run its second statement only if the first one
    // worked, with one shared check after them.
    db::Result<int> r = 0;
    if (action == "add_group") {
      // Adding is really a move: an account in group 2 that is added to group 5 ends up in group 5
      // only.
      r = db.run("DELETE FROM auth_account_groups WHERE account_id=?1", id);
      if (r) r = db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group_id);
    } else if (action == "remove_group") {
      // An account outside the group matches no row. That is not an error, and the account still
      // counts in the message.
      r = db.run("DELETE FROM auth_account_groups WHERE account_id=?1 AND group_id=?2", id, *group_id);
    } else {
      const bool enable = action == "enable";
      // Both directions clear the stored reason. Disabling also deletes the account's sessions, so
      // existing logins end with it.
      r = db.run("UPDATE auth_accounts SET enabled=?1,disabled_reason=NULL WHERE id=?2", enable, id);
      if (r && !enable) r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", id);
    }
    if (!r) return db::refused(r.error());
    done.push_back(std::move(**name));
  }

  // Must follow the writes, since the administrator check has to see the batch's result. The inner
  // value of `guard` is the refusal text. Refusing here, before the commit, keeps a batch from
  // removing the last system administrator.
  if (auto s = sync_account_roles(db); !s) return db::refused(s.error());
  auto guard = check_system_admin_remains(db);
  if (!guard) return db::refused(guard.error());
  if (*guard) return base::refuse(base::RefusalKind::conflict, **guard);

  // The entry is written in the same transaction, so it exists only if the batch took effect. For
  // a switch the group stays empty, as in "action=disable;group=;accounts=a1,b2".
  std::string accounts;
  for (const auto& n : done) accounts += (accounts.empty() ? "" : ",") + n;
  const std::string target = "action=" + std::string(action) + ";group=" + group_name + ";accounts=" + accounts;
  if (auto a = write_audit(db, session.id, "account_batch", target, AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());

  const std::size_t n = done.size();
  if (action == "add_group") return fmt::format(kMovedIn, n, group_name);
  if (action == "remove_group") return fmt::format(kMovedOut, n, group_name);
  if (action == "disable") return fmt::format(kDisabled, n);
  return fmt::format(kEnabled, n);
}

}  // namespace auth
