/*
 * Saves, deletes and lists account groups, and works out the rights of a remote-support session or
 * of a principal under the module switches. Saving and deleting share one path: check the caller's
 * system permission, open an immediate transaction, write, run admin_guard, add the audit row,
 * commit. The guard reads the state the writes have left, so it must stay after them and before
 * the commit. The support group is only an id in the app settings, which read_support_group parses
 * for deletion, for the name lookup and for the support principal.
 */
#include "auth/group_admin.h"

#include <algorithm>
#include <set>

#include "auth/audit.h"
#include "auth/groups.h"
#include "auth/route_permissions.h"
#include "db/settings.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"

namespace auth {
namespace {

namespace json = base::json;

// Permissions re-ordered by PERMISSION_ORDER; texts outside the eight names are left out.
std::vector<std::string> in_permission_order(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // Walks the fixed order and looks each entry up in the input, so a repeated name comes out once:
  // {"remote","system"} gives system, remote.
  for (auto p : PERMISSION_ORDER)
    if (std::find(names.begin(), names.end(), p) != names.end()) out.emplace_back(p);
  return out;
}

// Collects the first column of a query that takes one id as ?1; that column has to be text.
db::Result<std::vector<std::string>> texts(db::Db& db, std::string_view sql, std::int64_t id) {
  auto rows = db.query_rows(sql, id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::move(r[0].s));
  return out;
}

json::Array text_array(const std::vector<std::string>& v) {
  json::Array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

constexpr std::string_view kBadName = "請填寫群組名稱（最多 40 字）";
constexpr std::string_view kBadDescription = "群組說明最多 200 字";
constexpr std::string_view kInvalidEntry = "權限設定包含無效項目";
constexpr std::string_view kNameTaken = "群組名稱已存在";
constexpr std::string_view kSuperAdminUndeletable = "超級管理員群組不能刪除";
constexpr std::string_view kSupportGroupInUse =
    "這個群組正用在「廠商遠端協助」的權限，請先到「系統設定 → 雲端服務」改選其他群組";

bool is_permission_name(std::string_view p) {
  return std::find(PERMISSION_ORDER.begin(), PERMISSION_ORDER.end(), p) != PERMISSION_ORDER.end();
}

// Follows the set's ascending order, so {"people","access"} gives "access,people" whatever order
// the request used.
std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ',';
    out += i;
  }
  return out;
}

// The guard that keeps one enabled system administrator, run after the writes.
base::Outcome<void> admin_guard(db::Db& db) {
  // Brings the role column in line with the changed groups. The check that follows counts from the
  // group tables and does not read the role.
  if (auto s = sync_account_roles(db); !s) return db::refused(s.error());
  auto guard = check_system_admin_remains(db);
  if (!guard) return db::refused(guard.error());
  // A text means that no qualifying administrator is left. The caller then returns before its
  // commit.
  if (*guard) return base::refuse(base::RefusalKind::conflict, **guard);
  return {};
}

}  // namespace

base::Outcome<std::int64_t> save_auth_group(db::Db& db, const AccountSession& session,
                                            std::optional<std::int64_t> id, std::string_view name_in,
                                            std::string_view description_in,
                                            const std::vector<std::string>& permission_texts,
                                            const std::vector<std::string>& denied_texts) {
  if (!has_system_permission(session.permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsAdmin);
  const std::string name(base::trim_space(name_in));
  // The limit applies to the trimmed name, so surrounding spaces do not count towards the 40.
  if (name.empty() || base::char_count(name) > 40) return base::refuse(base::RefusalKind::invalid_input, kBadName);
  const std::string description(base::trim_space(description_in));
  if (base::char_count(description) > 200) return base::refuse(base::RefusalKind::invalid_input, kBadDescription);
  // A set drops repeated names, so the plain INSERTs further down never meet the same pair twice.
  std::set<std::string> permissions;
  for (const auto& p : permission_texts) {
    if (!is_permission_name(p)) return base::refuse(base::RefusalKind::invalid_input, kInvalidEntry);
    permissions.insert(p);
  }
  std::set<std::string> items;
  for (const auto& d : denied_texts) {
    auto owner = item_permission(d);
    if (!owner) return base::refuse(base::RefusalKind::invalid_input, kInvalidEntry);
    // Needs the complete permission set, so this loop runs second. An item with an empty owner
    // depends on no permission and is kept; an item owned by payroll is dropped when payroll is
    // not granted. An unknown item refuses the whole save.
    if (owner->empty() || permissions.contains(std::string(*owner))) items.insert(d);
  }

  // Takes SQLite's write lock at the start, so what the checks below read cannot be changed by
  // another connection before the writes.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  if (id) {
    auto builtin = db.query_text("SELECT builtin FROM auth_groups WHERE id=?1", *id);
    if (!builtin) return db::refused(builtin.error());
    // The submitted rights are replaced for the built-in group, while its name and description can
    // still change. A missing id passes here and is caught by the row count of the UPDATE.
    if (builtin->value_or("") == "system") {
      permissions = {PERMISSION_ORDER.begin(), PERMISSION_ORDER.end()};
      items.clear();
    }
  }
  // Leaves the group's own row out, so saving under an unchanged name is no clash. For a new group
  // ?2 is NULL, and IS NOT then matches every id; with <> the comparison would be NULL and a taken
  // name would be missed.
  auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1 AND id IS NOT ?2)", name, id);
  if (!taken) return db::refused(taken.error());
  if (taken->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kNameTaken);

  std::int64_t group_id;
  const std::vector<std::string> permission_list(permissions.begin(), permissions.end());
  if (id) {
    auto changed = db.run("UPDATE auth_groups SET name=?1,description=?2 WHERE id=?3", name, description, *id);
    if (!changed) return db::refused(changed.error());
    // SQLite counts a matched row even when its values stay the same, so zero means that the id
    // does not exist.
    if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kGroupGoneText);
    group_id = *id;
    // The old grants go as a whole and the new set is inserted, so a permission left out of the
    // request is withdrawn.
    if (auto r = db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", group_id); !r) return db::refused(r.error());
    for (const auto& p : permission_list)
      if (auto r = db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group_id, p); !r)
        return db::refused(r.error());
  } else {
    // The empty builtin makes this an ordinary group, one that delete_auth_group does not refuse
    // as the system group.
    auto made = create_auth_group(db, name, description, "", permission_list);
    if (!made) return db::refused(made.error());
    group_id = *made;
  }
  // Serves both branches: it finds nothing for a new group and clears the earlier denials of an
  // existing one.
  if (auto r = db.run("DELETE FROM auth_group_denied WHERE group_id=?1", group_id); !r) return db::refused(r.error());
  for (const auto& item : items)
    if (auto r = db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group_id, item); !r)
      return db::refused(r.error());
  // Runs once grants and denials are both in place, since either can remove the last
  // administrator: by dropping system or by denying system.accounts.
  if (auto guard = admin_guard(db); !guard) return std::unexpected(guard.error());
  // Records what was stored, not what was sent. A group "Office" with two permissions and no
  // denied item gives "Office;permissions=access,people;off=".
  const std::string target = name + ";permissions=" + joined(permissions) + ";off=" + joined(items);
  // Written before the commit, so a row that goes to the table is stored together with the change
  // it describes.
  if (auto a = write_audit(db, session.id, "group_save", target, AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return group_id;
}

base::Outcome<void> delete_auth_group(db::Db& db, const AccountSession& session, std::int64_t id) {
  if (!has_system_permission(session.permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsAdmin);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto rows = db.query_rows("SELECT name,builtin FROM auth_groups WHERE id=?1", id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kGroupGoneText);
  // The name is copied now because the audit row needs it after the group is gone.
  const std::string name = (*rows)[0][0].s;
  if ((*rows)[0][1].s == "system") return base::refuse(base::RefusalKind::conflict, kSuperAdminUndeletable);
  auto support = read_support_group(db);
  if (!support) return db::refused(support.error());
  // An empty optional never equals an id, so without a support group this check lets the deletion
  // go on. The setting lies outside the group tables, and the deletes below would leave it
  // pointing at a missing group.
  if (*support == id) return base::refuse(base::RefusalKind::conflict, kSupportGroupInUse);
  // The rows that name the group go before the group itself, an order that also holds where
  // foreign keys are enforced. Members keep their other groups.
  for (std::string_view sql :
       {"DELETE FROM auth_group_denied WHERE group_id=?1", "DELETE FROM auth_account_groups WHERE group_id=?1",
        "DELETE FROM auth_group_permissions WHERE group_id=?1", "DELETE FROM auth_groups WHERE id=?1"})
    if (auto r = db.run(sql, id); !r) return db::refused(r.error());
  // Deleting an ordinary group can still remove the last administrator when that group was the one
  // granting system.
  if (auto guard = admin_guard(db); !guard) return std::unexpected(guard.error());
  if (auto a = write_audit(db, session.id, "group_delete", name, AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

// Works on its own copy of the session and touches no table, so switching a module on again needs
// no repair of the groups.
AccountSession apply_module_gates(AccountSession p, const ModuleSwitches& modules) {
  // Noted before the drops, so a viewer who held nothing from the start stays a viewer. One
  // holding only payroll becomes restricted when payroll is off; one holding payroll and people
  // stays a viewer.
  const bool had_permissions = !p.permissions.empty();
  auto drop = [&](std::string_view name) { std::erase(p.permissions, name); };
  if (!modules.attendance) {
    drop("attendance");
    p.is_manager = false;
  }
  if (!modules.payroll) drop("payroll");
  if (!modules.members) drop("members");
  if (had_permissions && p.permissions.empty() && p.role == "viewer") p.role = "restricted";
  return p;
}

db::Result<std::optional<std::int64_t>> read_support_group(db::Db& db) {
  auto text = db::read_app_setting(db, "support_group");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::int64_t>{};
  return base::parse_i64(**text);
}

db::Result<bool> support_lan_enabled(db::Db& db) {
  auto text = db::read_app_setting(db, "support_lan");
  if (!text) return std::unexpected(text.error());
  return *text && **text == "1";
}

db::Result<std::string> group_name_or_missing(db::Db& db) {
  auto group = read_support_group(db);
  if (!group) return std::unexpected(group.error());
  if (!*group) return std::string();
  auto name = db.query_text("SELECT name FROM auth_groups WHERE id=?1", **group);
  if (!name) return std::unexpected(name.error());
  // An id without a row gives the missing text, while the empty string above means that no group
  // is set, so a caller can tell the two apart.
  return name->value_or(std::string(kSupportGroupMissing));
}

db::Result<AccountSession> support_principal(db::Db& db, std::int64_t negated_session_id,
                                             std::string_view operator_name, std::string_view csrf) {
  auto group = read_support_group(db);
  if (!group) return std::unexpected(group.error());
  AccountSession p;
  // Taken as given, already negated by the caller. It is also the actor id that the audit rows
  // above store for the session passed to them.
  p.id = negated_session_id;
  p.username = std::string(kSupportUserPrefix) + std::string(operator_name);
  p.csrf = std::string(csrf);
  if (!*group) {
    for (auto name : PERMISSION_ORDER) p.permissions.emplace_back(name);
  } else {
    // If the group is gone, both queries find no rows, and the principal ends with no permission
    // and the role viewer.
    auto granted = texts(db, "SELECT permission FROM auth_group_permissions WHERE group_id=?1", **group);
    if (!granted) return std::unexpected(granted.error());
    // Used here to keep only the eight known names; the order it gives is replaced by the sort
    // below.
    p.permissions = in_permission_order(*granted);
    auto denied = texts(db, "SELECT item FROM auth_group_denied WHERE group_id=?1 ORDER BY item", **group);
    if (!denied) return std::unexpected(denied.error());
    p.denied = std::move(*denied);
  }
  // A principal's permissions are kept in ascending order wherever they are shown.
  std::sort(p.permissions.begin(), p.permissions.end());
  // The rule sync_account_roles applies to stored accounts, worked out here from the list. Denied
  // items do not change the role.
  p.role = std::find(p.permissions.begin(), p.permissions.end(), "system") != p.permissions.end() ? "admin" : "viewer";
  return p;
}

// Queries grants, members and denials for each group in turn. The first error ends the call, so a
// partial list is never returned.
db::Result<base::Document> list_auth_groups(db::Db& db) {
  auto groups = db.query_rows("SELECT id,name,description,builtin FROM auth_groups ORDER BY id");
  if (!groups) return std::unexpected(groups.error());
  json::Array out;
  for (auto& g : *groups) {
    const std::int64_t id = g[0].i;
    auto granted = texts(db, "SELECT permission FROM auth_group_permissions WHERE group_id=?1", id);
    if (!granted) return std::unexpected(granted.error());
    auto members = db.query_rows(
        "SELECT a.id,a.username,a.enabled FROM auth_account_groups ag JOIN auth_accounts a ON a.id=ag.account_id\n"
        "WHERE ag.group_id=?1 ORDER BY a.username",
        id);
    if (!members) return std::unexpected(members.error());
    auto denied = texts(db, "SELECT item FROM auth_group_denied WHERE group_id=?1 ORDER BY item", id);
    if (!denied) return std::unexpected(denied.error());
    json::Array member_list;
    for (auto& m : *members)
      member_list.emplace_back(json::Object{
          {"enabled", m[2].i != 0}, {"id", static_cast<long long>(m[0].i)}, {"username", std::move(m[1].s)}});
    // The group's texts are moved out of the row, so each can be used only once. Permissions come
    // out in canonical order, unlike the ascending order of a principal, and unknown stored names
    // are left out.
    out.emplace_back(json::Object{{"builtin", std::move(g[3].s)},
                                  {"denied", text_array(*denied)},
                                  {"description", std::move(g[2].s)},
                                  {"id", static_cast<long long>(id)},
                                  {"members", std::move(member_list)},
                                  {"name", std::move(g[1].s)},
                                  {"permissions", text_array(in_permission_order(*granted))}});
  }
  return base::answer_with_ok(true, json::Object{{"groups", std::move(out)}});
}

}  // namespace auth
