#include "router/route_table.h"

#include "api/access_log_routes.h"
#include "api/access_routes.h"
#include "api/account_routes.h"
#include "router/chain_routes.h"
#include "router/collection_route_rows.h"
#include "router/people_route_rows.h"
#include "router/public_routes.h"
#include "router/register_routes.h"
#include "router/signin_routes.h"

namespace router {
namespace {

using enum Stage;
using enum Match;

// One line per route. A route enters the table together with its handler.
constexpr Route ROUTES[] = {
    {before_session, "GET", "/api/health", target, health_probe},
    {before_session, "GET", "/attendance-workbench", path, workbench_redirect},

    {public_page, "GET", "/lan/help", target, lan_help_page},
    {public_page, "GET", "/login", path, login_page_route},

    {sign_in, "POST", "/api/auth/reset/start", path, reset_start},
    {sign_in, "POST", "/api/auth/reset/finish", path, reset_finish},
    {sign_in, "POST", "/api/auth/login", target, local_login},
    {sign_in, "POST", "/api/auth/setup", target, first_setup},

    {account, "POST", "/api/auth/my-email", path, api::save_my_email},
    {account, "POST", "/api/auth/password/change", path, api::change_password},
    {account, "POST", "/api/auth/logout", target, api::logout},
    {account, "GET", "/api/auth/accounts", target, api::list_accounts},
    {account, "POST", "/api/auth/accounts/batch", target, api::batch_accounts},
    {account, "GET", "/api/auth/groups", target, api::list_groups},
    {account, "POST", "/api/auth/group/save", target, api::save_group},
    {account, "POST", "/api/auth/group/delete", target, api::delete_group},
    {account, "POST", "/api/auth/account/save", target, api::save_account},
    {account, "GET", "/api/auth/me", path, api::auth_me},
    {account, "GET", "/api/settings/capacity", path, api::capacity_status},
    {account, "POST", "/api/settings/capacity/save", target, api::save_capacity},
    {account, "POST", "/api/modules/save", target, api::save_modules},

    {chain, "POST", "/api/people/login/save", path, api::person_login},
    {chain, "POST", "/api/people/login/reset", path, api::person_login},
    {chain, "GET", "/", path, console_page_route},
    {chain, "GET", "/api/people/login", path, api::person_login},
    {chain, "GET", "/api/users", path, users_list_route},
    {chain, "GET", "/api/users/page", path, users_page_route},
    {chain, "GET", "/api/users/selection", path, users_selection_route},
    {chain, "GET", "/api/users/summary", path, users_summary_route},
    {chain, "GET", "/api/hr/organization", path, hr_organization_route},
    {chain, "GET", "/api/people/profile", path, people_profile_route},
    {chain, "GET", "/api/user/employment-history", path, employment_history_route},
    {chain, "POST", "/api/user/save", path, user_save_route},
    {chain, "POST", "/api/hr/department/save", path, hr_write_route},
    {chain, "POST", "/api/hr/department/delete", path, hr_write_route},
    {chain, "POST", "/api/hr/department/move", path, hr_write_route},
    {chain, "POST", "/api/hr/position/save", path, hr_write_route},
    {chain, "POST", "/api/hr/position/delete", path, hr_write_route},
    {chain, "POST", "/api/hr/assignment/save", path, hr_write_route},
    {chain, "POST", "/api/hr/assignment/batch", path, hr_write_route},
    {chain, "GET", "/api/timezones", path, api::list_time_zones},
    {chain, "POST", "/api/timezone/save", path, api::save_time_zone},
    {chain, "GET", "/api/access", path, api::read_access_overview},
    {chain, "GET", "/api/access/rule-impact", path, api::count_rule_impact},
    {chain, "POST", "/api/access/group/save", path, api::save_door_group},
    {chain, "POST", "/api/access/group/add-device", path, api::add_door_group_device},
    {chain, "POST", "/api/access/group/delete", path, api::delete_door_group},
    {chain, "GET", "/api/rooms", path, rooms_board},
    {chain, "POST", "/api/rooms/save", path, rooms_save},
    {chain, "GET", "/api/devices", path, devices_list},
    {chain, "GET", "/api/devices/serial-ports", path, serial_ports},
    {chain, "GET", "/api/access/log", path, api::read_access_log_page},
    {chain, "GET", "/api/access/log/xlsx", path, api::export_access_log},
    {chain, "GET", "/api/access/log/options", path, api::list_access_log_options},
    {chain, "GET", "/api/reports/access", path, api::read_access_report},
    {chain, "GET", "/api/access/why", path, api::explain_access_refusal},
    {chain, "GET", "/api/prefs", path, api::read_view_pref},
    {chain, "POST", "/api/prefs/save", path, api::save_view_pref},
    {chain, "GET", "/api/ledger", path, ledger_status},
    {chain, "POST", "/api/ledger/start", path, ledger_start},
    {chain, "POST", "/api/ledger/step", path, ledger_step},
    {chain, "POST", "/api/ledger/stop", path, ledger_stop},
    {chain, "GET", "/api/ingestion", path, ingestion_status},
    {chain, "GET", "/api/ingestion/isolation-candidates", path, isolation_candidates},
    {chain, "POST", "/api/queue/isolate", path, queue_isolate},
    {chain, "POST", "/api/queue/resolve", path, queue_resolve},
    {chain, "POST", "/api/devices/loss/clear", path, loss_clear},
    {chain, "POST", "/api/collection/settings", path, collection_settings},
};

}  // namespace

std::span<const Route> route_table() { return ROUTES; }

bool route_matches(const Route& r, const api::HttpRequest& req) {
  if (!r.method.empty() && r.method != req.method) return false;
  switch (r.match) {
    case Match::path:
      return req.path == r.path;
    case Match::target:
      return req.target == r.path;
    case Match::below:
      return req.path.starts_with(r.path);
    case Match::family:
      return req.path == r.path || (req.path.starts_with(r.path) && req.path.size() > r.path.size() &&
                                    req.path[r.path.size()] == '/');
  }
  return false;
}

bool route_exists(const api::HttpRequest& req) {
  for (const Route& r : ROUTES)
    if (route_matches(r, req)) return true;
  return false;
}

std::optional<api::RouteResult> run_stage(Stage stage, const api::HttpRequest& req, api::RequestContext& ctx) {
  for (const Route& r : ROUTES) {
    if (r.stage != stage || !route_matches(r, req)) continue;
    api::RouteResult result = r.handler(req, ctx);
    if (!std::holds_alternative<api::Pass>(result)) return result;
  }
  return std::nullopt;
}

}  // namespace router
