/*
 * Checks the access decision on route rules handed over directly, so no path is looked up. Each
 * rule states how a route opens: by one of several permissions, by all of them, by self-service,
 * to viewers, or by a general opening, with items that can be denied. The builders make one
 * session per kind of principal, and the table runs session, method and rule through
 * session_allows. Further tests cover logout, the exception while attendance is off, and the
 * items' bits and permissions.
 */
#include "auth/route_rule.h"

#include <gtest/gtest.h>

namespace {

using auth::AccountSession;
using auth::item;
using auth::kAccess, auth::kAttendance, auth::kDevices, auth::kMembers, auth::kPayroll, auth::kPeople, auth::kRemote,
    auth::kSystem;
using auth::kEmployee, auth::kManager;
using auth::Opening;
using auth::RouteRule;

// Leaves the password flag, the user number and the manager flag at their defaults, so that the
// builders below can each set the one they are about. The id and the name are arbitrary.
AccountSession with(std::vector<std::string> permissions, std::vector<std::string> denied = {}) {
  AccountSession s;
  s.id = 7;
  s.username = "someone";
  s.role = "viewer";
  s.permissions = std::move(permissions);
  s.denied = std::move(denied);
  return s;
}

// All eight permission bits used by the rules are covered, so a refusal here cannot be due to a
// missing permission.
AccountSession admin() {
  auto s = with({"access", "attendance", "devices", "members", "payroll", "people", "remote", "system"});
  s.role = "admin";
  return s;
}

// An admin with a pending change: the rules for GET /api/users and GET /api/share, open to such
// permissions or to everyone, must still refuse it.
AccountSession must_change() {
  auto s = admin();
  s.must_change_password = true;
  return s;
}

// Passes rules whose self_service contains kEmployee, through the user number and without any
// permission.
AccountSession employee() {
  auto s = with({});
  s.user_no = 12;
  return s;
}

// Passes kManager but not kEmployee, since no user number is set: the two self-service bits are
// judged separately.
AccountSession manager_unlinked() {
  auto s = with({});
  s.is_manager = true;
  return s;
}

AccountSession viewer() { return with({}); }

// Has neither a permission nor the viewer role, so it passes just where the opening lets it in, as
// for GET /api/auth/me.
AccountSession restricted() {
  auto s = with({});
  s.role = "restricted";
  return s;
}

// The rules of the routes the cases ask about, as their rows state them.
constexpr RouteRule kApiAuthMeGet{.opening = Opening::even_pending, .viewer = true};
// Either permission is enough. The viewer flag does not follow the role alone: the table refuses
// this route to an employee and to a session with system, although both have the role viewer.
constexpr RouteRule kApiUsersGet{.any = kAccess | kPeople, .viewer = true};
// Open to a session without permissions, but not during a pending password change; that takes
// even_pending.
constexpr RouteRule kApiAuthMyEmailPost{.opening = Opening::always};
constexpr RouteRule kApiShareGet{.opening = Opening::always};
constexpr RouteRule kConsolePageGet{.opening = Opening::even_pending, .viewer = true};
constexpr RouteRule kApiAuthPasswordChangePost{.opening = Opening::even_pending};
// The permission opens the route and the item can close it again: people with people.list denied
// is refused here but passes the preview rule, which names no item.
constexpr RouteRule kApiUserSavePost{.any = kPeople, .items = item("people.list")};
constexpr RouteRule kApiUserPreviewPost{.any = kPeople};
constexpr RouteRule kApiUserDisablePost{.any = kAccess | kPeople, .items = item("people.list")};
constexpr RouteRule kApiApplyRunPost{.any = kAccess, .items = item("access.sync")};
constexpr RouteRule kApiApplyRunGet{.any = kAccess | kMembers | kPeople};
constexpr RouteRule kApiAuthLogoutPost{.opening = Opening::even_pending};
constexpr RouteRule kApiAuthAccountsGet{.any = kSystem, .items = item("system.accounts")};
// Each system route names its own item, so denying system.accounts closes the accounts list and
// leaves this one open.
constexpr RouteRule kApiLanGet{.any = kSystem, .items = item("system.lan")};
// Despite its path this takes the system permission; people is refused.
constexpr RouteRule kApiMembersSettingsSavePost{.any = kSystem};
// Three independent ways in: one of the permissions, self-service as manager or employee, or being
// a viewer. One is enough.
constexpr RouteRule kApiOverviewGet{.any = kAccess | kPeople | kSystem, .self_service = kManager | kEmployee, .viewer = true};
constexpr RouteRule kApiAttendanceSelfGet{.any = kAttendance, .self_service = kEmployee};
// Names no permission, so self-service is the one way in that this rule states.
constexpr RouteRule kApiSelfPunchPost{.self_service = kEmployee};
// log_reader lets in viewers and employees without the access permission, and keeps the restricted
// role out.
constexpr RouteRule kApiAccessLogGet{.any = kAccess, .opening = Opening::log_reader};
constexpr RouteRule kApiAttendanceManagerReviewPost{.any = kAttendance, .self_service = kManager};
constexpr RouteRule kApiAttendanceManagerQueueGet{.any = kAttendance, .self_service = kManager};
constexpr RouteRule kApiHolidaysGet{.any = kAccess, .viewer = true};
constexpr RouteRule kApiPeoplePhotosGet{.any = kAccess | kPeople};
constexpr RouteRule kApiPrefsSavePost{.opening = Opening::signed_in};
constexpr RouteRule kApiMembersIssuePost{.any = kMembers | kPeople};
// `all` instead of `any`: people or attendance alone is refused. The item belongs to system, which
// the session with both permissions does not hold, and the table still expects it to pass.
constexpr RouteRule kApiLegacyInstallApplyPost{.all = kAttendance | kPeople, .items = item("system.migration")};
constexpr RouteRule kApiDoorOpenPost{.any = kRemote};
constexpr RouteRule kApiPayrollRunsGet{.any = kPayroll};
constexpr RouteRule kApiAttendanceLeaveBalancesAutoAnnualPost{
    .any = kAttendance | kPeople | kSystem, .items = item("people.list") | item("attendance.settings")};

TEST(RouteRules, TableOfPrincipalsMethodsAndRoutes) {
  // `route` and `who` are text for failure messages and are not passed to the check. The method is
  // passed beside the rule because it matters on its own: even an admin is refused PUT with the
  // rule of a GET route.
  struct Case {
    const char* who;
    AccountSession s;
    const char* method;
    RouteRule rule;
    const char* route;
    bool allowed;
  };
  const Case cases[] = {
      // The principal, the method and the rule of the route decide; the query plays no part.
      {"admin", admin(), "GET", kApiAuthMeGet, "GET /api/auth/me?x=1", true},
      {"must change", must_change(), "GET", kApiAuthMeGet, "GET /api/auth/me?x=1", true},
      {"people", with({"people"}), "GET", kApiUsersGet, "GET /api/users", true},
      {"admin", admin(), "PUT", kApiUsersGet, "PUT /api/users", false},
      // A pending password change closes everything but four routes.
      {"must change", must_change(), "POST", kApiAuthMyEmailPost, "POST /api/auth/my-email", false},
      {"must change", must_change(), "GET", kApiShareGet, "GET /api/share", false},
      {"must change", must_change(), "GET", kConsolePageGet, "GET /", true},
      {"must change", must_change(), "POST", kApiAuthPasswordChangePost, "POST /api/auth/password/change", true},
      {"must change", must_change(), "GET", kApiUsersGet, "GET /api/users", false},
      {"viewer", viewer(), "POST", kApiAuthMyEmailPost, "POST /api/auth/my-email", true},
      {"viewer", viewer(), "GET", kApiShareGet, "GET /api/share", true},
      // Denied items.
      {"people -list", with({"people"}, {"people.list"}), "POST", kApiUserSavePost, "POST /api/user/save", false},
      {"people -list", with({"people"}, {"people.list"}), "POST", kApiUserPreviewPost, "POST /api/user/preview", true},
      {"people -list", with({"people"}, {"people.list"}), "GET", kApiUsersGet, "GET /api/users", true},
      {"people+access -list", with({"access", "people"}, {"people.list"}), "POST", kApiUserDisablePost, "POST /api/user/disable", false},
      {"people+access", with({"access", "people"}), "POST", kApiUserDisablePost, "POST /api/user/disable", true},
      {"access -sync", with({"access"}, {"access.sync"}), "POST", kApiApplyRunPost, "POST /api/apply/run", false},
      {"access -sync", with({"access"}, {"access.sync"}), "GET", kApiApplyRunGet, "GET /api/apply/run", true},
      {"access -sync", with({"access"}, {"access.sync"}), "POST", kApiAuthLogoutPost, "POST /api/auth/logout", true},
      // Item covering a route under two permissions: the item of the permission not held does
      // not count, so the open item of the other one keeps the route.
      {"attendance -settings", with({"attendance", "people"}, {"attendance.settings"}), "POST",
       kApiAttendanceLeaveBalancesAutoAnnualPost, "POST /api/attendance/leave-balances/auto-annual", true},
      {"attendance -settings -list", with({"attendance", "people"}, {"attendance.settings", "people.list"}), "POST",
       kApiAttendanceLeaveBalancesAutoAnnualPost, "POST /api/attendance/leave-balances/auto-annual", false},
      {"system -accounts", with({"system"}, {"system.accounts"}), "GET", kApiAuthAccountsGet, "GET /api/auth/accounts", false},
      {"system -accounts", with({"system"}, {"system.accounts"}), "GET", kApiLanGet, "GET /api/lan", true},
      // No permission is a superset of another.
      {"system", with({"system"}), "GET", kApiUsersGet, "GET /api/users", false},
      {"system", with({"system"}), "POST", kApiMembersSettingsSavePost, "POST /api/members/settings/save", true},
      {"people", with({"people"}), "POST", kApiMembersSettingsSavePost, "POST /api/members/settings/save", false},
      // Employees and managers.
      {"employee", employee(), "GET", kApiOverviewGet, "GET /api/overview", true},
      {"employee", employee(), "GET", kApiAttendanceSelfGet, "GET /api/attendance/self", true},
      {"employee", employee(), "POST", kApiSelfPunchPost, "POST /api/self/punch", true},
      {"employee", employee(), "GET", kApiUsersGet, "GET /api/users", false},
      {"employee", employee(), "GET", kApiAccessLogGet, "GET /api/access/log", true},
      {"employee", employee(), "POST", kApiAttendanceManagerReviewPost, "POST /api/attendance/manager/review", false},
      {"manager", manager_unlinked(), "GET", kApiAttendanceManagerQueueGet, "GET /api/attendance/manager/queue", true},
      {"manager", manager_unlinked(), "POST", kApiAttendanceManagerReviewPost, "POST /api/attendance/manager/review", true},
      {"manager", manager_unlinked(), "GET", kApiAttendanceSelfGet, "GET /api/attendance/self", false},
      {"manager", manager_unlinked(), "GET", kApiOverviewGet, "GET /api/overview", true},
      // Viewers, and restricted principals that are no viewers.
      {"viewer", viewer(), "GET", kApiAccessLogGet, "GET /api/access/log", true},
      {"viewer", viewer(), "GET", kApiHolidaysGet, "GET /api/holidays", true},
      {"viewer", viewer(), "GET", kApiPeoplePhotosGet, "GET /api/people/photos", false},
      {"viewer", viewer(), "POST", kApiPrefsSavePost, "POST /api/prefs/save", true},
      {"viewer", viewer(), "POST", kApiUserSavePost, "POST /api/user/save", false},
      {"viewer", viewer(), "GET", kApiOverviewGet, "GET /api/overview", true},
      {"restricted", restricted(), "GET", kApiHolidaysGet, "GET /api/holidays", false},
      {"restricted", restricted(), "GET", kApiAccessLogGet, "GET /api/access/log", false},
      {"restricted", restricted(), "GET", kApiAuthMeGet, "GET /api/auth/me", true},
      // The members list, opened by `members` or by `people`.
      {"members", with({"members"}), "GET", kApiApplyRunGet, "GET /api/apply/run", true},
      {"members", with({"members"}), "POST", kApiApplyRunPost, "POST /api/apply/run", false},
      {"people", with({"people"}), "POST", kApiMembersIssuePost, "POST /api/members/issue", true},
      // The people-and-attendance list needs both.
      {"people", with({"people"}), "POST", kApiLegacyInstallApplyPost, "POST /api/legacy/install/apply", false},
      {"people+attendance", with({"attendance", "people"}), "POST", kApiLegacyInstallApplyPost, "POST /api/legacy/install/apply", true},
      {"attendance", with({"attendance"}), "POST", kApiLegacyInstallApplyPost, "POST /api/legacy/install/apply", false},
      {"remote", with({"remote"}), "POST", kApiDoorOpenPost, "POST /api/door/open", true},
      {"devices", with({"devices"}), "POST", kApiDoorOpenPost, "POST /api/door/open", false},
      {"payroll", with({"payroll"}), "GET", kApiPayrollRunsGet, "GET /api/payroll/runs", true},
  };
  // Goes on after a mismatch, so one run shows every row that differs.
  for (const auto& c : cases)
    EXPECT_EQ(auth::session_allows(c.s, c.method, c.rule), c.allowed) << c.who << " " << c.route;
}

// even_pending without a permission or an item leaves nothing a denied item could close, and it
// holds during a pending password change too.
TEST(RouteRules, LogoutIsOpenToEverySession) {
  constexpr RouteRule kLogoutPost{.opening = Opening::even_pending};
  auto payroll_denied = with({"payroll"}, {"payroll.calculate"});
  for (const auto& s : {admin(), must_change(), employee(), manager_unlinked(), viewer(), restricted(),
                        with({"people"}, {"people.list"}), payroll_denied})
    EXPECT_TRUE(auth::session_allows(s, "POST", kLogoutPost)) << s.role;
}

// The exception hangs on the rule, not on a path: it applies where `all` asks for both people and
// attendance. A session with people alone then passes, provided attendance is off and the method
// fits.
TEST(RouteRules, SecondChanceWithoutAttendanceOnlyForRoutesThatNeedPeopleAndAttendance) {
  constexpr RouteRule kLegacyInstallApplyPost{.all = kAttendance | kPeople, .items = item("system.migration")};
  // The counterexample: a rule that asks for system gains nothing from attendance being off, so
  // people is still refused.
  constexpr RouteRule kLegacyBackupsRestorePost{.any = kSystem, .items = item("system.backup")};
  const auto people = with({"people"});
  EXPECT_TRUE(auth::allowed_without_attendance(false, people, "POST", kLegacyInstallApplyPost));
  EXPECT_FALSE(auth::allowed_without_attendance(true, people, "POST", kLegacyInstallApplyPost));
  EXPECT_FALSE(auth::allowed_without_attendance(false, people, "GET", kLegacyInstallApplyPost));
  // Attendance being off waives the attendance permission but not people, so access alone is
  // refused.
  EXPECT_FALSE(auth::allowed_without_attendance(false, with({"access"}), "POST", kLegacyInstallApplyPost));
  EXPECT_FALSE(auth::allowed_without_attendance(false, people, "POST", kLegacyBackupsRestorePost));
}

// Each item is a single bit, so the rules can join items with |. The values pin bits 0, 1 and 28;
// a change to the vocabulary that moves one of these items fails here.
TEST(RouteRules, ItemBitsNameTheItemsOfTheVocabulary) {
  EXPECT_EQ(item("log.all"), 1u);
  EXPECT_EQ(item("people.list"), 2u);
  EXPECT_EQ(item("system.migration"), 1u << 28);
}

// The permission of an item decides whether it counts for a session, so the mapping is tested by
// itself. log.all belongs to none and gives an empty text; a name with the wrong case gives no
// value at all.
TEST(RouteRules, ItemVocabularyNamesEachItemsPermission) {
  EXPECT_EQ(auth::item_permission("log.all").value(), "");
  EXPECT_EQ(auth::item_permission("system.migration").value(), "system");
  EXPECT_EQ(auth::item_permission("attendance.daily").value(), "attendance");
  EXPECT_FALSE(auth::item_permission("People.list"));
}

}  // namespace
