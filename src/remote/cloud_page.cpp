#include "remote/cloud_page.h"

#include "auth/group_admin.h"
#include "auth/sessions.h"
#include "base/json.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_access.h"
#include "cloud/site_identity.h"
#include "db/settings.h"
#include "remote/connector_manifest.h"

namespace remote {
namespace {

namespace json = base::json;

constexpr std::string_view kSupportGroupsQuery =
    "SELECT id,name,builtin='system' FROM auth_groups ORDER BY builtin!='system',id";

// Each support value on a connection of its own, so that one failure spoils only its member.
template <class Read>
json::Value read_on_own_connection(const db::Connect& connect, json::Value fallback, Read read) {
  auto db = connect();
  if (!db) return fallback;
  auto value = read(*db);
  return value ? std::move(*value) : fallback;
}

json::Value support_group_rows(db::Db& db) {
  auto rows = db.query_rows(kSupportGroupsQuery);
  if (!rows) return json::Array{};
  json::Array groups;
  for (const auto& r : *rows)
    groups.emplace_back(json::Object{{"id", r[0].i}, {"name", r[1].s}, {"system", r[2].i != 0}});
  return groups;
}

}  // namespace

base::Document remote_status_document(const std::string& db_path, const db::Connect& connect) {
  const cloud::CompanyInfo company = cloud::local_company_info(connect);
  json::Object doc{
      {"hw_code", cloud::hardware_code()},
      {"local_company_name", company.display_name},
      {"registered", false},
      {"scenario", company.scenario},
      {"test_server", cloud::is_local_test_url(cloud::cloud_base_url())},
  };
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::answer_with_ok(true, std::move(doc));
  doc["registered"] = true;
  doc["site_id"] = state->site_id;
  doc["last_ok"] = state->last_ok;
  doc["last_error"] = state->last_error;
  doc["now"] = db::unix_now();
  const cloud::RemoteStatus status = cloud::remote_status_snapshot();
  auto manifest = parse_connector_manifest(state->connector_manifest);
  doc["remote"] = json::Object{
      {"branch_enabled", state->branch_enabled},
      {"connector_version", manifest ? manifest->version : std::string()},
      {"detail", status.message},
      {"enabled", state->remote_enabled},
      {"host", state->remote_host},
      {"phase", status.phase},
      {"port", status.port},
      {"port_setting", state->remote_port},
  };
  doc["custom"] = state->remote_custom;
  doc["support_enabled"] = read_on_own_connection(connect, false, [](db::Db& db) -> db::Result<json::Value> {
    auto on = auth::support_enabled(db);
    if (!on) return std::unexpected(on.error());
    return json::Value(*on);
  });
  doc["support_group"] = read_on_own_connection(connect, json::Value(), [](db::Db& db) -> db::Result<json::Value> {
    auto group = auth::read_support_group(db);
    if (!group) return std::unexpected(group.error());
    return *group ? json::Value(**group) : json::Value();
  });
  doc["support_lan"] = read_on_own_connection(connect, false, [](db::Db& db) -> db::Result<json::Value> {
    auto on = auth::support_lan_enabled(db);
    if (!on) return std::unexpected(on.error());
    return json::Value(*on);
  });
  doc["support_groups"] = read_on_own_connection(
      connect, json::Array{}, [](db::Db& db) -> db::Result<json::Value> { return support_group_rows(db); });
  return base::answer_with_ok(true, std::move(doc));
}

}  // namespace remote
