/*
 * Keeps one constant table of routes and answers from it which handler serves a request, under
 * which rules and under what name. A dispatcher asks for one stage at a time through `run_stage`,
 * which runs the matching handlers in table order until one does not pass. The other lookups build
 * a small probe request and search the same rows, so names, subjects, backup marks and permission
 * questions follow the table. Order counts: `find_route` takes the first match, so an exact row
 * must stand above a wider one that covers its path. The lookups change no shared state. The
 * wrappers above the table pass table functions or the console port to handlers that need them.
 */
#include "router/route_table.h"

#include <algorithm>

#include "api/access_log_routes.h"
#include "api/access_routes.h"
#include "api/apply_routes.h"
#include "api/account_routes.h"
#include "api/attendance_routes.h"
#include "api/attendance_view_routes.h"
#include "api/backup_routes.h"
#include "api/restore_routes.h"
#include "api/migration_routes.h"
#include "api/switchover_routes.h"
#include "api/legacy_export_routes.h"
#include "api/cloud_backup_routes.h"
#include "api/cloud_routes.h"
#include "api/branch_host_routes.h"
#include "api/branches_routes.h"
#include "api/home_routes.h"
#include "api/todo_routes.h"
#include "api/clock_routes.h"
#include "api/month_close_routes.h"
#include "api/collection_routes.h"
#include "api/device_routes.h"
#include "api/door_routes.h"
#include "api/fingerprint_routes.h"
#include "api/param_routes.h"
#include "api/enroll_routes.h"
#include "api/holiday_routes.h"
#include "api/lan_routes.h"
#include "api/local_port_routes.h"
#include "api/job_routes.h"
#include "api/attendance_policy_routes.h"
#include "api/leave_balance_routes.h"
#include "api/workbench_routes.h"
#include "api/lift_routes.h"
#include "api/member_routes.h"
#include "api/hr_routes.h"
#include "api/payroll_routes.h"
#include "api/payslip_routes.h"
#include "api/people_format_routes.h"
#include "api/people_import_routes.h"
#include "api/people_routes.h"
#include "api/notify_routes.h"
#include "api/person_device_routes.h"
#include "api/person_photo_routes.h"
#include "api/person_login_routes.h"
#include "api/punch_export_routes.h"
#include "api/request_routes.h"
#include "api/schedule_routes.h"
#include "api/self_service_routes.h"
#include "api/signin_routes.h"
#include "api/remote_signin_routes.h"
#include "api/tray_routes.h"
#include "api/timezone_routes.h"
#include "api/update_install_routes.h"
#include "api/update_routes.h"
#include "api/audit_log_routes.h"
#include "api/public_routes.h"
#include "api/share_page.h"
#include "api/workbench_config_routes.h"
#include "console/page_routes.h"
#include "base/strings.h"
#include "home/self_service.h"

namespace router {
namespace {

using enum Stage;
using enum Match;
using auth::item;
using auth::kAccess, auth::kAttendance, auth::kDevices, auth::kMembers, auth::kPayroll, auth::kPeople, auth::kRemote,
    auth::kSystem;
using auth::kEmployee, auth::kManager;
using auth::Opening;

// The three payroll constants below share this module, and so does the row that reads the
// catalogue settings, which names the module but sets no refusal rule. The two own-payslip rows
// reach it through kPayrollAt400, so they belong to the payroll module too although their paths
// begin with /api/self.
constexpr home::Module kPayrollModule = home::Module::payroll;
// The payroll routes answer their refusals at one status whatever the kind: most at 400, the
// lists of templates and sources at 500, and a sync, whose every failure is the catalogue's, at 502.
constexpr RouteLimits kPayrollAt400{.module = kPayrollModule, .refusals = http::kRefuseBadRequest};
// A row takes one of these constants as its whole RouteLimits and cannot add a field beside it. A
// payroll route that needs another setting, such as a raised body cap, must spell out its own
// limits and repeat the module there. Being constexpr, the constant also needs `http::refuse_at`
// to be usable at compile time.
constexpr RouteLimits kPayrollAt500{.module = kPayrollModule, .refusals = http::refuse_at(http::kStatusServerError)};
// One row uses this rule, POST /api/payroll/sources/sync. Its neighbours that activate or revoke a
// source, and the one that saves the catalogue settings, stay with kPayrollAt400, so moving one of
// them here would change the status its clients see for a refusal.
constexpr RouteLimits kPayrollAt502{.module = kPayrollModule, .refusals = http::refuse_at(http::kStatusBadGateway)};
// The workbench routes answer their refusals at 400 whatever the kind; its saves take a large body
// whatever query follows the path.
constexpr RouteLimits kWorkbenchAt400{.module = home::Module::attendance, .refusals = http::kRefuseBadRequest};
// `cap_with_query` matters here: without it a raised cap holds for the bare target alone, and a
// POST to /api/attendance/workbench/draft?x=1 would fall back to the default cap. POST
// /api/users/batch-access, for comparison, raises its cap without this flag. The compliance check
// and the import preview use this constant as well, so a change reaches more than the saves.
// Designated initialisers must keep the order in which RouteLimits declares its fields.
constexpr RouteLimits kWorkbenchPost{.module = home::Module::attendance,
                                     .body_cap = kWorkbenchBodyCap,
                                     .cap_with_query = true,
                                     .refusals = http::kRefuseBadRequest};
// The /api/members rows carry this module together with kRefuseOkFalse. The shared pass page under
// /q/ sets no limits at all and so is not tied to the module by its row.
constexpr home::Module kMembersModule = home::Module::members;
// Says that the function can be used only on the computer where the software is installed. It is
// the `remote_refusal` of the first setup, POST /api/auth/setup, and is narrower in wording than
// the texts below, which speak of the local network.
constexpr std::string_view kLocalMachineOnly = "這項功能只能在安裝這套軟體的電腦上使用";
// Says that the setting can be changed only on the local network. The local-port and LAN rows
// carry it as `lan_only`, on their reads as well as on their saves, so GET /api/lan falls under
// the same restriction as POST /api/lan/save.
constexpr std::string_view kLanSettingOnly = "這項設定只能在內網操作";
// Says that the remote address can be switched only on the local network. It stands in
// `remote_refusal`, not in `lan_only`, on the custom-host, remote and support saves under
// /api/cloud. The status read, the sync and the feedback rows there carry no such text.
constexpr std::string_view kRemoteSwitchLanOnly = "遠端網址的開關只能在內網操作";
// Says that the branch link can be switched only on the local network. Pairing and unpairing with
// the head office and POST /api/branches/switch carry it. The rows that create, rename, enable or
// delete a branch do not, so those are not restricted by this text.
constexpr std::string_view kBranchSwitchLanOnly = "分店連線的開關只能在內網操作";
// Says that cloud backup can be switched only on the local network. Only the settings save carries
// it; the upload and fetch rows beside it set just a refusal rule, so starting a transfer is not
// held to the same restriction by the table.
constexpr std::string_view kCloudBackupSwitchLanOnly = "雲端備份的開關只能在內網操作";
// Says that the notification settings can be changed only on the local network. It is given as
// `lan_only` on POST /api/notify/settings, while reading the settings and sending a test notice
// carry no network restriction in their rows.
constexpr std::string_view kNotifySettingsLanOnly = "通知設定只能在內網操作";
// The branch-host screen reads "msg" before "ok" and the head office's own texts as they came.
constexpr http::RefusalRule kRefuseBranchHost{.quotes = http::MessageQuotes::kept, .order = http::EnvelopeOrder::msg_first};
// A preview's own refusal is a sentence of the table's check, whose texts quote its cells as they are.
constexpr http::RefusalRule kRefuseByKindQuotesKept{.quotes = http::MessageQuotes::kept};
// The day board's page reads its rows from a refusal too, and the message as it was.
constexpr http::RefusalRule kRefuseDayBoard{.status = http::kStatusOk, .quotes = http::MessageQuotes::kept,
                                           .empty_list = "rows"};
// The same quotes and envelope order as kRefuseBranchHost, but with the status fixed at 400, for
// the pair and unpair rows. The values are given by position, as status, quotes and order, so a
// field put between them in RefusalRule would shift their meaning or stop the build. POST
// /api/branches/switch is not one of these and uses the plain kRefuseBadRequest.
constexpr http::RefusalRule kRefuseBranchPairing{http::kStatusBadRequest, http::MessageQuotes::kept,
                                                 http::EnvelopeOrder::msg_first};

// Handlers that need what only the table knows are handed it here.
api::RouteResult audit_log_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // The handler gets the lookups as functions, so what the log shows follows the table's rows.
  // They are matched by position, and four of them take a string_view and return one:
  // `operation_name`, `operation_subject`, `path_operation_name` and `operation_own_row`. Swapping
  // two of those would still compile and put the wrong text in the log, so check the order
  // whenever this list changes. Their definitions come after the table, which itself names this
  // wrapper, so they must be declared in the header.
  return api::list_audit_log(req, ctx,
                             {operation_name, calls_named, operation_subject, path_operation_name, operation_makes_backup,
                              operation_own_row});
}

// Adapts the configuration read to the handler signature a row needs, since the handler takes one
// argument more than a row can supply. The row names this wrapper and not the api function.
api::RouteResult workbench_config_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // `workbench_capabilities` is passed uncalled. It needs a session, which this wrapper does not
  // look up, so the choice of session is left to the handler.
  return api::read_workbench_config(req, ctx, workbench_capabilities);
}

// Where the connection is served with no console port, its routes are not answered.
api::RouteResult local_port_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // The check must come before the port is dereferenced on the next line. Pass is not a refusal:
  // `run_stage` moves on to later rows, and as no other row covers GET /api/local-port, it ends up
  // returning nothing for the stage.
  if (!ctx.console_port) return api::Pass{};
  // The port is handed over by reference, so it has to live at least as long as this call. The row
  // asks for kSystem alone, while the row that moves the port also asks for the system.lan item,
  // so an account may see the port and still not be allowed to change it.
  return api::read_local_port(req, ctx, *ctx.console_port);
}

// The changing half of the pair, kept as a wrapper for the same reason as the read: the handler
// needs the console port as a separate argument. Its row also turns refusals into status 400,
// which the read's row does not do.
api::RouteResult local_port_move_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Passing here, before the handler is entered, means that nothing has been changed when a
  // connection without a console port asks for a move. The request then looks to `run_stage` as if
  // no row had taken it.
  if (!ctx.console_port) return api::Pass{};
  // This is the same port object that the read route is given, not a copy of its number, so the
  // handler can act on the port that serves the console. The pointer was checked just above, and
  // that check must stay in front of this line.
  return api::move_local_port(req, ctx, *ctx.console_port);
}

// Saving the LAN settings needs the console's present port as a number or value of its own, and
// the row cannot supply it. Of the three LAN rows only this one goes through a wrapper; showing
// the settings and regenerating the certificate are registered directly and do not depend on a
// console port here.
api::RouteResult lan_save_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Without a console port there is no current port to pass on, so the save is left untaken and no
  // setting is touched. GET /api/lan has no such check in the table and still reaches its handler
  // on the same connection.
  if (!ctx.console_port) return api::Pass{};
  // The port is read before `save_lan_access` is entered, because a call's arguments are evaluated
  // first, so the handler works with the value from before its own changes. Both pointers are
  // dereferenced here: the port was checked above, but the database must already be set. The row
  // leaves `db` at its default, unlike the login page, which has DbUse::none.
  return api::save_lan_access(req, ctx, ctx.console_port->current(*ctx.db));
}

// One entry per route, with its rules. A route enters the table together with its handler.
constexpr Route ROUTES[] = {
    {before_session, "GET", "/api/health", target, api::health_probe, {}, {.on_stopped_file = true}},
    {before_session, "GET", "/attendance-workbench", path, api::workbench_redirect, {}, {.db = DbUse::none}},
    {before_session, "GET", "/api/tray/status", path, api::tray_status_route},
    {before_session, "GET", "/api/tray/restart-preflight", path, api::tray_restart_preflight},
    {before_session, "POST", "/api/tray/prepare-close", path, api::tray_prepare_close, {}, {}, "關閉前備份"},

    {public_page, "GET", "/api/brand", path, api::show_brand_card},
    {public_page, "GET", "/api/brand/image", path, api::show_brand_image},
    {public_page, "GET", "/lan/help", target, api::lan_help_page, {}, {.db = DbUse::none}},
    {public_page, "GET", "/lan/ca.cer", target, api::download_lan_root_certificate, {}, {.db = DbUse::none}},
    {public_page, "GET", "/login", path, console::login_page_route, {}, {.db = DbUse::none}},
    {public_page, "GET", "/q/", below, api::member_share_page_route},

    {sign_in, "POST", "/api/auth/reset/start", path, api::reset_start, {}, {}, "申請重設密碼"},
    {sign_in, "POST", "/api/auth/reset/finish", path, api::reset_finish, {}, {}, "完成重設密碼"},
    {sign_in, "POST", "/api/auth/login", target, api::local_login, {}, {.on_stopped_file = true}, "登入"},
    {sign_in, "POST", "/api/auth/login-code", path, api::remote_login_code, {}, {}, "外網登入驗證碼"},
    {sign_in, "POST", "/api/auth/support", target, api::redeem_support_pass, {}, {.central_console_post = true},
     "廠商遠端協助登入"},
    {sign_in, "POST", "/api/auth/setup", target, api::first_setup, {}, {.remote_refusal = kLocalMachineOnly}, "首次設定"},

    {account, "POST", "/api/auth/my-email", path, api::save_my_email, {.opening = Opening::always}, {},
     "變更自己的電子郵件"},
    {account, "POST", "/api/auth/password/change", path, api::change_password, {.opening = Opening::even_pending}, {},
     "變更密碼"},
    {account, "GET", "/api/auth/audit", path, audit_log_route, {.any = kSystem, .items = item("system.audit")}},
    {account, "POST", "/api/auth/logout", target, api::logout, {.opening = Opening::even_pending}, {}, "登出"},
    {account, "GET", "/api/auth/accounts", target, api::list_accounts,
     {.any = kSystem, .items = item("system.accounts")}},
    {account, "POST", "/api/auth/accounts/batch", target, api::update_accounts_in_batch,
     {.any = kSystem, .items = item("system.accounts")}, {}, "批次帳號操作"},
    {account, "GET", "/api/auth/groups", target, api::list_groups, {.any = kSystem, .items = item("system.accounts")}},
    {account, "POST", "/api/auth/group/save", target, api::save_group,
     {.any = kSystem, .items = item("system.accounts")}, {}, "群組設定"},
    {account, "POST", "/api/auth/group/delete", target, api::delete_group,
     {.any = kSystem, .items = item("system.accounts")}, {}, "刪除群組"},
    {account, "POST", "/api/auth/account/save", target, api::save_account,
     {.any = kSystem, .items = item("system.accounts")}, {}, "帳號設定"},
    {account, "GET", "/api/auth/me", path, api::read_signed_in_account, {.opening = Opening::even_pending},
     {.off_support_trail = true}},
    {account, "GET", "/api/settings/capacity", path, api::read_user_capacity, {.any = kSystem}},
    {account, "POST", "/api/settings/capacity/save", target, api::save_user_capacity,
     {.any = kSystem, .items = item("system.modules")}, {}, "設定人員容量"},
    {account, "POST", "/api/modules/save", target, api::save_module_switches,
     {.any = kSystem, .items = item("system.modules")}, {}, "儲存使用情境與功能"},
    // The setup wizard's steps and the confirmation after a legacy import write their own audit rows.
    {account, "GET", "/api/setup-wizard/state", path, api::read_wizard_progress, {.any = kSystem}},
    {account, "GET", "/api/setup-wizard/detect-701", path, api::detect_legacy_software, {.any = kSystem}},
    {account, "GET", "/api/setup-wizard/company", path, api::read_wizard_company, {.any = kSystem}},
    {account, "POST", "/api/setup-wizard/company", path, api::save_wizard_company,
     {.any = kSystem, .items = item("system.migration")}, {.refusals = http::kRefuseBadRequest}, "儲存公司資料"},
    {account, "POST", "/api/setup-wizard/backup-test", path, api::test_backup_folder,
     {.any = kSystem, .items = item("system.migration")}, {.refusals = http::kRefuseBadRequest}, "測試備份資料夾"},
    {account, "POST", "/api/legacy/install/confirm-collection", path, api::confirm_legacy_collection,
     {.any = kSystem, .items = item("system.migration")}, {.body_cap = kBulkBodyCap, .cap_with_query = true}, "移轉後恢復收取"},
    {account, "GET", "/api/legacy/install/collection-status", path, api::legacy_collection_status, {.any = kSystem}},
    {account, "POST", "/api/setup-wizard/state", path, api::save_wizard_progress,
     {.any = kSystem, .items = item("system.migration")}, {.refusals = http::kRefuseBadRequest}, "儲存設定精靈進度"},

    {chain, "POST", "/api/people/login/save", path, api::save_person_login,
     {.any = kPeople | kSystem, .items = item("people.list")}, {}, "設定人員登入帳號"},
    {chain, "POST", "/api/people/login/reset", path, api::reset_person_login_password,
     {.any = kPeople | kSystem, .items = item("people.list")}, {}, "重設人員登入密碼"},
    {chain, "GET", "/", path, console::console_page_route, {.opening = Opening::even_pending}, {.db = DbUse::none}},
    {chain, "GET", "/api/people/login", path, api::read_person_login, {.any = kPeople | kSystem}},
    {chain, "GET", "/api/users", path, api::list_people, {.any = kAccess | kPeople, .viewer = true}},
    {chain, "GET", "/api/users/page", path, api::read_people_page, {.any = kAccess | kPeople, .viewer = true}},
    {chain, "GET", "/api/users/selection", path, api::select_people, {.any = kAccess | kPeople}},
    {chain, "GET", "/api/users/summary", path, api::count_people, {.any = kAccess | kPeople, .viewer = true}},
    {chain, "GET", "/api/hr/organization", path, api::read_organisation, {.any = kPeople}},
    {chain, "GET", "/api/people/profile", path, api::read_person_profile, {.any = kPeople},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/people/photos", path, api::list_person_thumbs, {.any = kAccess | kPeople}},
    {chain, "GET", "/api/people/photo", path, api::read_person_photo, {.any = kAccess | kPeople},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/people/photo", path, api::store_person_photo, {.any = kPeople, .items = item("people.list")},
     {.refusals = http::kRefuseOkFalse}, "上傳人員照片"},
    {chain, "POST", "/api/people/photo/delete", path, api::remove_person_photo,
     {.any = kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalse}, "刪除人員照片"},
    {chain, "GET", "/api/people/card-qr", path, api::read_person_card, {.any = kAccess | kPeople},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/people/qr-card-number", path, api::propose_qr_card_number, {.any = kPeople},
     {.refusals = http::kRefuseOkFalse}, "產生 QR 卡號"},
    {chain, "GET", "/api/self/photo", path, api::read_own_photo, {.self_service = kEmployee},
     {.refusals = http::kRefuseOkFalse}, {}, "自己的照片"},
    {chain, "POST", "/api/self/photo", path, api::store_own_photo, {.self_service = kEmployee},
     {.refusals = http::kRefuseOkFalse}, "上傳自己的照片", "自己的照片"},
    {chain, "GET", "/api/self/card-qr", path, api::read_own_card, {.self_service = kEmployee},
     {.self_service_switch = home::kOwnCardSwitch, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/user/employment-history", path, api::list_employment_history, {.any = kPeople}},
    {chain, "POST", "/api/user/copy-range", path, api::copy_person_to_range, {.any = kAccess | kPeople},
     {.refusals = http::kRefuseOkFalse}, "複製人員"},
    {chain, "POST", "/api/user/save", path, api::save_person, {.any = kPeople, .items = item("people.list")},
     {.refusals = http::kRefuseOkFalse}, "儲存人員"},
    {chain, "POST", "/api/user/clear", path, api::clear_person_from_devices,
     {.any = kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalse}, "從卡機清除人員"},
    {chain, "POST", "/api/user/upload", path, api::upload_person, {.any = kPeople, .items = item("people.list")},
     {.refusals = http::kRefuseOkFalse}, "上傳人員到卡機"},
    {chain, "POST", "/api/user/disable", path, api::disable_people,
     {.any = kAccess | kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalse}, "停用人員"},
    {chain, "POST", "/api/user/delete", path, api::delete_person, {.any = kPeople, .items = item("people.list")},
     {.refusals = http::kRefuseOkFalse}, "刪除人員"},
    {chain, "POST", "/api/users/batch-delete", path, api::request_batch_delete,
     {.any = kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalse}, "批次刪除人員"},
    {chain, "POST", "/api/users/batch-delete/undo", path, api::undo_batch_delete,
     {.any = kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalse}, "復原批次刪除"},
    {chain, "POST", "/api/users/batch-access", path, api::save_access_in_batch, {.any = kAccess},
     {.body_cap = kMediumBodyCap, .refusals = http::kRefuseOkFalse}, "批次設定門禁"},
    {chain, "POST", "/api/users/batch-hr", path, api::save_hr_in_batch, {.any = kPeople, .items = item("people.list")},
     {.refusals = http::kRefuseOkFalse}, "批次設定部門與職務"},
    {chain, "POST", "/api/user/preview", path, api::preview_person_upload, {.any = kPeople},
     {.refusals = http::kRefuseOkFalse}, "預覽人員上傳"},
    {chain, "POST", "/api/user/set-card", path, api::set_person_card, {.any = kAccess | kPeople},
     {.refusals = http::kRefuseOkFalse}, "設定卡號"},
    {chain, "GET", "/api/enroll", path, api::read_enroll_swipes, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/enroll/person", path, api::read_enroll_person, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/enroll/positions", path, api::list_enroll_positions, {.any = kAccess}},
    {chain, "GET", "/api/enroll/reserved", path, api::list_reserved_positions, {.any = kAccess}},
    {chain, "GET", "/api/enroll/unregistered", path, api::list_unregistered_cards, {.any = kAccess}},
    {chain, "POST", "/api/enroll/cards/preview", path, api::preview_enroll_cards,
     {.any = kAccess, .items = item("people.enroll")},
     {.body_cap = kMediumBodyCap, .refusals = http::kRefuseOkFalse}, "預覽連續建卡"},
    {chain, "POST", "/api/enroll/cards/apply", path, api::apply_enroll_cards,
     {.any = kAccess, .items = item("people.enroll")},
     {.body_cap = kMediumBodyCap, .refusals = http::kRefuseOkFalse}, "連續建卡"},
    {chain, "POST", "/api/enroll/name", path, api::rename_enrolled_person,
     {.any = kPeople, .items = item("people.enroll")}, {.refusals = http::kRefuseOkFalse}, "為新卡命名"},
    {chain, "POST", "/api/hr/department/save", path, api::save_department,
     {.any = kPeople, .items = item("people.org")}, {.refusals = http::kRefuseOkFalseQuotesKept}, "儲存部門"},
    {chain, "POST", "/api/hr/department/delete", path, api::delete_department, {.any = kPeople},
     {.refusals = http::kRefuseOkFalseQuotesKept}, "刪除部門"},
    {chain, "POST", "/api/hr/department/move", path, api::move_department, {.any = kPeople},
     {.refusals = http::kRefuseOkFalseQuotesKept}, "移動部門"},
    {chain, "POST", "/api/hr/position/save", path, api::save_hr_position,
     {.any = kPeople, .items = item("people.org")}, {.refusals = http::kRefuseOkFalseQuotesKept}, "儲存職務"},
    {chain, "POST", "/api/hr/position/delete", path, api::delete_hr_position, {.any = kPeople},
     {.refusals = http::kRefuseOkFalseQuotesKept}, "刪除職務"},
    {chain, "POST", "/api/hr/assignment/save", path, api::save_hr_assignment,
     {.any = kPeople, .items = item("people.list")}, {.refusals = http::kRefuseOkFalseQuotesKept}, "儲存人員部門與職務"},
    {chain, "POST", "/api/hr/assignment/batch", path, api::assign_people_in_batch, {.any = kPeople},
     {.refusals = http::kRefuseOkFalseQuotesKept}, "批次指派部門與職務"},
    {chain, "POST", "/api/people/import/convert", path, api::convert_people_file,
     {.any = kPeople, .items = item("people.io")},
     {.body_cap = kPeopleImportBodyCap, .cap_with_query = true, .refusals = http::kRefuseOkFalse}, "轉換人員檔案"},
    {chain, "POST", "/api/people/import/preview", path, api::preview_people_import,
     {.any = kPeople, .items = item("people.io")}, {.body_cap = kPeopleImportBodyCap, .cap_with_query = true, .refusals = kRefuseByKindQuotesKept},
     "預覽人員匯入"},
    {chain, "POST", "/api/people/import/apply", path, api::apply_people_import,
     {.any = kPeople, .items = item("people.io")},
     {.body_cap = kPeopleImportBodyCap,
      .cap_with_query = true,
      .lock = http::LockMode::exclusive,
      .refusals = http::kRefuseBadRequest},
     "匯入人員"},
    {chain, "GET", "/api/people/import/default-usr", path, api::read_default_usr,
     {.any = kPeople, .items = item("people.io")}, {.refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/people/export", path, api::export_people_file, {.any = kPeople, .items = item("people.io")},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/people/import/template", path, api::download_people_import_template,
     {.any = kPeople, .items = item("people.io")},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/people/format", path, api::show_people_format, {.any = kPeople}},
    {chain, "POST", "/api/people/format/save", path, api::save_people_format,
     {.any = kPeople, .items = item("people.settings")}, {.refusals = http::kRefuseOkFalse}, "儲存匯出入格式"},
    {chain, "GET", "/api/timezones", path, api::list_time_zones, {.any = kAccess, .viewer = true}},
    {chain, "POST", "/api/timezone/save", path, api::save_time_zone, {.any = kAccess, .items = item("access.times")},
     {.refusals = http::kRefuseOkFalse},
     "儲存時段"},
    {chain, "GET", "/api/timezones/workspace", path, api::read_timezone_workspace, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/timezones/pending", path, api::list_retired_zone_holders, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/timezones/edit", path, api::edit_time_zones, {.any = kAccess, .items = item("access.times")},
     {.refusals = http::kRefuseOkFalse}, "編輯時段"},
    {chain, "POST", "/api/timezones/file", path, api::transfer_time_zone_file,
     {.any = kAccess, .items = item("access.times")}, {.refusals = http::kRefuseOkFalse}, "匯入匯出時段檔"},
    {chain, "POST", "/api/timezone/apply", path, api::apply_time_zone, {.any = kAccess, .items = item("access.times")},
     {.refusals = http::kRefuseOkFalse}, "同步時段到卡機"},
    {chain, "POST", "/api/device/timezones/apply", path, api::apply_device_time_zones,
     {.any = kAccess, .items = item("access.times")}, {.refusals = http::kRefuseOkFalse}, "同步時段到指定卡機"},
    {chain, "GET", "/api/holidays", path, api::list_holidays, {.any = kAccess, .viewer = true},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/holiday/national", path, api::propose_national_holidays, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    // The attendance pages ask whether the years they show have their holidays.
    {chain, "GET", "/api/holiday/years", path, api::count_holiday_years, {.any = kAccess | kAttendance},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/holiday/save", path, api::save_holidays, {.any = kAccess, .items = item("access.holidays")},
     {.refusals = http::kRefuseOkFalse},
     "儲存假日"},
    {chain, "POST", "/api/holiday/delete", path, api::delete_holidays,
     {.any = kAccess, .items = item("access.holidays")}, {.refusals = http::kRefuseOkFalse}, "刪除假日"},
    {chain, "POST", "/api/holiday/apply", path, api::apply_holidays, {.any = kAccess, .items = item("access.holidays")},
     {.refusals = http::kRefuseOkFalse},
     "同步假日到卡機"},
    {chain, "GET", "/api/access", path, api::read_access_overview, {.any = kAccess | kPeople, .viewer = true},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/access/rule-impact", path, api::count_rule_impact, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/access/diagnose", path, api::diagnose_access, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/access/diagnose-options", path, api::list_diagnosis_options, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/access/group/save", path, api::save_door_group,
     {.any = kAccess, .items = item("access.groups")}, {.refusals = http::kRefuseOkFalse}, "儲存門組"},
    {chain, "POST", "/api/access/group/add-device", path, api::add_door_group_device,
     {.any = kAccess, .items = item("access.groups")}, {.refusals = http::kRefuseOkFalse}, "門組加入卡機"},
    {chain, "POST", "/api/access/group/delete", path, api::delete_door_group,
     {.any = kAccess, .items = item("access.groups")}, {.refusals = http::kRefuseOkFalse}, "刪除門組"},
    {chain, "GET", "/api/lifts", path, api::list_lifts, {.any = kAccess}, {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/lifts/export", path, api::export_lift_floor_file,
     {.any = kAccess, .items = item("access.lifts")}, {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/lifts/save", path, api::save_lift, {.any = kAccess, .items = item("access.lifts")},
     {.refusals = http::kRefuseOkFalse},
     "儲存電梯樓層"},
    {chain, "POST", "/api/lifts/delete", path, api::delete_lift, {.any = kAccess, .items = item("access.lifts")},
     {.refusals = http::kRefuseOkFalse},
     "刪除電梯"},
    {chain, "POST", "/api/lifts/read", path, api::read_back_lift_floors,
     {.any = kAccess, .items = item("access.lifts")}, {.refusals = http::kRefuseOkFalse}, "讀回電梯樓層"},
    {chain, "POST", "/api/lifts/write", path, api::queue_lift_floor_write,
     {.any = kAccess, .items = item("access.lifts")}, {.refusals = http::kRefuseOkFalse}, "寫入電梯樓層"},
    {chain, "POST", "/api/apply/run", path, api::apply_run_api, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "執行同步卡機"},
    {chain, "POST", "/api/apply/person", path, api::apply_person_access, {.any = kAccess},
     {.body_cap = kMediumBodyCap, .refusals = http::kRefuseOkFalse},
     "同步人員到卡機"},
    {chain, "POST", "/api/apply/device", path, api::apply_device_access, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "同步卡機"},
    {chain, "POST", "/api/apply/targets", path, api::handle_apply_targets_save,
     {.any = kAccess, .items = item("access.sync")}, {.refusals = http::kRefuseOkFalse}, "儲存同步目標卡機"},
    {chain, "GET", "/api/apply/status", path, api::read_apply_status, {.any = kAccess}},
    {chain, "GET", "/api/apply/run", path, api::read_apply_job_progress, {.any = kAccess | kMembers | kPeople},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/jobs", path, api::list_apply_jobs, {.any = kAccess}},
    {chain, "GET", "/api/jobs/items", path, api::list_job_items, {.any = kAccess}, {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/sync", path, api::read_people_sync_overview, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/sync/people", path, api::read_sync_waiting_people, {.any = kAccess}},
    {chain, "GET", "/api/sync/tally", path, api::read_sync_tally, {.any = kAccess}},
    {chain, "POST", "/api/jobs/reconcile", path, api::recheck_apply_item,
     {.any = kAccess, .items = item("access.sync")}, {.refusals = http::kRefuseOkFalse}, "重新核對同步項目"},
    {chain, "POST", "/api/devices/sync", path, api::handle_devices_sync,
     {.any = kAccess, .items = item("access.sync")}, {.refusals = http::kRefuseOkFalse}, "同步全部卡機"},
    {chain, "POST", "/api/apply/reconcile", path, api::handle_apply_reconcile,
     {.any = kAccess, .items = item("access.sync")}, {.refusals = http::kRefuseOkFalse}, "核對卡機資料"},
    {chain, "POST", "/api/jobs/create", path, api::create_apply_jobs, {.any = kAccess, .items = item("access.sync")},
     {.body_cap = kMediumBodyCap, .refusals = http::kRefuseOkFalse}, "建立同步工作"},
    {chain, "POST", "/api/jobs/retry", path, api::retry_apply_job, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "重試同步工作"},
    {chain, "POST", "/api/jobs/cancel", path, api::cancel_apply_job, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "取消同步工作"},
    {chain, "POST", "/api/jobs/clear-terminal", path, api::clear_finished_jobs,
     {.any = kAccess, .items = item("access.sync")}, {.refusals = http::kRefuseOkFalse}, "清除已結束的同步工作"},
    {chain, "GET", "/api/rooms", path, api::read_rooms_board, {.any = kAccess, .viewer = true},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/rooms/save", path, api::save_rooms, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}, "儲存房號"},
    {chain, "GET", "/api/devices", path, api::list_devices, {.any = kAccess, .viewer = true}},
    {chain, "GET", "/api/devices/serial-ports", path, api::list_serial_ports, {.any = kDevices}},
    {chain, "POST", "/api/device/save", path, api::save_device_config, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "儲存卡機設定"},
    {chain, "POST", "/api/device/door", path, api::save_device_door, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "儲存門名"},
    {chain, "POST", "/api/device/retire", path, api::retire_or_restore_device, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "停用或恢復卡機"},
    {chain, "POST", "/api/device/delete", path, api::delete_retired_device, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "刪除卡機"},
    {chain, "POST", "/api/device/probe", path, api::probe_device_endpoint, {.any = kDevices | kSystem},
     {.refusals = http::kRefuseOkFalse}, "偵測卡機"},
    {chain, "POST", "/api/device/test", path, api::test_device_connection, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "測試卡機連線"},
    {chain, "POST", "/api/device/ping", path, api::ping_one_device, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "檢查卡機連線"},
    {chain, "POST", "/api/devices/ping", path, api::ping_all_devices, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "檢查全部卡機連線"},
    {chain, "POST", "/api/devices/scan", path, api::scan_lan_for_devices, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "搜尋內網卡機"},
    {chain, "GET", "/api/devices/overview", path, api::read_devices_overview, {.any = kAccess | kRemote}},
    {chain, "GET", "/api/devices/sync-preview", path, api::preview_device_sync, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/events", path, api::list_latest_events, {.any = kAccess, .viewer = true}},
    {chain, "GET", "/api/access/log", path, api::read_access_log_page,
     {.opening = Opening::log_reader}, {.self_service_switch = home::kOwnLogSwitch}},
    {chain, "GET", "/api/access/log/xlsx", path, api::export_access_log,
     {.opening = Opening::log_reader}, {.self_service_switch = home::kOwnLogSwitch, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/access/log/options", path, api::list_access_log_options,
     {.opening = Opening::log_reader}, {.self_service_switch = home::kOwnLogSwitch}},
    {chain, "GET", "/api/access/log/people", path, api::search_access_log_people,
     {.opening = Opening::log_reader}, {.self_service_switch = home::kOwnLogSwitch}},
    {chain, "GET", "/api/reports/access", path, api::read_access_report, {.any = kAccess}},
    {chain, "GET", "/api/access/why", path, api::explain_access_refusal, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/prefs", path, api::read_view_pref, {.opening = Opening::signed_in},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/prefs/save", path, api::save_view_pref, {.opening = Opening::signed_in},
     {.refusals = http::kRefuseOkFalse}, "儲存畫面偏好"},
    {chain, "GET", "/api/ledger", path, api::read_ledger_status, {.any = kDevices, .viewer = true}},
    {chain, "POST", "/api/ledger/start", path, api::start_ledger_scan, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "開始清點卡機紀錄"},
    {chain, "POST", "/api/ledger/step", path, api::step_ledger_scan, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "繼續清點卡機紀錄"},
    {chain, "POST", "/api/ledger/stop", path, api::stop_ledger_scan, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "停止清點卡機紀錄"},
    {chain, "GET", "/api/ingestion", path, api::read_ingestion_status, {.any = kAccess, .viewer = true},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/ingestion/isolation-candidates", path, api::list_isolation_candidates, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/queue/isolate", path, api::isolate_receipt, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}, "隔離卡機紀錄"},
    {chain, "POST", "/api/queue/resolve", path, api::release_held_queue, {.any = kAccess},
     {.refusals = http::kRefuseOkFalse}, "恢復收取紀錄"},
    {chain, "POST", "/api/devices/loss/clear", path, api::clear_loss_statistics, {.any = kDevices}, {}, "清除漏收統計"},
    {chain, "GET", "/api/collection/settings", path, api::read_collection_settings, {.any = kAccess}},
    {chain, "POST", "/api/collection/settings", path, api::save_collection_settings, {.any = kDevices}, {},
     "儲存收取設定"},
    {chain, "GET", "/api/local-port", path, local_port_route, {.any = kSystem}, {.lan_only = kLanSettingOnly}},
    {chain, "POST", "/api/local-port/save", path, local_port_move_route, {.any = kSystem, .items = item("system.lan")},
     {.lan_only = kLanSettingOnly, .refusals = http::kRefuseBadRequest}, "變更管理頁連接埠"},
    {chain, "GET", "/api/lan", path, api::show_lan_access, {.any = kSystem, .items = item("system.lan")},
     {.lan_only = kLanSettingOnly}},
    {chain, "POST", "/api/lan/save", path, lan_save_route, {.any = kSystem, .items = item("system.lan")},
     {.lan_only = kLanSettingOnly, .refusals = http::kRefuseBadRequest}, "內網存取設定"},
    {chain, "POST", "/api/lan/regenerate", path, api::regenerate_lan_certificate,
     {.any = kSystem, .items = item("system.lan")}, {.lan_only = kLanSettingOnly, .refusals = http::kRefuseBadRequest},
     "重新產生內網憑證"},
    {chain, "GET", "/api/share", path, api::show_share_link, {.opening = Opening::always}},
    {chain, "GET", "/api/clock/schedule", path, api::read_clock_schedule, {.any = kAccess}},
    {chain, "POST", "/api/clock/schedule", path, api::save_clock_schedule, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "儲存校時排程"},
    {chain, "POST", "/api/clock/sync", path, api::sync_device_clock, {.any = kAccess, .items = item("access.sync")},
     {.refusals = http::kRefuseOkFalse},
     "卡機校時"},
    {chain, "GET", "/api/door/status", path, api::read_door_status, {.any = kRemote},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/door/open", path, api::send_door_command, {.any = kRemote},
     {.refusals = http::kRefuseOkFalse}, "遠端開門"},
    {chain, "GET", "/api/door/held", path, api::list_held_doors, {.any = kRemote}, {.refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/params", path, api::read_device_params, {.any = kDevices},
     {.recorded_read = true, .refusals = http::kRefuseOkFalse},
     "讀取卡機參數", "全部卡機"},
    {chain, "POST", "/api/params/apply", path, api::apply_device_params, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "寫入卡機參數"},
    {chain, "POST", "/api/params/template/apply", path, api::apply_params_template, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse},
     "寫入參數範本"},
    {chain, "GET", "/api/params/snapshots", path, api::list_param_snapshots, {.any = kDevices}},
    {chain, "POST", "/api/params/snapshot/save", path, api::save_param_snapshot, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse},
     "儲存參數快照"},
    {chain, "POST", "/api/params/snapshot/delete", path, api::delete_param_snapshot, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse},
     "刪除參數快照"},
    {chain, "GET", "/api/params/duty", path, api::read_duty_table, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/params/duty", path, api::save_duty_table, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "儲存值班表"},
    {chain, "GET", "/api/params/bell", path, api::read_bell_table, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/params/bell", path, api::save_bell_row, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "儲存打鈴時間"},
    {chain, "GET", "/api/params/auto-open", path, api::read_auto_open_table, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/params/auto-open", path, api::save_auto_open, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}, "儲存自動開門"},
    {chain, "GET", "/api/params/users", path, api::list_device_people, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/params/users/import", path, api::import_device_people, {.any = kDevices},
     {.refusals = http::kRefuseOkFalse},
     "從卡機匯入人員"},
    {chain, "GET", "/api/fingerprint/devices", path, api::list_fingerprint_devices,
     {.any = kAccess, .items = item("access.fingerprints")}},
    {chain, "GET", "/api/fingerprint/vault", path, api::list_fingerprint_vault,
     {.any = kAccess, .items = item("access.fingerprints")}},
    {chain, "GET", "/api/fingerprint/batch/jobs", path, api::list_fingerprint_jobs,
     {.any = kAccess, .items = item("access.fingerprints")}},
    {chain, "GET", "/api/fingerprint/batch/items", path, api::list_fingerprint_job_items,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseByKind}},
    {chain, "POST", "/api/fingerprint/capture", path, api::capture_fingerprints,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "讀取指紋"},
    {chain, "POST", "/api/fingerprint/batch/preflight", path, api::preflight_fingerprint_batch,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "檢查指紋批次"},
    {chain, "POST", "/api/fingerprint/batch/create", path, api::create_fingerprint_batch,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "建立指紋批次"},
    {chain, "POST", "/api/fingerprint/batch/reconcile", path, api::reconcile_fingerprint_batch,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "核對指紋批次"},
    {chain, "POST", "/api/fingerprint/batch/cancel", path, api::cancel_fingerprint_batch,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "取消指紋批次"},
    {chain, "POST", "/api/fingerprint/vault/delete", path, api::delete_vault_template,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "刪除保存的指紋"},
    {chain, "POST", "/api/fingerprint/copy", path, api::copy_fingerprints,
     {.any = kAccess, .items = item("access.fingerprints")}, {.refusals = http::kRefuseOkFalse}, "複製指紋"},
    {chain, "POST", "/api/punch-export/preview", path, api::preview_punch_files, {.any = kAttendance},
     {.refusals = http::kRefuseOkFalse},
     "預覽打卡匯出"},
    {chain, "GET", "/api/punch-export/download", path, api::download_punch_files, {.any = kAttendance},
     {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/punch-export/download", path, api::download_punch_files, {.any = kAttendance},
     {.refusals = http::kRefuseOkFalse},
     "下載打卡檔"},
    {chain, "GET", "/api/punch-export/settings", path, api::read_punch_export_settings, {.any = kAttendance},
     {.refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/punch-export/settings", path, api::save_punch_export_settings, {.any = kAttendance},
     {.refusals = http::kRefuseBadRequest},
     "儲存打卡匯出設定"},
    {chain, "GET", "/api/punch-export/status", path, api::read_punch_export_status, {.any = kAttendance | kSystem},
     {.refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/punch-export/test-path", path, api::test_punch_export_folder, {.any = kSystem},
     {.refusals = http::kRefuseBadRequest},
     "測試打卡匯出資料夾"},
    {chain, "POST", "/api/punch-export/write-dir", path, api::write_punch_export_folder, {.any = kAttendance},
     {.refusals = http::kRefuseBadRequest},
     "寫入打卡匯出資料夾"},
    {chain, "GET", "/api/attendance/leaves", path, api::list_leave_requests, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/overtime", path, api::list_overtime_requests, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/corrections", path, api::list_correction_requests, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/attendance/leave/create", path, api::file_leave_request,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnLeaveSwitch,
      .refusals = http::kRefuseOkFalse},
     "申請請假"},
    {chain, "POST", "/api/attendance/overtime/create", path, api::file_overtime_request,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnOvertimeSwitch,
      .refusals = http::kRefuseOkFalse},
     "申請加班"},
    {chain, "POST", "/api/attendance/correction/create", path, api::file_correction_request,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnCorrectionSwitch,
      .refusals = http::kRefuseOkFalse},
     "申請補登"},
    {chain, "POST", "/api/attendance/leave/review", path, api::review_leave_request,
     {.any = kAttendance, .items = item("attendance.review")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse}, "審核請假"},
    {chain, "POST", "/api/attendance/overtime/review", path, api::review_overtime_request,
     {.any = kAttendance, .items = item("attendance.review")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse}, "審核加班"},
    {chain, "POST", "/api/attendance/correction/review", path, api::review_correction_request,
     {.any = kAttendance, .items = item("attendance.review")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse}, "審核補登"},
    {chain, "POST", "/api/attendance/manager/review", path, api::review_request_as_approver,
     {.any = kAttendance, .self_service = kManager},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse}, "主管審核"},
    {chain, "GET", "/api/attendance/requests/inbox", path, api::list_company_inbox, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/manager/queue", path, api::list_manager_queue,
     {.any = kAttendance, .self_service = kManager}, {.module = home::Module::attendance}},
    {chain, "GET", "/api/attendance/manager/day", path, api::read_team_day,
     {.any = kAttendance, .self_service = kManager},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/manager/month", path, api::read_team_month,
     {.any = kAttendance, .self_service = kManager},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/month", path, api::read_month_report, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/month-matrix", path, api::read_month_grid, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/self/month", path, api::read_own_month,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnDayViewSwitch,
      .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/self/requests", path, api::list_own_requests,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance, .refusals = http::refuse_at(http::kStatusUnavailable)}},
    {chain, "GET", "/api/attendance", path, api::read_daily_punches, {.any = kAttendance},
     {.module = home::Module::attendance}},
    {chain, "GET", "/api/attendance/day", path, api::read_day_board, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = kRefuseDayBoard}},
    {chain, "GET", "/api/attendance/self", path, api::read_own_day, {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnDayViewSwitch,
      .refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/attendance/shift/save", path, api::save_catalogue_shift,
     {.any = kAttendance, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "儲存班別", "班別"},
    {chain, "POST", "/api/attendance/shift/delete", path, api::delete_catalogue_shift,
     {.any = kAttendance, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "刪除班別", "班別"},
    {chain, "POST", "/api/attendance/roster/save", path, api::save_weekly_roster,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "儲存週班表", "週班表"},
    {chain, "POST", "/api/attendance/assign", path, api::assign_weekly_roster,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "指派週班表", "週班表"},
    {chain, "POST", "/api/attendance/assignment/delete", path, api::delete_roster_assignment,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "刪除週班表指派"},
    {chain, "POST", "/api/attendance/calendar/save", path, api::save_calendar_exception,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "儲存行事曆例外"},
    {chain, "POST", "/api/attendance/calendar/delete", path, api::delete_calendar_exception,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "刪除行事曆例外"},
    {chain, "POST", "/api/attendance/person-schedule/save", path, api::save_person_day_for_people,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "儲存個人排班"},
    {chain, "POST", "/api/attendance/person-schedule/delete", path, api::delete_person_day,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "刪除個人排班"},
    {chain, "POST", "/api/attendance/person-schedule/copy-month", path, api::copy_person_schedule_month,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "複製整月排班"},
    {chain, "POST", "/api/attendance/person-schedule/save-month", path, api::save_person_schedule_month,
     {.any = kAttendance, .items = item("attendance.schedule")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}, "儲存整月排班"},
    {chain, "GET", "/api/attendance/schedules", path, api::list_schedules,
     {.any = kAttendance}, {.module = home::Module::attendance}},
    {chain, "GET", "/api/attendance/roster-preview", path, api::preview_weekly_roster,
     {.any = kAttendance}, {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}},
    {chain, "GET", "/api/attendance/person-schedule/month", path, api::read_person_schedule_month,
     {.any = kAttendance}, {.module = home::Module::attendance, .refusals = http::kRefuseOkFalseQuotesKept}},
    {chain, "GET", "/api/attendance/leave-balances", path, api::read_leave_balances,
     {.any = kAttendance | kPeople | kSystem},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/leave-balances/company", path, api::read_company_leave_balances,
     {.any = kAttendance | kPeople | kSystem},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/self/leave-balances", path, api::read_own_leave_balances,
     {.self_service = kEmployee}, {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/attendance/leave-balances", path, api::save_leave_balance_entry,
     {.any = kAttendance | kPeople | kSystem, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "調整假別餘額"},
    {chain, "POST", "/api/attendance/leave-balances/mode", path, api::save_annual_leave_mode_setting,
     {.any = kAttendance | kPeople | kSystem, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "設定特休計算方式"},
    {chain, "POST", "/api/attendance/leave-balances/auto-annual", path, api::grant_annual_leave,
     {.any = kAttendance | kPeople | kSystem, .items = item("people.list") | item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "發放特休"},
    {chain, "GET", "/api/attendance/policy", path, api::read_attendance_policy,
     {.any = kAttendance, .self_service = kManager | kEmployee}, {.module = home::Module::attendance}},
    {chain, "POST", "/api/attendance/policy", path, api::save_attendance_policy_form,
     {.any = kAttendance | kSystem, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest},
     "儲存出勤規則"},
    {chain, "POST", "/api/attendance/notify/test", path, api::send_attendance_test_notice,
     {.any = kAttendance | kSystem, .items = item("attendance.settings")},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse},
     "傳送出勤測試通知"},
    {chain, "POST", "/api/self/punch", path, api::punch_from_phone, {.self_service = kEmployee},
     {.module = home::Module::attendance, .refusals = http::kRefuseOkFalse}, "手機打卡", "自己的出勤"},
    {chain, "POST", "/api/attendance/workbench/assign", path, api::assign_workbench_plan,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "排班工作台指派"},
    {chain, "POST", "/api/attendance/workbench/draft", path, api::save_workbench_draft,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "儲存排班草稿"},
    {chain, "POST", "/api/attendance/workbench/publish", path, api::publish_workbench_batch,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "發布排班"},
    {chain, "POST", "/api/attendance/workbench/compliance", path, api::preview_workbench_compliance,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "檢查排班合規"},
    {chain, "GET", "/api/attendance/workbench/config", path, workbench_config_route, {.any = kAttendance},
     kWorkbenchAt400},
    {chain, "GET", "/api/attendance/workbench/grid", path, api::read_workbench_grid, {.any = kAttendance},
     kWorkbenchAt400},
    {chain, "GET", "/api/attendance/workbench/daily", path, api::read_workbench_daily, {.any = kAttendance},
     kWorkbenchAt400},
    {chain, "POST", "/api/attendance/workbench/shift", path, api::save_workbench_shift_version,
     {.any = kAttendance, .items = item("attendance.schedule") | item("attendance.settings")},
     kWorkbenchPost, "儲存班別版本"},
    {chain, "POST", "/api/attendance/workbench/plan", path, api::save_workbench_plan_version,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "儲存排班計畫版本"},
    {chain, "POST", "/api/attendance/workbench/confirm", path, api::confirm_workbench_candidate,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "確認排班候選"},
    {chain, "GET", "/api/attendance/workbench/import-template", path, api::download_roster_template,
     {.any = kAttendance, .items = item("attendance.schedule")}, kWorkbenchAt400},
    {chain, "POST", "/api/attendance/workbench/import-preview", path, api::preview_roster_import,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "預覽排班匯入"},
    {chain, "POST", "/api/attendance/workbench/import-apply", path, api::apply_roster_import,
     {.any = kAttendance, .items = item("attendance.schedule")},
     kWorkbenchPost, "匯入排班"},
    {chain, "GET", "/api/attendance/month-exceptions", path, api::list_month_exceptions, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/attendance/self/exceptions", path, api::list_own_exceptions,
     {.any = kAttendance, .self_service = kEmployee},
     {.module = home::Module::attendance,
      .self_service_switch = home::kOwnDayViewSwitch,
      .refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/attendance/exception/ack", path, api::acknowledge_exception,
     {.any = kAttendance, .items = item("attendance.close")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "確認出勤異常"},
    {chain, "GET", "/api/attendance/period-close", path, api::read_period_close_status, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "POST", "/api/attendance/period-close", path, api::close_attendance_period,
     {.any = kAttendance, .items = item("attendance.close")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "考勤月結"},
    {chain, "POST", "/api/attendance/period-close/reopen", path, api::reopen_attendance_period,
     {.any = kAttendance, .items = item("attendance.close")},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}, "重開考勤月結"},
    {chain, "GET", "/api/attendance/period-close/snapshot", path, api::download_close_snapshot, {.any = kAttendance},
     {.module = home::Module::attendance, .refusals = http::kRefuseBadRequest}},
    {chain, "GET", "/api/self-service", path, api::read_self_service_settings,
     {.any = kAttendance | kPeople | kSystem, .self_service = kEmployee}},
    {chain, "POST", "/api/self-service/save", path, api::save_self_service_settings,
     {.any = kAttendance | kPeople | kSystem}, {.refusals = http::kRefuseBadRequest}, "員工自助設定"},
    {chain, "GET", "/api/payroll/rules", path, api::read_payroll_rules, {.any = kPayroll}, kPayrollAt400},
    {chain, "GET", "/api/payroll/recurring", path, api::list_recurring_payroll_items, {.any = kPayroll},
     kPayrollAt400},
    {chain, "GET", "/api/payroll/templates", path, api::list_industry_templates, {.any = kPayroll},
     kPayrollAt500},
    {chain, "POST", "/api/payroll/rules/save", path, api::save_payroll_rules,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt400, "儲存薪資規則"},
    {chain, "POST", "/api/payroll/recurring/save", path, api::save_recurring_payroll_item,
     {.any = kPayroll, .items = item("payroll.profiles")}, kPayrollAt400, "儲存固定薪資項目"},
    {chain, "POST", "/api/payroll/recurring/delete", path, api::delete_recurring_payroll_item,
     {.any = kPayroll, .items = item("payroll.profiles")}, kPayrollAt400, "刪除固定薪資項目"},
    {chain, "POST", "/api/payroll/minimum-wage/save", path, api::save_minimum_wage,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt400, "儲存基本工資"},
    {chain, "POST", "/api/payroll/item/origin", path, api::set_payroll_item_origin,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "設定薪資項目來源"},
    {chain, "POST", "/api/payroll/templates/select", path, api::select_industry_template,
     {.any = kPayroll | kSystem, .items = item("payroll.settings")}, kPayrollAt400, "選擇產業範本"},
    {chain, "POST", "/api/payroll/templates/parameters", path, api::save_template_parameters,
     {.any = kPayroll | kSystem, .items = item("payroll.settings")}, kPayrollAt400, "儲存產業範本參數"},
    {chain, "GET", "/api/payroll/sources", path, api::list_payroll_sources, {.any = kPayroll},
     kPayrollAt500},
    {chain, "GET", "/api/payroll/grade-suggest", path, api::suggest_insurance_grades, {.any = kPayroll},
     kPayrollAt400},
    {chain, "POST", "/api/payroll/sources/sync", path, api::sync_payroll_source,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt502, "更新官方費率表", "官方費率與稅表"},
    {chain, "GET", "/api/payroll/sources/catalogue", path, api::show_catalogue_settings, {.any = kPayroll | kSystem},
     {.module = kPayrollModule}},
    {chain, "POST", "/api/payroll/sources/catalogue", path, api::save_catalogue_settings, {.any = kSystem},
     kPayrollAt400, "儲存費率表來源設定", "官方費率與稅表來源"},
    {chain, "POST", "/api/payroll/sources/activate", path, api::activate_payroll_source,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt400, "啟用官方費率表"},
    {chain, "POST", "/api/payroll/sources/revoke", path, api::revoke_payroll_source,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt400, "撤銷官方費率表"},
    {chain, "GET", "/api/payroll/setup", path, api::show_payroll_month, {.any = kPayroll},
     kPayrollAt400},
    {chain, "GET", "/api/payroll/person-profile", path, api::show_person_pay_profile, {.any = kPayroll},
     kPayrollAt400},
    {chain, "POST", "/api/payroll/profile/save", path, api::save_pay_profile,
     {.any = kPayroll, .items = item("payroll.profiles")}, kPayrollAt400, "儲存人員薪資", "人員薪資"},
    {chain, "POST", "/api/payroll/profile/exclude", path, api::exclude_from_payroll,
     {.any = kPayroll, .items = item("payroll.profiles")}, kPayrollAt400, "排除計薪"},
    {chain, "GET", "/api/payroll/company-disaster-rate", path, api::show_company_disaster_rate, {.any = kPayroll},
     kPayrollAt400},
    {chain, "POST", "/api/payroll/company-disaster-rate/save", path, api::save_company_disaster_rate,
     {.any = kPayroll, .items = item("payroll.profiles")}, kPayrollAt400, "儲存公司核定職災費率"},
    {chain, "POST", "/api/payroll/item/save", path, api::add_payroll_item,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "新增薪資項目"},
    {chain, "POST", "/api/payroll/item/delete", path, api::delete_payroll_item,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "刪除薪資項目"},
    {chain, "POST", "/api/payroll/person-link/assign", path, api::assign_payroll_person_link,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "連結人員與薪資資料"},
    {chain, "GET", "/api/overview", path, api::read_home_overview,
     {.any = kAccess | kPeople | kSystem, .self_service = kManager | kEmployee, .viewer = true}},
    {chain, "POST", "/api/todos/snooze", path, api::snooze_todo_item, {.any = kAccess | kSystem},
     {.refusals = http::kRefuseBadRequest}, "暫緩待辦"},
    {chain, "POST", "/api/todos/unsnooze", path, api::unsnooze_todo_item, {.any = kAccess | kSystem},
     {.refusals = http::kRefuseBadRequest},
     "恢復待辦提醒"},
    {chain, "POST", "/api/todos/dismiss", path, api::dismiss_todo_item, {.any = kAccess | kSystem},
     {.refusals = http::kRefuseBadRequest}, "略過待辦"},
    {chain, "GET", "/api/branch-host", family, api::read_branch_host, {.any = kAccess}, {.refusals = kRefuseBranchHost}},
    {chain, "POST", "/api/branch-host/pair", path, api::pair_branch_host,
     {.any = kAccess | kSystem, .items = item("system.cloud")},
     {.remote_refusal = kBranchSwitchLanOnly, .refusals = kRefuseBranchPairing}, "與總公司配對"},
    {chain, "POST", "/api/branch-host/unpair", path, api::unpair_branch_host,
     {.any = kAccess | kSystem, .items = item("system.cloud")},
     {.remote_refusal = kBranchSwitchLanOnly, .refusals = kRefuseBranchPairing}, "解除總公司配對"},
    {chain, "GET", "/api/branches", path, api::list_branches, {.any = kAccess | kDevices}},
    {chain, "POST", "/api/branches/create", path, api::create_branch, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "新增分店"},
    {chain, "POST", "/api/branches/code", path, api::issue_branch_code, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "產生分店配對碼"},
    {chain, "POST", "/api/branches/rename", path, api::rename_branch, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "分店改名"},
    {chain, "POST", "/api/branches/enable", path, api::enable_branch, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "啟用分店"},
    {chain, "POST", "/api/branches/unpair", path, api::unpair_branch, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "解除分店配對"},
    {chain, "POST", "/api/branches/delete", path, api::delete_branch, {.any = kDevices},
     {.refusals = http::kRefuseBadRequest}, "刪除分店"},
    {chain, "POST", "/api/branches/switch", path, api::switch_branch_link, {.any = kSystem, .items = item("system.cloud")},
     {.remote_refusal = kBranchSwitchLanOnly, .refusals = http::kRefuseBadRequest}, "切換分店連線"},
    {chain, "", "/api/branches", family, api::answer_unknown_branches_path,
     {.any = kAccess | kDevices, .any_method = true}},
    {chain, "POST", "/api/payroll/month-override/save", path, api::save_payroll_month_override,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "儲存當月薪資調整"},
    {chain, "POST", "/api/payroll/calculate", path, api::calculate_payroll_run,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "月薪試算"},
    {chain, "POST", "/api/payroll/approve", path, api::approve_payroll_run,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "核准薪資"},
    {chain, "POST", "/api/payroll/reopen", path, api::reopen_payroll_run,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "重新開啟薪資"},
    {chain, "GET", "/api/payroll/runs", path, api::show_payroll_runs, {.any = kPayroll}, kPayrollAt400},
    {chain, "GET", "/api/payroll/runs/review", path, api::show_payroll_runs_review, {.any = kPayroll},
     kPayrollAt400},
    {chain, "GET", "/api/payroll/runs/people", path, api::show_payroll_run_people, {.any = kPayroll},
     kPayrollAt400},
    {chain, "GET", "/api/payroll/runs/person", path, api::show_payroll_run_person, {.any = kPayroll},
     kPayrollAt400},
    {chain, "GET", "/api/payroll/health", path, api::check_payroll_health, {.any = kPayroll},
     kPayrollAt400},
    {chain, "POST", "/api/payroll/publish-signoff", path, api::save_publish_signoff,
     {.any = kPayroll, .items = item("payroll.settings")}, kPayrollAt400, "儲存發布簽核"},
    {chain, "POST", "/api/payroll/publish", path, api::publish_payroll_run,
     {.any = kPayroll, .items = item("payroll.calculate")}, kPayrollAt400, "發布薪資單"},
    {chain, "GET", "/api/self/payslips", path, api::list_own_payslips, {.self_service = kEmployee},
     kPayrollAt400},
    {chain, "GET", "/api/self/payslip", path, api::open_own_payslip, {.self_service = kEmployee},
     kPayrollAt400},
    {chain, "GET", "/api/legacy/backups", path, api::list_backups, {.any = kSystem, .items = item("system.backup")},
     {.refusals = http::refuse_at(http::kStatusServerError)}},
    {chain, "POST", "/api/legacy/backups/create", path, api::create_manual_backup,
     {.any = kSystem, .items = item("system.backup")},
     {.lock = http::LockMode::exclusive, .long_io = true, .refusals = http::refuse_at(http::kStatusServerError),
      .makes_backup = true},
     "建立備份", "資料庫"},
    {chain, "GET", "/api/legacy/backups/download", path, api::download_backup,
     {.any = kSystem, .items = item("system.backup")}, {.long_io = true}},
    {chain, "POST", "/api/legacy/backups/import", path, api::import_backup,
     {.any = kSystem, .items = item("system.backup")},
     {.body_cap = kBulkBodyCap, .raw_body = true, .lock = http::LockMode::exclusive, .long_io = true,
      .own_row = api::kBackupImportAction},
     "匯入備份檔", "外部備份檔"},
    {chain, "GET", "/api/backups/schedule", path, api::read_backup_schedule,
     {.any = kSystem, .items = item("system.backup")}, {.refusals = http::refuse_at(http::kStatusServerError)}},
    {chain, "POST", "/api/backups/schedule", path, api::save_backup_schedule,
     {.any = kSystem, .items = item("system.backup")}, {.refusals = http::kRefuseBadRequest}, "儲存備份排程"},
    {chain, "POST", "/api/legacy/backups/restore", path, api::restore_backup,
     {.any = kSystem, .items = item("system.backup")},
     {.lock = http::LockMode::exclusive, .long_io = true, .replaces_database = true}, "還原備份"},
    {chain, "POST", "/api/legacy/backups/switch", path, api::switch_to_backup,
     {.any = kSystem, .items = item("system.backup")},
     {.body_cap = kBulkBodyCap, .raw_body = true, .lock = http::LockMode::exclusive, .long_io = true,
      .replaces_database = true},
     "切換到備份"},
    {chain, "POST", "/api/legacy/backups/reset", path, api::reset_database,
     {.any = kSystem, .items = item("system.backup")},
     {.lock = http::LockMode::exclusive, .long_io = true, .replaces_database = true}, "清空資料庫"},
    {chain, "POST", "/api/legacy/backups/confirm-collection", path, api::confirm_restored_collection,
     {.any = kSystem, .items = item("system.backup")}, {.lock = http::LockMode::exclusive, .long_io = true},
     "還原後恢復收取"},
    {chain, "POST", "/api/legacy/install/preview", path, api::preview_legacy_install,
     {.all = kPeople | kAccess, .items = item("system.migration")}, {.body_cap = kBulkBodyCap, .cap_with_query = true}, "預覽舊系統資料"},
    {chain, "POST", "/api/legacy/install/apply", path, api::apply_legacy_install,
     {.all = kPeople | kAccess, .items = item("system.migration")},
     {.body_cap = kBulkBodyCap, .cap_with_query = true, .lock = http::LockMode::exclusive}, "匯入舊系統資料"},
    {chain, "POST", "/api/legacy/folder/preview", path, api::preview_legacy_folder,
     {.all = kPeople | kAccess, .items = item("system.migration")}, {.body_cap = kBulkBodyCap, .cap_with_query = true}, "預覽舊系統資料夾"},
    {chain, "POST", "/api/legacy/folder/apply", path, api::apply_legacy_folder,
     {.all = kPeople | kAccess, .items = item("system.migration")},
     {.body_cap = kBulkBodyCap, .cap_with_query = true, .lock = http::LockMode::exclusive}, "匯入舊系統資料夾"},
    {chain, "GET", "/api/switchover/status", path, api::show_switchover_status, {.any = kDevices}},
    {chain, "POST", "/api/switchover/detect", path, api::detect_switchover_models, {.any = kDevices}, {},
     "偵測卡機型號"},
    {chain, "POST", "/api/switchover/model", path, api::choose_switchover_model, {.any = kDevices}, {}, "選擇卡機型號"},
    {chain, "POST", "/api/switchover/bind", path, api::bind_switchover_area, {.any = kDevices}, {}, "綁定區域"},
    {chain, "POST", "/api/switchover/catch-up", path, api::catch_up_switchover, {.any = kDevices}, {}, "補收卡機紀錄"},
    {chain, "POST", "/api/switchover/activate", path, api::activate_switchover, {.any = kDevices}, {},
     "啟用新系統收取"},
    {chain, "GET", "/api/legacy/export/preview", path, api::preview_legacy_export,
     {.any = kSystem, .items = item("system.migration")}, {.long_io = true, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/legacy/export/download", path, api::download_legacy_export,
     {.any = kSystem, .items = item("system.migration")}, {.long_io = true, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/cloud", path, api::show_cloud_status, {.any = kSystem, .items = item("system.cloud")}},
    {chain, "GET", "/api/cloud/dealer", path, api::look_up_dealer_code,
     {.any = kSystem, .items = item("system.cloud")}, {.refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/cloud/sync", path, api::sync_with_cloud, {.any = kSystem, .items = item("system.cloud")}, {},
     "與雲端同步"},
    {chain, "POST", "/api/cloud/custom-host", path, api::request_cloud_custom_host,
     {.any = kSystem, .items = item("system.cloud")},
     {.remote_refusal = kRemoteSwitchLanOnly, .refusals = http::kRefuseBadRequest}, "申請自訂網址"},
    {chain, "POST", "/api/cloud/feedback", path, api::send_cloud_feedback,
     {.any = kSystem, .items = item("system.cloud")}, {}, "傳送意見回饋"},
    {chain, "POST", "/api/cloud/remote", path, api::switch_remote_url, {.any = kSystem, .items = item("system.cloud")},
     {.remote_refusal = kRemoteSwitchLanOnly, .refusals = http::kRefuseBadRequest}, "開關遠端網址"},
    {chain, "POST", "/api/cloud/support", path, api::save_support_switches,
     {.any = kSystem, .items = item("system.cloud")},
     {.remote_refusal = kRemoteSwitchLanOnly, .refusals = http::kRefuseBadRequest}, "遠端協助設定"},
    {chain, "GET", "/api/backups/cloud", path, api::show_cloud_backup, {.any = kSystem, .items = item("system.backup")}},
    {chain, "POST", "/api/backups/cloud/settings", path, api::save_cloud_backup_settings,
     {.any = kSystem, .items = item("system.backup")},
     {.remote_refusal = kCloudBackupSwitchLanOnly, .refusals = http::kRefuseBadRequest}, "儲存雲端備份設定"},
    {chain, "POST", "/api/backups/cloud/upload", path, api::upload_cloud_backup,
     {.any = kSystem, .items = item("system.backup")}, {.refusals = http::kRefuseBadRequest}, "上傳雲端備份"},
    {chain, "POST", "/api/backups/cloud/fetch", path, api::fetch_cloud_backup,
     {.any = kSystem, .items = item("system.backup")}, {.refusals = http::kRefuseBadRequest}, "下載雲端備份"},
    {chain, "GET", "/api/members", path, api::list_member_passes, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/members/settings", path, api::show_member_settings, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/members/settings/save", path, api::save_member_settings, {.any = kSystem},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "儲存會員設定"},
    {chain, "GET", "/api/members/qr", path, api::show_member_qr, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}},
    {chain, "GET", "/api/members/visits", path, api::report_member_visits, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}},
    {chain, "POST", "/api/members/issue", path, api::issue_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "發行會員通行證"},
    {chain, "POST", "/api/members/extend", path, api::extend_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "延長會員通行證"},
    {chain, "POST", "/api/members/reissue", path, api::reissue_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "重發會員通行證"},
    {chain, "POST", "/api/members/revoke", path, api::revoke_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "撤銷會員通行證"},
    {chain, "POST", "/api/members/recycle", path, api::recycle_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "回收會員通行證"},
    {chain, "POST", "/api/members/share", path, api::share_member_pass, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "分享會員通行證"},
    {chain, "POST", "/api/members/batch/preview", path, api::preview_member_batch, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "預覽批次會員"},
    {chain, "POST", "/api/members/batch/apply", path, api::apply_member_batch, {.any = kMembers | kPeople},
     {.module = kMembersModule, .refusals = http::kRefuseOkFalse}, "批次建立會員"},
    {chain, "GET", "/api/update/status", path, api::show_update_status, {.any = kSystem}},
    {chain, "POST", "/api/update/settings", path, api::save_update_settings,
     {.any = kSystem, .items = item("system.updates")}, {.refusals = http::kRefuseOkFalse}, "儲存線上更新設定"},
    {chain, "POST", "/api/update/check", path, api::check_for_update, {.any = kSystem, .items = item("system.updates")},
     {.refusals = http::kRefuseOkFalse}, "檢查更新"},
    {chain, "POST", "/api/update/install", path, api::install_update_now,
     {.any = kSystem, .items = item("system.updates")}, {.refusals = http::kRefuseOkFalse}, "立即更新"},
    {chain, "GET", "/api/notify", path, api::show_notify_settings, {.any = kSystem, .items = item("system.cloud")}},
    {chain, "POST", "/api/notify/settings", path, api::save_notify_settings,
     {.any = kSystem, .items = item("system.cloud")},
     {.lan_only = kNotifySettingsLanOnly, .refusals = http::kRefuseBadRequest}, "儲存雲端通知設定"},
    {chain, "POST", "/api/notify/test", path, api::send_notify_test, {.any = kSystem, .items = item("system.cloud")},
     {.refusals = http::kRefuseBadRequest}, "傳送測試通知"},
};

}  // namespace

// The array is private to this file, and this view is how other code reads it whole. The span
// stays valid for the life of the program because ROUTES has static storage, and it shows the rows
// in the order in which the lookups below try them. Nothing can be changed through it, as the
// elements are const.
std::span<const Route> route_table() { return ROUTES; }

// Decides by method and address alone. Stage, access rule, module and network limits are not
// looked at, so a match says which row is meant and not that the caller may use it. Each lookup in
// this file goes through here, directly or by way of `find_route`, so a change to the matching
// changes dispatch, names and permission answers together.
bool route_matches(const Route& r, const api::HttpRequest& req) {
  // An empty method in a row stands for any method, as in the last /api/branches row, which can
  // take a DELETE. Otherwise the comparison is exact and case matters. No row is needed for HEAD,
  // since the request reader turns a HEAD into the GET it asks about before the request gets here.
  if (!r.method.empty() && r.method != req.method) return false;
  // Each case returns for itself, and there is no default. A kind added to Match without a case
  // here would reach the false at the end, so its rows would simply not be found.
  switch (r.match) {
    case Match::path:
      // The query plays no part, so GET /api/users?x=1 is served by the /api/users row. The path
      // must still be equal to the last character: /api/users/ with a slash at the end does not
      // match, and neither does /api/users/page, which has its own row.
      return req.path == r.path;
    case Match::target:
      // Compares the address as the client sent it, query included. GET /api/health matches, but
      // GET /api/health?x=1 does not and is found by no row. Changing a row from `target` to
      // `path` therefore makes it accept addresses that it turned away before.
      return req.target == r.path;
    case Match::below:
      // A plain prefix test with no check of what follows, so the row's own path has to end in a
      // slash. With /q/ the paths /q/ and /q/abc match while /q does not. A row written as /q
      // would take in /quote as well.
      return req.path.starts_with(r.path);
    case Match::family:
      // Takes the path itself or anything beneath it, but not a longer name that merely begins the
      // same way. /api/branches has 13 characters, so /api/branches/x matches because its
      // character at index 13 is a slash, while /api/branches-old has a hyphen there and does not.
      // The row's path must be written without a slash at the end, or the character tested would
      // be the one after it.
      return req.path == r.path || (req.path.starts_with(r.path) && req.path.size() > r.path.size() &&
                                    req.path[r.path.size()] == '/');
  }
  // Reached only when the row holds a kind that has no case above. Answering false leaves such a
  // row unserved instead of letting it take requests it was not written for.
  return false;
}

// Returns the first row that matches, whatever its stage, or null. This is why the exact
// /api/branches rows stand above the family row with the empty method: POST /api/branches/create
// gets its own row, while GET /api/branches/create falls to the family row. With the family row on
// top, it would hide all of them. The pointer leads into the static table, so callers may keep it
// and must not free it.
const Route* find_route(const api::HttpRequest& req) {
  // The loop variable has to be a reference, because its address is returned. A copy would die at
  // the end of the loop and leave the caller with a dangling pointer.
  for (const Route& r : ROUTES)
    if (route_matches(r, req)) return &r;
  // Null is an ordinary outcome and callers have to test for it. POST /api/health ends here, for
  // example, because the only row for that path asks for GET.
  return nullptr;
}

// True means that a row covers this method and address, not that it will be answered. The
// local-port rows are found here even when the connection has no console port and their wrappers
// would pass. The session's rights are not considered either.
bool route_exists(const api::HttpRequest& req) { return find_route(req) != nullptr; }

// Finds the name under which a call is recorded, from its target alone. The POST row is asked
// first, and a GET row counts only if it is marked as a recorded read. So /api/door/open gives
// 遠端開門, /api/params gives 讀取卡機參數, and /api/users gives an empty view. The returned view points at
// the table's text and not at the argument, so it outlives the caller's string.
std::string_view operation_name(std::string_view target) {
  // A request made up just for the lookup. Only method, target and path are filled in because
  // `route_matches` reads nothing else; if matching ever came to depend on another field, the
  // probes in this file would have to set it as well.
  api::HttpRequest probe;
  // POST goes first because the table's names sit on its POST rows, apart from the one recorded
  // read. A path that has both methods thus gets the name of its change: /api/attendance/policy
  // gives 儲存出勤規則, although a GET row for the same path stands above it.
  probe.method = "POST";
  // The query is kept here on purpose, so that rows matched by whole target behave as they do for
  // a live request. /api/auth/login gives 登入, while /api/auth/login?x=1 matches no row and gives
  // an empty name.
  probe.target = std::string(target);
  // Path and target must be set together, because which of the two is compared depends on the row
  // found. A probe with only one of them would miss part of the table.
  probe.path = std::string(api::path_of(target));
  // A row without a name does not end the search. For /api/branches the POST probe lands on the
  // any-method family row, which has no name, and the lookup goes on to the GET row instead of
  // returning at once.
  if (const Route* row = find_route(probe); row && !row->name.empty()) return row->name;
  // The same probe is used again with its address unchanged, so both lookups are about the same
  // target and differ only in the method.
  probe.method = "GET";
  const Route* read = find_route(probe);
  // A read has a name only when it is marked `recorded_read` and was asked for without a query.
  // /api/params gives 讀取卡機參數, but /api/params?x=1 gives an empty view because the target is no
  // longer equal to the row's path. That fits the row's subject, 全部卡機, meaning all devices. Rows
  // that are not marked stay nameless here even if someone gives them a name.
  return read && read->limits.recorded_read && target == read->path ? read->name : std::string_view{};
}

// Finds the fixed subject of an operation, the thing it was done to, where a row states one.
// Unlike `operation_name` it ignores the query, and it accepts a GET row without asking whether
// its reads are recorded. For /api/payroll/profile/save the answer is 人員薪資.
std::string_view operation_subject(std::string_view target) {
  api::HttpRequest probe;
  // Cutting the query first means that two calls to one path share their subject whatever
  // parameters came with them. /api/params?x=1 still gives 全部卡機, though `operation_name` has no
  // name for that target.
  probe.path = std::string(api::path_of(target));
  // The target is set to the bare path, so a row matched by whole target is found even when the
  // text passed in had a query. Copying the argument as it came would lose those rows.
  probe.target = probe.path;
  // The POST row's subject wins over the GET row's where a path has both. For /api/params there is
  // no POST row, so the first round finds nothing and the second takes the subject from the GET
  // row.
  for (const char* method : {"POST", "GET"}) {
    probe.method = method;
    // Only the subject is tested, not the name. GET /api/self/photo, for instance, has an empty
    // name and still states the subject 自己的照片. A row that is found but has no subject lets the
    // loop go on to the other method.
    if (const Route* row = find_route(probe); row && !row->subject.empty()) return row->subject;
  }
  // Many rows state no subject, so an empty view is a normal answer. /api/door/open ends here: its
  // POST row has none, and there is no GET row for that path.
  return {};
}

// Names the operation of a path when the method is not known, and gives nothing when the path
// alone cannot settle it. /api/params/apply has only a POST row and gives 寫入卡機參數. /api/params/duty
// is both read and saved, so naming it after the save would be wrong for a read, and the answer is
// empty.
std::string_view path_operation_name(std::string_view path) {
  api::HttpRequest probe;
  probe.path = std::string(api::path_of(path));
  // With the query already cut, a bare target lets rows of both the `path` and the `target` kind
  // be found. It also means that /api/params?x=1 is named here as its bare path is, although
  // `operation_name` alone would refuse it.
  probe.target = probe.path;
  // The lambda captures the probe by reference and changes its method on each call. After it has
  // run, the probe's method is whatever was asked last, so code added below must not count on it.
  const auto served_by = [&](const char* method) {
    probe.method = method;
    const Route* row = find_route(probe);
    // A row found by its empty method must not count as serving both. GET /api/branches/create
    // lands on the any-method family row, whose method is empty, so only POST counts as served and
    // the path keeps its name 新增分店. Testing the pointer alone would make that path look ambiguous
    // and lose the name.
    return row && row->method == method;
  };
  // Both methods need a row of their own for the path to be ambiguous. It is then left unnamed
  // even if the GET is one that is not recorded, because the caller gave no method from which to
  // tell the two apart.
  if (served_by("GET") && served_by("POST")) return {};
  // Passing the local probe's path is fine although the result is a view: `operation_name` returns
  // text from the table or an empty view, and nothing that points into its argument. For a path
  // with no row at all the answer is empty too.
  return operation_name(probe.path);
}

namespace {
// Finds the row behind a recorded change, shared by the two lookups below so that they cannot
// disagree on which row is meant. It asks for POST only, so flags on a GET row are not seen by
// them. The result may be null, and for a path under a family row with an empty method it may be
// that row.
const Route* recorded_post(std::string_view target) {
  api::HttpRequest probe;
  probe.method = "POST";
  // Most changing routes are matched by path, so a recorded target with a query still finds its
  // row: /api/legacy/backups/create?x=1 leads to the same row as the bare address.
  probe.path = std::string(api::path_of(target));
  // The target keeps its query, unlike in `operation_subject`. A row matched by whole target is
  // therefore found only if the text is exactly its path, just as when the request itself was
  // dispatched.
  probe.target = std::string(target);
  return find_route(probe);
}
}  // namespace

// Tells whether the operation behind a target is marked as making a backup. The mark is the row's
// own `makes_backup`, set on POST /api/legacy/backups/create, and is not worked out from the path
// or the name. Importing a backup file does not have it, and gives false.
bool operation_makes_backup(std::string_view target) {
  const Route* row = recorded_post(target);
  // The null test comes first because a logged target need not have a row in the table. Such a
  // target counts as making no backup.
  return row && row->limits.makes_backup;
}

// Gives the action text that a row states in `own_row`. POST /api/legacy/backups/import sets it,
// to `api::kBackupImportAction`; a row that leaves the field alone gives whatever its default is.
// The audit list receives this lookup through the wrapper above the table.
std::string_view operation_own_row(std::string_view target) {
  const Route* row = recorded_post(target);
  // An empty view stands for a target with no POST row, so the caller needs no null check. The
  // text comes from the row and not from the probe, which has already gone out of scope inside
  // `recorded_post`.
  return row ? row->limits.own_row : std::string_view{};
}

// Turns a piece of an operation's name into the paths that have such a name, for searching by what
// a user reads. The text qr finds 產生 QR 卡號 and so gives /api/people/qr-card-number. Paths come
// back without repeats and in table order. They are owned strings, so the caller may keep or
// change them.
std::vector<std::string> calls_named(std::string_view text) {
  std::vector<std::string> out;
  // The search text and, further down, each name are folded in the same way, so Latin letters
  // match in either case. Chinese text has no case and needs no folding; it is compared as it
  // stands. Folding just one side would make QR and qr differ.
  const std::string folded = base::ascii_lower(text);
  // An empty text is contained in every string, so without this test the search would return the
  // path of every named operation. Here an empty search means that there is nothing to look for.
  if (folded.empty()) return out;
  for (const Route& r : ROUTES) {
    // Rows without a name are left out, which drops nearly all reads. The second test keeps a path
    // from being listed twice if two of its rows, say a GET and a POST, both carry a name. It runs
    // before the name search, so a path already found costs no second lookup.
    if (r.name.empty() || std::find(out.begin(), out.end(), r.path) != out.end()) continue;
    // Searches what `operation_name` gives for the path, not the row's own `name`, so a hit is on
    // the text that the same lookup would give for a logged call. The two can differ: if a GET row
    // were given a name without `recorded_read`, its path would still be judged by the POST row's
    // name, or by an empty one. Each row costs a further scan of the table, which is acceptable
    // for a table of this size only.
    if (base::ascii_lower(operation_name(r.path)).find(folded) != std::string::npos) out.emplace_back(r.path);
  }
  // An empty list means that no operation has such a name, or that the text was empty. The two
  // cases are not told apart, so a caller that treats them differently must look at the text
  // itself.
  return out;
}

// Answers whether a session may use a route without sending a request, by applying the access rule
// of the row that would be found. The path must be given without a query. Only the access rule is
// asked: a module that is switched off, a LAN-only limit or a self-service switch in the row's
// limits is not taken into account, so true is not a promise that the call will succeed.
bool session_allows_route(const auth::AccountSession& s, std::string_view method, std::string_view path) {
  api::HttpRequest probe;
  probe.method = std::string(method);
  // Target and path get the same text, so both kinds of row can be found by a bare path. A query
  // in the argument would end up in the path too, where /api/users?x=1 equals no row's path and
  // the answer would be false.
  probe.target = std::string(path);
  probe.path = std::string(path);
  // Uses the same first-match order as the other lookups, so where an exact row stands above a
  // family row, the exact row's rule decides and not the wider one.
  const Route* row = find_route(probe);
  // An address with no row gives false, so a misspelt path shows up as a denied right and not as
  // an error. The caller's method is passed on and not the row's, which matters for a row whose
  // own method is empty.
  return row && auth::session_allows(s, method, row->rule);
}

// Gives the workbench's capabilities as pairs of a name and whether this session has it. Each flag
// is read from the rule of a real route, so when a row's rule changes, the flag changes with it
// and no second list of permissions has to be kept in step. The names are views of string literals
// and stay valid after the call.
std::vector<std::pair<std::string_view, bool>> workbench_capabilities(const auth::AccountSession& s) {
  // Ties a capability's name to the one route whose rule stands for it. It is local because
  // nothing outside this function needs the pairing, and its views point only at literals, so it
  // owns nothing.
  struct Capability {
    // The key handed back in the result. It takes no part in the lookup, so it may differ from the
    // wording of the route it stands for.
    std::string_view name;
    std::string_view method;
    // Must be the path of a row that answers the method above, written as in the table. If a route
    // is renamed there and not here, nothing fails to build; the capability just becomes false for
    // everyone.
    std::string_view path;
  };
  // One route stands for a whole group of actions, so its rule should be the one that group needs.
  // Watch the third entry: "review" follows the confirm row, which asks for the item
  // attendance.schedule, not attendance.review as the rows that review leave or overtime do.
  // "settings" follows the shift row, which lists both attendance.schedule and
  // attendance.settings, and "daily" follows a row that lists no items at all.
  static constexpr Capability kCapabilities[] = {
      {"schedule", "POST", "/api/attendance/workbench/draft"},
      {"settings", "POST", "/api/attendance/workbench/shift"},
      {"review", "POST", "/api/attendance/workbench/confirm"},
      {"daily", "GET", "/api/attendance/workbench/daily"},
  };
  std::vector<std::pair<std::string_view, bool>> out;
  // Each capability is added whether it is allowed or not, so the result has the same four names
  // in the same order for each session, and a denied one appears as false instead of being left
  // out.
  for (const Capability& c : kCapabilities) out.emplace_back(c.name, session_allows_route(s, c.method, c.path));
  return out;
}

// Tells whether some row of the three stages `before_session`, `public_page` and `sign_in` covers
// the request. GET /login and POST /api/auth/login do; GET / does not, since its row is in the
// `chain` stage, and neither does POST /api/auth/logout, which belongs to `account`. A row put in
// one of the three stages becomes part of this answer without any change here.
bool served_before_gate(const api::HttpRequest& req) {
  // The table is searched directly and not through `find_route`, which would give only the first
  // match of any stage. A row of another stage standing higher up could then hide a later one that
  // belongs here. The stage is tested first because it is the cheaper of the two tests.
  for (const Route& r : ROUTES)
    if ((r.stage == Stage::before_session || r.stage == Stage::public_page || r.stage == Stage::sign_in) &&
        route_matches(r, req))
      return true;
  // Also the answer for an address that no row covers, so false does not mean that the request
  // will be found in a later stage. `route_exists` tells those two cases apart.
  return false;
}

// Runs one stage for a request and returns the first real answer, together with the refusal rule
// of the row that gave it. Access rule, module, network limits and locks are not checked here, so
// whatever a row demands has to be dealt with outside this function. The order of the stages is
// the caller's as well: each call looks at one stage and skips the rest.
std::optional<Ran> run_stage(Stage stage, const api::HttpRequest& req, api::RequestContext& ctx) {
  // Unlike `find_route`, the loop may go past a match, so several rows can be tried for one
  // request. GET /api/branches matches its own row first and the family row later in the table;
  // the second is tried only if the first handler passes.
  for (const Route& r : ROUTES) {
    if (r.stage != stage || !route_matches(r, req)) continue;
    // The handler runs before it is known whether it takes the request. One that means to pass
    // must do so before it changes anything or writes an answer, as the wrappers above the table
    // do, because another handler may run for the same request right after it.
    api::RouteResult result = r.handler(req, ctx);
    // Anything other than Pass ends the search, a refusal included, so a later row cannot overrule
    // an earlier one's no. The result is moved, not copied, as it may hold a whole answer. The
    // row's `refusals` goes along because the row itself is not returned and the caller could not
    // otherwise tell which status and envelope a refusal should have.
    if (!std::holds_alternative<api::Pass>(result)) return Ran{std::move(result), r.limits.refusals};
  }
  // Stands for two cases: no row of this stage matched, or each handler that matched passed. The
  // caller can go on to the next stage in both. `route_exists` may still say true for such a
  // request, as it does for the local-port routes on a connection without a console port.
  return std::nullopt;
}

}  // namespace router
