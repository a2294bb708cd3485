#include "router/route_table.h"

#include "api/access_log_routes.h"
#include "api/access_routes.h"
#include "api/account_routes.h"
#include "api/collection_routes.h"
#include "api/device_routes.h"
#include "api/hr_routes.h"
#include "api/people_routes.h"
#include "api/person_login_routes.h"
#include "router/chain_routes.h"
#include "router/public_routes.h"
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
    {account, "POST", "/api/auth/accounts/batch", target, api::update_accounts_in_batch},
    {account, "GET", "/api/auth/groups", target, api::list_groups},
    {account, "POST", "/api/auth/group/save", target, api::save_group},
    {account, "POST", "/api/auth/group/delete", target, api::delete_group},
    {account, "POST", "/api/auth/account/save", target, api::save_account},
    {account, "GET", "/api/auth/me", path, api::read_signed_in_account},
    {account, "GET", "/api/settings/capacity", path, api::read_user_capacity},
    {account, "POST", "/api/settings/capacity/save", target, api::save_user_capacity},
    {account, "POST", "/api/modules/save", target, api::save_module_switches},

    {chain, "POST", "/api/people/login/save", path, api::save_person_login},
    {chain, "POST", "/api/people/login/reset", path, api::reset_person_login_password},
    {chain, "GET", "/", path, console_page_route},
    {chain, "GET", "/api/people/login", path, api::read_person_login},
    {chain, "GET", "/api/users", path, api::list_people},
    {chain, "GET", "/api/users/page", path, api::read_people_page},
    {chain, "GET", "/api/users/selection", path, api::select_people},
    {chain, "GET", "/api/users/summary", path, api::count_people},
    {chain, "GET", "/api/hr/organization", path, api::read_organisation},
    {chain, "GET", "/api/people/profile", path, api::read_person_profile},
    {chain, "GET", "/api/user/employment-history", path, api::list_employment_history},
    {chain, "POST", "/api/user/save", path, api::save_person},
    {chain, "POST", "/api/hr/department/save", path, api::save_department},
    {chain, "POST", "/api/hr/department/delete", path, api::delete_department},
    {chain, "POST", "/api/hr/department/move", path, api::move_department},
    {chain, "POST", "/api/hr/position/save", path, api::save_hr_position},
    {chain, "POST", "/api/hr/position/delete", path, api::delete_hr_position},
    {chain, "POST", "/api/hr/assignment/save", path, api::save_hr_assignment},
    {chain, "POST", "/api/hr/assignment/batch", path, api::assign_people_in_batch},
    {chain, "GET", "/api/timezones", path, api::list_time_zones},
    {chain, "POST", "/api/timezone/save", path, api::save_time_zone},
    {chain, "GET", "/api/access", path, api::read_access_overview},
    {chain, "GET", "/api/access/rule-impact", path, api::count_rule_impact},
    {chain, "POST", "/api/access/group/save", path, api::save_door_group},
    {chain, "POST", "/api/access/group/add-device", path, api::add_door_group_device},
    {chain, "POST", "/api/access/group/delete", path, api::delete_door_group},
    {chain, "GET", "/api/rooms", path, api::read_rooms_board},
    {chain, "POST", "/api/rooms/save", path, api::save_rooms},
    {chain, "GET", "/api/devices", path, api::list_devices},
    {chain, "GET", "/api/devices/serial-ports", path, api::list_serial_ports},
    {chain, "GET", "/api/access/log", path, api::read_access_log_page},
    {chain, "GET", "/api/access/log/xlsx", path, api::export_access_log},
    {chain, "GET", "/api/access/log/options", path, api::list_access_log_options},
    {chain, "GET", "/api/reports/access", path, api::read_access_report},
    {chain, "GET", "/api/access/why", path, api::explain_access_refusal},
    {chain, "GET", "/api/prefs", path, api::read_view_pref},
    {chain, "POST", "/api/prefs/save", path, api::save_view_pref},
    {chain, "GET", "/api/ledger", path, api::read_ledger_status},
    {chain, "POST", "/api/ledger/start", path, api::start_ledger_scan},
    {chain, "POST", "/api/ledger/step", path, api::step_ledger_scan},
    {chain, "POST", "/api/ledger/stop", path, api::stop_ledger_scan},
    {chain, "GET", "/api/ingestion", path, api::read_ingestion_status},
    {chain, "GET", "/api/ingestion/isolation-candidates", path, api::list_isolation_candidates},
    {chain, "POST", "/api/queue/isolate", path, api::isolate_receipt},
    {chain, "POST", "/api/queue/resolve", path, api::release_held_queue},
    {chain, "POST", "/api/devices/loss/clear", path, api::clear_loss_statistics},
    {chain, "POST", "/api/collection/settings", path, api::save_collection_settings},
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
