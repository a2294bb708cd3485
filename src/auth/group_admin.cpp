#include "auth/group_admin.h"

#include <algorithm>

#include "auth/groups.h"
#include "db/settings.h"
#include "web/json.h"
#include "web/params.h"

namespace auth {
namespace {

namespace json = web::json;

// Permissions re-ordered by PERMISSION_ORDER; texts outside the eight names are left out.
std::vector<std::string> in_permission_order(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (auto p : PERMISSION_ORDER)
    if (std::find(names.begin(), names.end(), p) != names.end()) out.emplace_back(p);
  return out;
}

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

}  // namespace

AccountSession apply_module_gates(AccountSession p, const ModuleSwitches& modules) {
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
  return web::parse_i64(**text);
}

db::Result<std::string> group_name_or_missing(db::Db& db) {
  auto group = read_support_group(db);
  if (!group) return std::unexpected(group.error());
  if (!*group) return std::string();
  auto name = db.query_text("SELECT name FROM auth_groups WHERE id=?1", **group);
  if (!name) return std::unexpected(name.error());
  return name->value_or(std::string(kSupportGroupMissing));
}

db::Result<AccountSession> support_principal(db::Db& db, std::int64_t negated_session_id, std::string_view operator_name,
                                             std::string_view csrf) {
  auto group = read_support_group(db);
  if (!group) return std::unexpected(group.error());
  AccountSession p;
  p.id = negated_session_id;
  p.username = std::string(kSupportUserPrefix) + std::string(operator_name);
  p.csrf = std::string(csrf);
  if (!*group) {
    for (auto name : PERMISSION_ORDER) p.permissions.emplace_back(name);
  } else {
    auto granted = texts(db, "SELECT permission FROM auth_group_permissions WHERE group_id=?1", **group);
    if (!granted) return std::unexpected(granted.error());
    p.permissions = in_permission_order(*granted);
    auto denied = texts(db, "SELECT item FROM auth_group_denied WHERE group_id=?1 ORDER BY item", **group);
    if (!denied) return std::unexpected(denied.error());
    p.denied = std::move(*denied);
  }
  // A principal's permissions are kept in ascending order wherever they are shown.
  std::sort(p.permissions.begin(), p.permissions.end());
  p.role = std::find(p.permissions.begin(), p.permissions.end(), "system") != p.permissions.end() ? "admin" : "viewer";
  return p;
}

db::Result<std::string> list_auth_groups(db::Db& db) {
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
      member_list.emplace_back(json::Object{{"enabled", m[2].i != 0},
                                            {"id", static_cast<long long>(m[0].i)},
                                            {"username", std::move(m[1].s)}});
    out.emplace_back(json::Object{{"builtin", std::move(g[3].s)},
                                  {"denied", text_array(*denied)},
                                  {"description", std::move(g[2].s)},
                                  {"id", static_cast<long long>(id)},
                                  {"members", std::move(member_list)},
                                  {"name", std::move(g[1].s)},
                                  {"permissions", text_array(in_permission_order(*granted))}});
  }
  return json::dump(json::Object{{"groups", std::move(out)}, {"ok", true}});
}

}  // namespace auth
