/*
 * Checks which sessions may use which route when the route is found from a method and a request
 * target. Small builders make one session for each kind of principal, and a table pairs them with
 * requests and the expected answer. Separate tests cover logout, the exception for legacy imports
 * while attendance is off, and the mapping from an item to its permission.
 */
#include "auth/route_permissions.h"

#include <gtest/gtest.h>

namespace {

using auth::AccountSession;

// The base of the other builders: a session with the role viewer, the given permissions and the
// denied items. The builders then change a single trait, so that a differing answer can be put
// down to it.
AccountSession with(std::vector<std::string> permissions, std::vector<std::string> denied = {}) {
  AccountSession s;
  s.id = 7;
  s.username = "someone";
  s.role = "viewer";
  s.permissions = std::move(permissions);
  s.denied = std::move(denied);
  return s;
}

// Holds eight permissions as well as the role. Even so the table expects a refusal for PUT
// /api/users and for a path that is no route: an admin gets no further than the known routes.
AccountSession admin() {
  auto s = with({"access", "attendance", "devices", "members", "payroll", "people", "remote", "system"});
  s.role = "admin";
  return s;
}

// Built on admin, so that a refusal where admin would pass comes from the pending password change
// and not from a permission.
AccountSession must_change() {
  auto s = admin();
  s.must_change_password = true;
  return s;
}

// A linked user number and no permission. The role stays viewer, but that does not open GET
// /api/users.
AccountSession employee() {
  auto s = with({});
  s.user_no = 12;
  return s;
}

// A manager without a user number: the manager queue and review are open, while the employee's own
// attendance page is not.
AccountSession manager_unlinked() {
  auto s = with({});
  s.is_manager = true;
  return s;
}

AccountSession viewer() { return with({}); }

// Like viewer() except for the role, so the two together show what the viewer role itself opens,
// such as /api/holidays.
AccountSession restricted() {
  auto s = with({});
  s.role = "restricted";
  return s;
}

TEST(RoutePermissions, TableOfPrincipalsMethodsAndPaths) {
  // `who` appears in failure messages alone; the session, the method and the target decide the
  // result.
  struct Case {
    const char* who;
    AccountSession s;
    const char* method;
    const char* target;
    bool allowed;
  };
  // A denied item closes the routes it covers and leaves the rest of its permission open: without
  // people.list, saving a user is refused and previewing one is not. For the leave balances,
  // denying attendance.settings still leaves people.list to a session holding both permissions;
  // denying both items closes the route. Matching is exact, so a trailing slash or the method
  // "get" finds nothing.
  const Case cases[] = {
      // Query strings are cut off; nothing else is normalised.
      {"admin", admin(), "GET", "/api/auth/me?x=1", true},
      {"must change", must_change(), "GET", "/api/auth/me?x=1", true},
      {"people", with({"people"}), "GET", "/api/users/", false},
      {"people", with({"people"}), "get", "/api/users", false},
      {"people", with({"people"}), "GET", "/api/users", true},
      {"admin", admin(), "PUT", "/api/users", false},
      // A pending password change closes everything but four routes.
      {"must change", must_change(), "POST", "/api/auth/my-email", false},
      {"must change", must_change(), "GET", "/api/share", false},
      {"must change", must_change(), "GET", "/", true},
      {"must change", must_change(), "POST", "/api/auth/password/change", true},
      {"must change", must_change(), "GET", "/api/users", false},
      {"viewer", viewer(), "POST", "/api/auth/my-email", true},
      {"viewer", viewer(), "GET", "/api/share", true},
      // Denied items.
      {"people -list", with({"people"}, {"people.list"}), "POST", "/api/user/save", false},
      {"people -list", with({"people"}, {"people.list"}), "POST", "/api/user/preview", true},
      {"people -list", with({"people"}, {"people.list"}), "GET", "/api/users", true},
      {"people+access -list", with({"access", "people"}, {"people.list"}), "POST", "/api/user/disable", false},
      {"people+access", with({"access", "people"}), "POST", "/api/user/disable", true},
      {"access -sync", with({"access"}, {"access.sync"}), "POST", "/api/apply/run", false},
      {"access -sync", with({"access"}, {"access.sync"}), "GET", "/api/apply/run", true},
      {"access -sync", with({"access"}, {"access.sync"}), "POST", "/api/auth/logout", true},
      // Item covering a route under two permissions: the item of the permission not held does
      // not count, so the open item of the other one keeps the route.
      {"attendance -settings", with({"attendance", "people"}, {"attendance.settings"}), "POST",
       "/api/attendance/leave-balances/auto-annual", true},
      {"attendance -settings -list", with({"attendance", "people"}, {"attendance.settings", "people.list"}), "POST",
       "/api/attendance/leave-balances/auto-annual", false},
      {"system -accounts", with({"system"}, {"system.accounts"}), "GET", "/api/auth/accounts", false},
      {"system -accounts", with({"system"}, {"system.accounts"}), "GET", "/api/lan", true},
      // No permission is a superset of another.
      {"system", with({"system"}), "GET", "/api/users", false},
      {"system", with({"system"}), "POST", "/api/members/settings/save", true},
      {"people", with({"people"}), "POST", "/api/members/settings/save", false},
      // Employees and managers.
      {"employee", employee(), "GET", "/api/overview", true},
      {"employee", employee(), "GET", "/api/attendance/self", true},
      {"employee", employee(), "POST", "/api/self/punch", true},
      {"employee", employee(), "GET", "/api/users", false},
      {"employee", employee(), "GET", "/api/access/log", true},
      {"employee", employee(), "POST", "/api/attendance/manager/review", false},
      {"manager", manager_unlinked(), "GET", "/api/attendance/manager/queue", true},
      {"manager", manager_unlinked(), "POST", "/api/attendance/manager/review", true},
      {"manager", manager_unlinked(), "GET", "/api/attendance/self", false},
      {"manager", manager_unlinked(), "GET", "/api/overview", true},
      // Viewers, and restricted principals that are no viewers.
      {"viewer", viewer(), "GET", "/api/access/log", true},
      {"viewer", viewer(), "GET", "/api/holidays", true},
      {"viewer", viewer(), "GET", "/api/people/photos", false},
      {"viewer", viewer(), "POST", "/api/prefs/save", true},
      {"viewer", viewer(), "POST", "/api/user/save", false},
      {"viewer", viewer(), "GET", "/api/overview", true},
      {"restricted", restricted(), "GET", "/api/holidays", false},
      {"restricted", restricted(), "GET", "/api/access/log", false},
      {"restricted", restricted(), "GET", "/api/auth/me", true},
      // The members list, opened by `members` or by `people`.
      {"members", with({"members"}), "GET", "/api/apply/run", true},
      {"members", with({"members"}), "POST", "/api/apply/run", false},
      {"people", with({"people"}), "POST", "/api/members/issue", true},
      // The people-and-attendance list needs both.
      {"people", with({"people"}), "POST", "/api/legacy/install/apply", false},
      {"people+attendance", with({"attendance", "people"}), "POST", "/api/legacy/install/apply", true},
      {"attendance", with({"attendance"}), "POST", "/api/legacy/install/apply", false},
      {"remote", with({"remote"}), "POST", "/api/door/open", true},
      {"devices", with({"devices"}), "POST", "/api/door/open", false},
      {"payroll", with({"payroll"}), "GET", "/api/payroll/runs", true},
      {"admin", admin(), "GET", "/api/not-a-route", false},
  };
  // EXPECT keeps the loop going after a mismatch, so one run lists each wrong row with its
  // principal, method and target.
  for (const auto& c : cases)
    EXPECT_EQ(auth::session_allows_route(c.s, c.method, c.target), c.allowed)
        << c.who << " " << c.method << " " << c.target;
}

// Covers the pending password change, the restricted role and sessions with denied items, so that
// nobody is kept from ending a session. Several of them share the role viewer, so the role in the
// message does not tell them apart.
TEST(RoutePermissions, LogoutIsOpenToEverySession) {
  auto payroll_denied = with({"payroll"}, {"payroll.calculate"});
  for (const auto& s : {admin(), must_change(), employee(), manager_unlinked(), viewer(), restricted(),
                        with({"people"}, {"people.list"}), payroll_denied})
    EXPECT_TRUE(auth::session_allows_route(s, "POST", "/api/auth/logout")) << s.role;
}

// The table refuses this import to a session with people alone, because it needs attendance too.
// With attendance off, shown by the false first argument, people is enough. The method, the
// permission and the route must still fit: GET, access alone and the restore of backups are
// refused. The query "?a" is cut off here as well.
TEST(RoutePermissions, LegacyImportSecondChanceOnlyWithAttendanceOff) {
  const std::vector<std::string> people = {"people"};
  EXPECT_TRUE(auth::legacy_import_allowed_without_attendance(false, people, "POST", "/api/legacy/install/apply"));
  EXPECT_TRUE(auth::legacy_import_allowed_without_attendance(false, people, "POST", "/api/legacy/folder/preview?a"));
  EXPECT_FALSE(auth::legacy_import_allowed_without_attendance(true, people, "POST", "/api/legacy/install/apply"));
  EXPECT_FALSE(auth::legacy_import_allowed_without_attendance(false, people, "GET", "/api/legacy/install/apply"));
  EXPECT_FALSE(auth::legacy_import_allowed_without_attendance(false, {"access"}, "POST", "/api/legacy/install/apply"));
  EXPECT_FALSE(auth::legacy_import_allowed_without_attendance(false, people, "POST", "/api/legacy/backups/restore"));
}

// An empty permission and no value are different answers: log.all is a known item that belongs to
// no permission, while People.list is unknown because names are compared with their case.
TEST(RoutePermissions, ItemVocabularyNamesEachItemsPermission) {
  EXPECT_EQ(auth::item_permission("log.all").value(), "");
  EXPECT_EQ(auth::item_permission("system.migration").value(), "system");
  EXPECT_EQ(auth::item_permission("attendance.daily").value(), "attendance");
  EXPECT_FALSE(auth::item_permission("People.list"));
}

}  // namespace
