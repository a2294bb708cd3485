#include "auth/route_permissions.h"

#include <algorithm>
#include <span>

namespace auth {
namespace {

struct RoutePair {
  std::string_view method;
  std::string_view path;
};

struct ItemRoutes {
  std::string_view item;
  std::span<const RoutePair> routes;
};

// Routes opened by each permission (GET and POST paths of each list).
// clang-format off

constexpr std::string_view kSystemGet[] = {
    "/api/overview", "/api/auth/groups", "/api/lan", "/api/local-port", "/api/people/login",
    "/api/settings/capacity", "/api/auth/accounts", "/api/auth/audit", "/api/setup-wizard/state",
    "/api/setup-wizard/detect-701", "/api/setup-wizard/company", "/api/legacy/install/collection-status",
    "/api/legacy/export/preview", "/api/legacy/export/download", "/api/backups/schedule", "/api/backups/cloud",
    "/api/legacy/backups", "/api/legacy/backups/download", "/api/update/status", "/api/cloud", "/api/cloud/dealer",
    "/api/notify", "/api/attendance/leave-balances", "/api/attendance/leave-balances/company",
    "/api/punch-export/status", "/api/self-service",
};

constexpr std::string_view kSystemPost[] = {
    "/api/lan/save", "/api/lan/regenerate", "/api/local-port/save", "/api/people/login/save",
    "/api/people/login/reset", "/api/auth/accounts/batch", "/api/modules/save", "/api/settings/capacity/save",
    "/api/auth/group/save", "/api/auth/group/delete", "/api/todos/dismiss", "/api/todos/snooze",
    "/api/todos/unsnooze", "/api/auth/account/save", "/api/setup-wizard/state", "/api/setup-wizard/company",
    "/api/setup-wizard/backup-test", "/api/legacy/install/confirm-collection", "/api/payroll/templates/select",
    "/api/payroll/templates/parameters", "/api/device/probe", "/api/backups/schedule", "/api/backups/cloud/settings",
    "/api/backups/cloud/upload", "/api/backups/cloud/fetch", "/api/legacy/backups/create",
    "/api/legacy/backups/import", "/api/legacy/backups/restore", "/api/legacy/backups/reset",
    "/api/legacy/backups/switch", "/api/legacy/backups/confirm-collection", "/api/update/settings",
    "/api/update/check", "/api/update/install", "/api/cloud/feedback", "/api/cloud/sync", "/api/cloud/remote",
    "/api/cloud/support", "/api/cloud/custom-host", "/api/branches/switch", "/api/branch-host/pair",
    "/api/branch-host/unpair", "/api/notify/settings", "/api/notify/test", "/api/attendance/policy",
    "/api/attendance/notify/test", "/api/attendance/leave-balances", "/api/attendance/leave-balances/auto-annual",
    "/api/attendance/leave-balances/mode", "/api/punch-export/test-path", "/api/self-service/save",
};

constexpr std::string_view kPeopleGet[] = {
    "/api/overview", "/api/people/login", "/api/users", "/api/users/page", "/api/users/selection",
    "/api/users/summary", "/api/people/import/default-usr", "/api/people/format", "/api/people/import/template",
    "/api/people/export", "/api/hr/organization", "/api/people/profile", "/api/people/photos", "/api/people/photo",
    "/api/people/card-qr", "/api/attendance/leave-balances", "/api/attendance/leave-balances/company", "/api/access",
    "/api/user/employment-history", "/api/self-service",
};

constexpr std::string_view kPeoplePost[] = {
    "/api/people/login/save", "/api/people/login/reset", "/api/people/import/convert", "/api/people/format/save",
    "/api/people/import/preview", "/api/people/import/apply", "/api/hr/department/save", "/api/hr/position/save",
    "/api/hr/assignment/save", "/api/hr/department/delete", "/api/hr/position/delete", "/api/hr/department/move",
    "/api/hr/assignment/batch", "/api/people/qr-card-number", "/api/people/photo", "/api/people/photo/delete",
    "/api/attendance/leave-balances", "/api/attendance/leave-balances/auto-annual",
    "/api/attendance/leave-balances/mode", "/api/user/preview", "/api/user/save", "/api/user/delete",
    "/api/user/disable", "/api/user/upload", "/api/user/clear", "/api/users/batch-hr", "/api/user/copy-range",
    "/api/user/set-card", "/api/enroll/name", "/api/users/batch-delete", "/api/users/batch-delete/undo",
    "/api/self-service/save",
};

constexpr std::string_view kPeopleAttendancePost[] = {
    "/api/legacy/folder/preview", "/api/legacy/folder/apply", "/api/legacy/install/preview",
    "/api/legacy/install/apply",
};

constexpr std::string_view kAttendanceGet[] = {
    "/api/punch-export/settings", "/api/punch-export/download", "/api/punch-export/status",
    "/api/attendance/workbench/config", "/api/attendance/workbench/grid",
    "/api/attendance/workbench/import-template", "/api/attendance/workbench/daily", "/api/self-service",
    "/api/attendance", "/api/attendance/day", "/api/attendance/self", "/api/attendance/self/month",
    "/api/attendance/self/exceptions", "/api/attendance/self/requests", "/api/attendance/manager/queue",
    "/api/attendance/manager/day", "/api/attendance/manager/month", "/api/attendance/requests/inbox",
    "/api/attendance/policy", "/api/attendance/month", "/api/attendance/month-matrix",
    "/api/attendance/month-exceptions", "/api/attendance/corrections", "/api/attendance/overtime",
    "/api/attendance/leaves", "/api/attendance/period-close", "/api/attendance/period-close/snapshot",
    "/api/attendance/schedules", "/api/attendance/roster-preview", "/api/attendance/person-schedule/month",
    "/api/attendance/leave-balances", "/api/attendance/leave-balances/company",
};

constexpr std::string_view kAttendancePost[] = {
    "/api/punch-export/settings", "/api/punch-export/preview", "/api/punch-export/download",
    "/api/punch-export/write-dir", "/api/attendance/workbench/import-preview",
    "/api/attendance/workbench/import-apply", "/api/attendance/workbench/shift", "/api/attendance/workbench/plan",
    "/api/attendance/workbench/assign", "/api/attendance/workbench/draft", "/api/attendance/workbench/publish",
    "/api/attendance/workbench/compliance", "/api/attendance/workbench/confirm", "/api/self-service/save",
    "/api/attendance/exception/ack", "/api/attendance/period-close", "/api/attendance/correction/create",
    "/api/attendance/correction/review", "/api/attendance/overtime/create", "/api/attendance/overtime/review",
    "/api/attendance/leave/create", "/api/attendance/leave/review", "/api/attendance/manager/review",
    "/api/attendance/period-close/reopen", "/api/attendance/shift/save", "/api/attendance/shift/delete",
    "/api/attendance/roster/save", "/api/attendance/assign", "/api/attendance/assignment/delete",
    "/api/attendance/calendar/save", "/api/attendance/calendar/delete", "/api/attendance/person-schedule/save",
    "/api/attendance/person-schedule/delete", "/api/attendance/person-schedule/copy-month",
    "/api/attendance/person-schedule/save-month", "/api/attendance/policy", "/api/attendance/notify/test",
    "/api/attendance/leave-balances", "/api/attendance/leave-balances/auto-annual",
    "/api/attendance/leave-balances/mode",
};

constexpr std::string_view kAccessGet[] = {
    "/api/overview", "/api/users", "/api/users/page", "/api/users/selection", "/api/users/summary", "/api/access",
    "/api/access/diagnose-options", "/api/access/diagnose", "/api/access/why", "/api/access/rule-impact",
    "/api/lifts", "/api/lifts/export", "/api/clock/schedule", "/api/sync", "/api/devices/overview", "/api/rooms",
    "/api/devices/sync-preview", "/api/devices", "/api/branches", "/api/branch-host", "/api/collection/settings",
    "/api/jobs", "/api/jobs/items", "/api/enroll", "/api/enroll/positions", "/api/enroll/person",
    "/api/enroll/reserved", "/api/enroll/unregistered", "/api/events", "/api/reports/access", "/api/access/log",
    "/api/people/photos", "/api/people/photo", "/api/people/card-qr", "/api/ingestion",
    "/api/ingestion/isolation-candidates", "/api/timezones", "/api/timezones/workspace", "/api/timezones/pending",
    "/api/holidays", "/api/holiday/national", "/api/fingerprint/devices", "/api/fingerprint/vault",
    "/api/fingerprint/batch/jobs", "/api/fingerprint/batch/items", "/api/apply/status", "/api/apply/run",
};

constexpr std::string_view kAccessPost[] = {
    "/api/todos/dismiss", "/api/todos/snooze", "/api/todos/unsnooze", "/api/users/batch-access", "/api/user/disable",
    "/api/user/copy-range", "/api/user/set-card", "/api/access/group/add-device", "/api/access/group/save",
    "/api/access/group/delete", "/api/lifts/save", "/api/lifts/delete", "/api/lifts/write", "/api/lifts/read",
    "/api/clock/schedule", "/api/clock/sync", "/api/rooms/save", "/api/branch-host/pair", "/api/branch-host/unpair",
    "/api/queue/resolve", "/api/queue/isolate", "/api/devices/sync", "/api/jobs/reconcile", "/api/jobs/create",
    "/api/jobs/clear-terminal", "/api/jobs/cancel", "/api/jobs/retry", "/api/enroll/cards/preview",
    "/api/enroll/cards/apply", "/api/timezones/edit", "/api/timezones/file", "/api/timezone/save",
    "/api/timezone/apply", "/api/device/timezones/apply", "/api/holiday/save", "/api/holiday/delete",
    "/api/holiday/apply", "/api/fingerprint/capture", "/api/fingerprint/batch/preflight",
    "/api/fingerprint/batch/create", "/api/fingerprint/batch/reconcile", "/api/fingerprint/batch/cancel",
    "/api/fingerprint/vault/delete", "/api/fingerprint/copy", "/api/apply/targets", "/api/apply/run",
    "/api/apply/person", "/api/apply/device", "/api/apply/reconcile",
};

constexpr std::string_view kDevicesGet[] = {
    "/api/devices/serial-ports", "/api/branches", "/api/switchover/status", "/api/ledger", "/api/params/users",
    "/api/params/snapshots", "/api/params", "/api/params/auto-open", "/api/params/bell", "/api/params/duty",
};

constexpr std::string_view kDevicesPost[] = {
    "/api/collection/settings", "/api/branches/create", "/api/branches/code", "/api/branches/rename",
    "/api/branches/enable", "/api/branches/unpair", "/api/branches/delete", "/api/device/retire",
    "/api/device/delete", "/api/device/save", "/api/device/probe", "/api/switchover/detect", "/api/switchover/model",
    "/api/switchover/bind", "/api/switchover/catch-up", "/api/switchover/activate", "/api/device/test",
    "/api/device/ping", "/api/devices/ping", "/api/devices/scan", "/api/ledger/start", "/api/ledger/step",
    "/api/ledger/stop", "/api/params/users/import", "/api/params/snapshot/save", "/api/params/snapshot/delete",
    "/api/params/auto-open", "/api/params/bell", "/api/params/duty", "/api/params/template/apply",
    "/api/params/apply", "/api/device/door",
};

constexpr std::string_view kRemoteGet[] = {
    "/api/devices/overview", "/api/door/status", "/api/door/held",
};

constexpr std::string_view kRemotePost[] = {
    "/api/door/open",
};

constexpr std::string_view kPayrollGet[] = {
    "/api/payroll/templates", "/api/payroll/sources", "/api/payroll/setup", "/api/payroll/health",
    "/api/payroll/recurring", "/api/payroll/rules", "/api/payroll/person-profile", "/api/payroll/grade-suggest",
    "/api/payroll/runs",
};

constexpr std::string_view kPayrollPost[] = {
    "/api/payroll/templates/select", "/api/payroll/templates/parameters", "/api/payroll/sources/sync",
    "/api/payroll/sources/activate", "/api/payroll/sources/revoke", "/api/payroll/profile/save",
    "/api/payroll/item/save", "/api/payroll/item/delete", "/api/payroll/rules/save", "/api/payroll/recurring/save",
    "/api/payroll/recurring/delete", "/api/payroll/minimum-wage/save", "/api/payroll/item/origin",
    "/api/payroll/person-link/assign", "/api/payroll/month-override/save", "/api/payroll/calculate",
    "/api/payroll/approve", "/api/payroll/reopen", "/api/payroll/publish", "/api/payroll/publish-signoff",
};

constexpr std::string_view kMembersGet[] = {
    "/api/members", "/api/members/settings", "/api/members/qr", "/api/members/visits", "/api/apply/run",
};

constexpr std::string_view kMembersPost[] = {
    "/api/members/issue", "/api/members/extend", "/api/members/revoke", "/api/members/reissue",
    "/api/members/recycle", "/api/members/share", "/api/members/batch/preview", "/api/members/batch/apply",
};

constexpr RoutePair kItemPeopleList[] = {
    {"POST", "/api/user/save"}, {"POST", "/api/user/delete"}, {"POST", "/api/user/disable"},
    {"POST", "/api/user/upload"}, {"POST", "/api/user/clear"}, {"POST", "/api/users/batch-hr"},
    {"POST", "/api/users/batch-delete"}, {"POST", "/api/users/batch-delete/undo"},
    {"POST", "/api/hr/assignment/save"}, {"POST", "/api/people/photo"}, {"POST", "/api/people/photo/delete"},
    {"POST", "/api/people/login/save"}, {"POST", "/api/people/login/reset"},
    {"POST", "/api/attendance/leave-balances/auto-annual"},
};

constexpr RoutePair kItemPeopleEnroll[] = {
    {"POST", "/api/enroll/cards/preview"}, {"POST", "/api/enroll/cards/apply"}, {"POST", "/api/enroll/name"},
};

constexpr RoutePair kItemPeopleIo[] = {
    {"GET", "/api/people/export"}, {"GET", "/api/people/import/template"}, {"GET", "/api/people/import/default-usr"},
    {"POST", "/api/people/import/convert"}, {"POST", "/api/people/import/preview"},
    {"POST", "/api/people/import/apply"},
};

constexpr RoutePair kItemPeopleOrg[] = {
    {"POST", "/api/hr/department/save"}, {"POST", "/api/hr/position/save"},
};

constexpr RoutePair kItemPeopleSettings[] = {
    {"POST", "/api/people/format/save"},
};

constexpr RoutePair kItemAccessGroups[] = {
    {"POST", "/api/access/group/save"}, {"POST", "/api/access/group/delete"},
    {"POST", "/api/access/group/add-device"},
};

constexpr RoutePair kItemAccessTimes[] = {
    {"POST", "/api/timezones/edit"}, {"POST", "/api/timezones/file"}, {"POST", "/api/timezone/save"},
    {"POST", "/api/timezone/apply"}, {"POST", "/api/device/timezones/apply"},
};

constexpr RoutePair kItemAccessHolidays[] = {
    {"POST", "/api/holiday/save"}, {"POST", "/api/holiday/delete"}, {"POST", "/api/holiday/apply"},
};

constexpr RoutePair kItemAccessLifts[] = {
    {"GET", "/api/lifts/export"}, {"POST", "/api/lifts/save"}, {"POST", "/api/lifts/delete"},
    {"POST", "/api/lifts/write"}, {"POST", "/api/lifts/read"},
};

constexpr RoutePair kItemAccessFingerprints[] = {
    {"GET", "/api/fingerprint/devices"}, {"GET", "/api/fingerprint/vault"}, {"GET", "/api/fingerprint/batch/jobs"},
    {"GET", "/api/fingerprint/batch/items"}, {"POST", "/api/fingerprint/capture"},
    {"POST", "/api/fingerprint/batch/preflight"}, {"POST", "/api/fingerprint/batch/create"},
    {"POST", "/api/fingerprint/batch/reconcile"}, {"POST", "/api/fingerprint/batch/cancel"},
    {"POST", "/api/fingerprint/vault/delete"}, {"POST", "/api/fingerprint/copy"},
};

constexpr RoutePair kItemAccessSync[] = {
    {"POST", "/api/apply/targets"}, {"POST", "/api/apply/run"}, {"POST", "/api/apply/device"},
    {"POST", "/api/apply/reconcile"}, {"POST", "/api/devices/sync"}, {"POST", "/api/clock/sync"},
    {"POST", "/api/clock/schedule"}, {"POST", "/api/jobs/create"}, {"POST", "/api/jobs/retry"},
    {"POST", "/api/jobs/cancel"}, {"POST", "/api/jobs/clear-terminal"}, {"POST", "/api/jobs/reconcile"},
};

constexpr RoutePair kItemAttendanceReview[] = {
    {"POST", "/api/attendance/correction/review"}, {"POST", "/api/attendance/overtime/review"},
    {"POST", "/api/attendance/leave/review"},
};

constexpr RoutePair kItemAttendanceSchedule[] = {
    {"POST", "/api/attendance/roster/save"}, {"POST", "/api/attendance/assign"},
    {"POST", "/api/attendance/assignment/delete"}, {"POST", "/api/attendance/calendar/save"},
    {"POST", "/api/attendance/calendar/delete"}, {"POST", "/api/attendance/person-schedule/save"},
    {"POST", "/api/attendance/person-schedule/delete"}, {"POST", "/api/attendance/person-schedule/copy-month"},
    {"POST", "/api/attendance/person-schedule/save-month"}, {"GET", "/api/attendance/workbench/import-template"},
    {"POST", "/api/attendance/workbench/import-preview"}, {"POST", "/api/attendance/workbench/import-apply"},
    {"POST", "/api/attendance/workbench/shift"}, {"POST", "/api/attendance/workbench/plan"},
    {"POST", "/api/attendance/workbench/assign"}, {"POST", "/api/attendance/workbench/draft"},
    {"POST", "/api/attendance/workbench/publish"}, {"POST", "/api/attendance/workbench/compliance"},
    {"POST", "/api/attendance/workbench/confirm"},
};

constexpr RoutePair kItemAttendanceClose[] = {
    {"POST", "/api/attendance/period-close"}, {"POST", "/api/attendance/period-close/reopen"},
    {"POST", "/api/attendance/exception/ack"},
};

constexpr RoutePair kItemAttendanceSettings[] = {
    {"POST", "/api/attendance/shift/save"}, {"POST", "/api/attendance/shift/delete"},
    {"POST", "/api/attendance/workbench/shift"}, {"POST", "/api/attendance/policy"},
    {"POST", "/api/attendance/notify/test"}, {"POST", "/api/attendance/leave-balances"},
    {"POST", "/api/attendance/leave-balances/auto-annual"}, {"POST", "/api/attendance/leave-balances/mode"},
};

constexpr RoutePair kItemPayrollProfiles[] = {
    {"POST", "/api/payroll/profile/save"}, {"POST", "/api/payroll/recurring/save"},
    {"POST", "/api/payroll/recurring/delete"},
};

constexpr RoutePair kItemPayrollCalculate[] = {
    {"POST", "/api/payroll/item/save"}, {"POST", "/api/payroll/item/delete"}, {"POST", "/api/payroll/item/origin"},
    {"POST", "/api/payroll/calculate"}, {"POST", "/api/payroll/person-link/assign"},
    {"POST", "/api/payroll/month-override/save"}, {"POST", "/api/payroll/approve"}, {"POST", "/api/payroll/reopen"},
    {"POST", "/api/payroll/publish"},
};

constexpr RoutePair kItemPayrollSettings[] = {
    {"POST", "/api/payroll/sources/sync"}, {"POST", "/api/payroll/sources/activate"},
    {"POST", "/api/payroll/sources/revoke"}, {"POST", "/api/payroll/minimum-wage/save"},
    {"POST", "/api/payroll/rules/save"}, {"POST", "/api/payroll/publish-signoff"},
    {"POST", "/api/payroll/templates/select"}, {"POST", "/api/payroll/templates/parameters"},
};

constexpr RoutePair kItemSystemAccounts[] = {
    {"GET", "/api/auth/accounts"}, {"GET", "/api/auth/groups"}, {"POST", "/api/auth/account/save"},
    {"POST", "/api/auth/accounts/batch"}, {"POST", "/api/auth/group/save"}, {"POST", "/api/auth/group/delete"},
};

constexpr RoutePair kItemSystemModules[] = {
    {"POST", "/api/modules/save"}, {"POST", "/api/settings/capacity/save"},
};

constexpr RoutePair kItemSystemLan[] = {
    {"GET", "/api/lan"}, {"POST", "/api/lan/save"}, {"POST", "/api/lan/regenerate"},
    {"POST", "/api/local-port/save"},
};

constexpr RoutePair kItemSystemCloud[] = {
    {"GET", "/api/cloud"}, {"GET", "/api/cloud/dealer"}, {"POST", "/api/cloud/feedback"},
    {"POST", "/api/cloud/sync"}, {"POST", "/api/cloud/remote"}, {"POST", "/api/cloud/support"},
    {"POST", "/api/cloud/custom-host"}, {"POST", "/api/branches/switch"}, {"POST", "/api/branch-host/pair"},
    {"POST", "/api/branch-host/unpair"}, {"GET", "/api/notify"}, {"POST", "/api/notify/settings"},
    {"POST", "/api/notify/test"},
};

constexpr RoutePair kItemSystemBackup[] = {
    {"GET", "/api/backups/schedule"}, {"POST", "/api/backups/schedule"}, {"GET", "/api/legacy/backups"},
    {"GET", "/api/legacy/backups/download"}, {"POST", "/api/legacy/backups/create"},
    {"POST", "/api/legacy/backups/import"}, {"POST", "/api/legacy/backups/restore"},
    {"POST", "/api/legacy/backups/reset"}, {"POST", "/api/legacy/backups/switch"},
    {"POST", "/api/legacy/backups/confirm-collection"}, {"GET", "/api/backups/cloud"},
    {"POST", "/api/backups/cloud/settings"}, {"POST", "/api/backups/cloud/upload"},
    {"POST", "/api/backups/cloud/fetch"},
};

constexpr RoutePair kItemSystemAudit[] = {
    {"GET", "/api/auth/audit"},
};

constexpr RoutePair kItemSystemUpdates[] = {
    {"POST", "/api/update/settings"}, {"POST", "/api/update/check"}, {"POST", "/api/update/install"},
};

constexpr RoutePair kItemSystemMigration[] = {
    {"POST", "/api/legacy/folder/preview"}, {"POST", "/api/legacy/folder/apply"},
    {"POST", "/api/legacy/install/preview"}, {"POST", "/api/legacy/install/apply"},
    {"POST", "/api/legacy/install/confirm-collection"}, {"POST", "/api/setup-wizard/state"},
    {"GET", "/api/legacy/export/preview"}, {"GET", "/api/legacy/export/download"},
    {"POST", "/api/setup-wizard/company"}, {"POST", "/api/setup-wizard/backup-test"},
};

constexpr ItemRoutes kItemRoutes[] = {
    {"people.list", kItemPeopleList}, {"people.enroll", kItemPeopleEnroll}, {"people.io", kItemPeopleIo},
    {"people.org", kItemPeopleOrg}, {"people.settings", kItemPeopleSettings}, {"access.groups", kItemAccessGroups},
    {"access.times", kItemAccessTimes}, {"access.holidays", kItemAccessHolidays}, {"access.lifts", kItemAccessLifts},
    {"access.fingerprints", kItemAccessFingerprints}, {"access.sync", kItemAccessSync},
    {"attendance.review", kItemAttendanceReview}, {"attendance.schedule", kItemAttendanceSchedule},
    {"attendance.close", kItemAttendanceClose}, {"attendance.settings", kItemAttendanceSettings},
    {"payroll.profiles", kItemPayrollProfiles}, {"payroll.calculate", kItemPayrollCalculate},
    {"payroll.settings", kItemPayrollSettings}, {"system.accounts", kItemSystemAccounts},
    {"system.modules", kItemSystemModules}, {"system.lan", kItemSystemLan}, {"system.cloud", kItemSystemCloud},
    {"system.backup", kItemSystemBackup}, {"system.audit", kItemSystemAudit}, {"system.updates", kItemSystemUpdates},
    {"system.migration", kItemSystemMigration},
};
// clang-format on

struct RouteList {
  std::span<const std::string_view> get;
  std::span<const std::string_view> post;
};

constexpr RouteList kSystemList{kSystemGet, kSystemPost};
constexpr RouteList kPeopleList{kPeopleGet, kPeoplePost};
constexpr RouteList kPeopleAttendanceList{{}, kPeopleAttendancePost};
constexpr RouteList kAttendanceList{kAttendanceGet, kAttendancePost};
constexpr RouteList kAccessList{kAccessGet, kAccessPost};
constexpr RouteList kDevicesList{kDevicesGet, kDevicesPost};
constexpr RouteList kRemoteList{kRemoteGet, kRemotePost};
constexpr RouteList kPayrollList{kPayrollGet, kPayrollPost};
constexpr RouteList kMembersList{kMembersGet, kMembersPost};

// Routes of employees and managers (self-service) and of plain viewers.
constexpr std::string_view kAccessLogGet[] = {"/api/access/log", "/api/access/log/xlsx", "/api/access/log/options"};
constexpr std::string_view kManagerGet[] = {"/api/attendance/policy", "/api/attendance/manager/queue",
                                            "/api/attendance/manager/day", "/api/attendance/manager/month"};
constexpr std::string_view kEmployeeGet[] = {
    "/api/attendance/policy",
    "/api/self-service",
    "/api/attendance/self",
    "/api/attendance/self/month",
    "/api/attendance/self/exceptions",
    "/api/attendance/self/requests",
    "/api/attendance/self/leave-balances",
    "/api/self/photo",
    "/api/self/card-qr",
    "/api/self/payslips",
    "/api/self/payslip",
};
constexpr std::string_view kEmployeePost[] = {"/api/attendance/leave/create", "/api/attendance/overtime/create",
                                              "/api/attendance/correction/create", "/api/self/photo",
                                              "/api/self/punch"};
constexpr std::string_view kViewerGet[] = {
    "/",
    "/api/auth/me",
    "/api/overview",
    "/api/users",
    "/api/users/page",
    "/api/users/summary",
    "/api/events",
    "/api/access",
    "/api/devices",
    "/api/rooms",
    "/api/ledger",
    "/api/ingestion",
    "/api/timezones",
    "/api/holidays",
};

constexpr std::string_view kLogout = "/api/auth/logout";
constexpr std::string_view kPasswordChange = "/api/auth/password/change";

bool in(std::span<const std::string_view> paths, std::string_view p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

bool list_has(const RouteList& list, std::string_view m, std::string_view p) {
  if (m == "GET") return in(list.get, p);
  if (m == "POST") return in(list.post, p);
  return false;
}

bool is_logout(std::string_view m, std::string_view p) { return m == "POST" && p == kLogout; }

// Denied items take a route away only when every held item that covers it is denied.
bool closed_by_denied_items(const AccountSession& s, std::string_view m, std::string_view p) {
  bool held = false;
  bool open = false;
  for (const auto& entry : kItemRoutes) {
    const bool covers = std::any_of(entry.routes.begin(), entry.routes.end(),
                                    [&](const RoutePair& r) { return r.method == m && r.path == p; });
    if (!covers) continue;
    const std::string_view permission = item_permission(entry.item).value_or("");
    if (!has_permission(s.permissions, permission)) continue;
    held = true;
    if (std::find(s.denied.begin(), s.denied.end(), entry.item) == s.denied.end()) open = true;
  }
  return held && !open;
}

bool opened_by_permissions(const AccountSession& s, std::string_view m, std::string_view p) {
  const auto& perms = s.permissions;
  const bool people = has_permission(perms, "people");
  const bool attendance = has_permission(perms, "attendance");
  if (has_permission(perms, "system") && list_has(kSystemList, m, p)) return true;
  if (people && list_has(kPeopleList, m, p)) return true;
  if (people && attendance && list_has(kPeopleAttendanceList, m, p)) return true;
  if (attendance && list_has(kAttendanceList, m, p)) return true;
  if (has_permission(perms, "access") && list_has(kAccessList, m, p)) return true;
  if (has_permission(perms, "devices") && list_has(kDevicesList, m, p)) return true;
  if (has_permission(perms, "remote") && list_has(kRemoteList, m, p)) return true;
  if (has_permission(perms, "payroll") && list_has(kPayrollList, m, p)) return true;
  if ((has_permission(perms, "members") || people) && list_has(kMembersList, m, p)) return true;
  return has_permission(perms, "system") && m == "POST" && p == "/api/members/settings/save";
}

}  // namespace

std::optional<std::string_view> item_permission(std::string_view item) {
  for (const auto& e : ITEM_PERMISSIONS)
    if (e.item == item) return e.permission;
  return std::nullopt;
}

bool has_permission(const std::vector<std::string>& permissions, std::string_view name) {
  return std::find(permissions.begin(), permissions.end(), name) != permissions.end();
}

bool has_system_permission(const std::vector<std::string>& permissions) {
  return has_permission(permissions, "system");
}

bool grants_management_permission(const std::vector<std::string>& permissions) {
  for (std::string_view p : {"access", "people", "system", "devices", "remote"})
    if (has_permission(permissions, p)) return true;
  return false;
}

bool is_plain_viewer(const AccountSession& s) {
  return s.role == "viewer" && s.permissions.empty() && !s.user_no && !s.is_manager;
}

bool session_allows_route(const AccountSession& s, std::string_view method, std::string_view target) {
  const std::string_view m = method;
  const std::string_view p = target.substr(0, target.find('?'));
  const bool get = m == "GET";
  const bool post = m == "POST";

  // A pending password change leaves only the page, the principal, logout and the change.
  if (s.must_change_password)
    return (get && (p == "/" || p == "/api/auth/me")) || (post && (p == kLogout || p == kPasswordChange));

  if (post && (p == kPasswordChange || p == "/api/auth/my-email")) return true;
  if (get && (p == "/" || p == "/api/auth/me" || p == "/api/share")) return true;

  const bool linked = s.user_no.has_value();
  const bool self_service = s.is_manager || linked;
  const bool viewer = is_plain_viewer(s);

  enum class Next { manager, employee_reads, employee_writes, end };
  Next next;
  if (get) {
    if (p == "/api/prefs") return true;
    if (in(kAccessLogGet, p) && (self_service || !s.permissions.empty() || viewer)) return true;
    if (p == "/api/overview" && self_service) return true;
    if (s.is_manager) {
      if (in(kManagerGet, p)) return true;
      next = Next::manager;
    } else {
      next = linked ? Next::employee_reads : Next::end;
    }
  } else {
    if (post && p == "/api/prefs/save") return true;
    if (s.is_manager)
      next = Next::manager;
    else
      next = linked && post ? Next::employee_writes : Next::end;
  }
  if (next == Next::manager) {
    if (post && p == "/api/attendance/manager/review") return true;
    next = !linked ? Next::end : get ? Next::employee_reads : post ? Next::employee_writes : Next::end;
  }
  if (next == Next::employee_reads && get && in(kEmployeeGet, p)) return true;
  if (next == Next::employee_writes && post && in(kEmployeePost, p)) return true;

  // Employees and managers without permissions get nothing beyond their own pages.
  if (self_service && s.permissions.empty()) return is_logout(m, p);

  if (!s.denied.empty() && closed_by_denied_items(s, m, p)) return is_logout(m, p);

  if (opened_by_permissions(s, m, p)) return true;

  if (viewer) {
    if (post) return p == kLogout;
    return get && in(kViewerGet, p);
  }
  return is_logout(m, p);
}

bool legacy_import_allowed_without_attendance(bool attendance_on, const std::vector<std::string>& permissions,
                                              std::string_view method, std::string_view target) {
  return !attendance_on && method == "POST" && has_permission(permissions, "people") &&
         in(kPeopleAttendancePost, target.substr(0, target.find('?')));
}

}  // namespace auth
