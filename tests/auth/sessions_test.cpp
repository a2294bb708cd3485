/*
 * Drives the session code from cookie header to principal and on to the JSON answer, against a
 * test database. Most tests store a row that holds only a token's hash, send the plain token back
 * as a cookie and look at the principal that load_account_session builds from the current
 * accounts, groups and settings. Because that state is read at lookup, many tests keep one token,
 * change the rows or the clock around it, and look again.
 */
#include "auth/sessions.h"

#include "auth/secrets.h"
#include "fixture.h"
#include "http/answers.h"

namespace {

using auth::SessionKind;

const std::string kTokenA(64, 'a');

TEST(SessionCookie, OnlyOneSixtyFourDigitHexValueOfTheExactNameCounts) {
  const std::string upper(64, 'F');
  struct Case {
    std::string header;
    // An empty optional marks a header that must yield no token. Blanks around a pair are
    // tolerated and upper-case digits come back unchanged, but the cookie name is matched exactly,
    // and the same cookie sent twice is refused even when both values agree.
    std::optional<std::string> value;
  } cases[] = {
      {"orvi_access_session=" + kTokenA, kTokenA},
      {"  theme=dark ;orvi_access_session=" + upper + " ; x=1", upper},
      {"orvi_access_session=" + kTokenA + "; orvi_access_session=" + kTokenA, std::nullopt},
      {"orvi_access_session=" + std::string(63, 'a'), std::nullopt},
      {"orvi_access_session=" + std::string(65, 'a'), std::nullopt},
      {"orvi_access_session=" + std::string(63, 'a') + "g", std::nullopt},
      {"ORVI_ACCESS_SESSION=" + kTokenA, std::nullopt},
      {"xorvi_access_session=" + kTokenA, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth::read_session_cookie(c.header, "orvi_access_session"), c.value) << c.header;
}

// The set folds equal digests together, so a size under four means two kinds hash one token alike,
// and a token issued for one kind could then be found as another.
TEST(SessionCookie, EachKindHashesTheTokenBehindItsOwnPrefix) {
  std::set<std::string> digests;
  for (auto kind :
       {SessionKind::local, SessionKind::remote_password, SessionKind::remote_verified, SessionKind::support})
    digests.insert(auth::session_token_hash(kind, kTokenA));
  EXPECT_EQ(digests.size(), 4u);
  // The digest is 32 raw bytes, not hex text, which is why the tests bind it as a blob.
  EXPECT_EQ(auth::session_token_hash(SessionKind::remote_verified, kTokenA).size(), 32u);
}

// Pairs a writer with a reader: open_session stores a session and hands out its token, lookup
// presents that token as a request would.
class SessionLookup : public auth_test::AuthDb {
 protected:
  // Inserts the row directly, so the kind, the CSRF value and the expiry are the test's own
  // choice. The plain token exists only in the return value; the table gets its hash, and without
  // the token the session can't be presented.
  std::string open_session(std::int64_t account, SessionKind kind, std::string csrf = "c") {
    const std::string token = auth::secure_random_token().value();
    run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(?1,?2,?3,?4)",
        db::Value::blob(auth::session_token_hash(kind, token)), account, csrf, now() + auth::kSessionSeconds);
    return token;
  }
  // The flag `remote` picks the cookie name as well as the request path, so a token of the wrong
  // kind still arrives under the name that path expects. A database error fails the test here and
  // then reads as no session, so a caller's EXPECT_FALSE can't hide it.
  std::optional<auth::FoundSession> lookup(const std::string& token, bool remote, auth::ModuleSwitches m = {}) {
    const std::string cookie = std::string(remote ? auth::kRemoteCookie : auth::kLocalCookie) + "=" + token;
    auto r = auth::load_account_session(db_, cookie, remote, m);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
  }
};

TEST_F(SessionLookup, PrincipalCarriesSortedRightsOfAllGroupsAndItsPerson) {
  const auto id = add_account("clerk");
  // The two groups overlap on purpose: `access` is granted twice and `people.list` denied twice.
  // The principal must hold the union of each list, sorted and without repeats, so four grants
  // become three names and three denials become two.
  join(id, add_group("a", {"people", "access"}, {"people.list"}));
  join(id, add_group("b", {"access", "attendance"}, {"access.sync", "people.list"}));
  add_person(12);
  run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,12,99)", id);
  auto found = lookup(open_session(id, SessionKind::local, "csrf-1"), false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, SessionKind::local);
  const auto& p = found->principal;
  EXPECT_EQ(p.id, id);
  EXPECT_EQ(p.username, "clerk");
  EXPECT_EQ(p.csrf, "csrf-1");
  EXPECT_EQ(p.permissions, (std::vector<std::string>{"access", "attendance", "people"}));
  EXPECT_EQ(p.denied, (std::vector<std::string>{"access.sync", "people.list"}));
  EXPECT_EQ(p.user_no, 12u);
  EXPECT_EQ(p.person_id, 99);
  EXPECT_FALSE(p.is_manager);
}

TEST_F(SessionLookup, ManagerRuleFollowsEachOfItsFourSources) {
  const auto id = add_account("boss");
  add_person(5);
  // Links the account to user 5. Two of the sources below name only that user number, so they
  // reach the account through this row.
  run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,5,1)", id);
  const std::string token = open_session(id, SessionKind::local);
  EXPECT_FALSE(lookup(token, false)->principal.is_manager);
  // The first and last source name the account itself, the middle two name user 5. The approver
  // row needs no department beside it, as the one from the second source is deleted again before
  // the third is tried.
  const std::string sources[] = {
      "INSERT INTO approval_people(account_id,user_no,mode) VALUES(" + std::to_string(id) + ",7,'include')",
      "INSERT INTO hr_departments(name,manager_user_no) VALUES('Sales',5)",
      "INSERT INTO hr_department_approvers(department_id,user_no) VALUES(1,5)",
      "INSERT INTO approval_overrides(user_no,account_id) VALUES(9," + std::to_string(id) + ")",
  };
  const std::string undo[] = {"DELETE FROM approval_people", "DELETE FROM hr_departments",
                              "DELETE FROM hr_department_approvers", "DELETE FROM approval_overrides"};
  for (int i = 0; i < 4; ++i) {
    run(sources[i]);
    EXPECT_TRUE(lookup(token, false)->principal.is_manager) << sources[i];
    // The same source counts for nothing while attendance is switched off.
    EXPECT_FALSE(lookup(token, false, {.attendance = false})->principal.is_manager) << "attendance off";
    // Each source must go before the next is tried, or a later pass would be true because of an
    // earlier row.
    run(undo[i]);
  }
  run("INSERT INTO approval_people(account_id,user_no,mode) VALUES(?1,7,'exclude')", id);
  EXPECT_FALSE(lookup(token, false)->principal.is_manager) << "an exclude list makes no manager";
}

TEST_F(SessionLookup, SessionEndsAtItsFixedExpiryAndWithItsAccount) {
  const auto id = add_account("clerk");
  const std::string token = open_session(id, SessionKind::local);
  // The expiry bound is exclusive: with one second left the session opens, and when the clock
  // reaches expires_at it is over. The lookup made in that last second must not extend it.
  advance(auth::kSessionSeconds - 1);
  EXPECT_TRUE(lookup(token, false));
  advance(1);
  EXPECT_FALSE(lookup(token, false));

  // A new session is needed here, since the first has run out and would be refused whether or not
  // the account is enabled.
  const std::string fresh = open_session(id, SessionKind::local);
  run("UPDATE auth_accounts SET enabled=0 WHERE id=?1", id);
  EXPECT_FALSE(lookup(fresh, false));
}

TEST_F(SessionLookup, RemoteRequestsFindOnlyRemoteKindsInTheirOrder) {
  const auto plain = add_account("plain");
  const auto manager = add_account("manager");
  join(manager, add_group("people", {"people"}));

  const std::string local = open_session(plain, SessionKind::local);
  // The token travels under the remote cookie name here, so it is not the name that turns it away
  // but the kind it was hashed for.
  EXPECT_FALSE(lookup(local, true)) << "a local token over the remote path";
  const std::string remote = open_session(plain, SessionKind::remote_password);
  EXPECT_FALSE(lookup(remote, false)) << "a remote token on the local network";
  auto found = lookup(remote, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, SessionKind::remote_password);

  // A password-only remote session never carries management rights, also when they come later.
  const std::string password_only = open_session(manager, SessionKind::remote_password);
  // The row is present and unexpired; the `people` right of the account's group is what closes it
  // to a password-only session. The verified session of the same account opens below.
  EXPECT_FALSE(lookup(password_only, true));
  const std::string verified = open_session(manager, SessionKind::remote_verified);
  ASSERT_TRUE(lookup(verified, true));
  EXPECT_EQ(lookup(verified, true)->kind, SessionKind::remote_verified);
  // The token found above is refused once its account joins this group, so rights must be judged
  // at each lookup and not fixed at sign-in.
  join(plain, add_group("ppl2", {"people"}));
  EXPECT_FALSE(lookup(remote, true)) << "gained `people` while holding a password-only session";
}

TEST_F(SessionLookup, ModuleSwitchesNarrowPermissionsAndMakeEmptyViewersRestricted) {
  const auto id = add_account("payclerk");
  join(id, add_group("pay", {"payroll"}));
  const std::string token = open_session(id, SessionKind::local);
  // Payroll is the account's only permission, so the switch leaves it with none. The role then
  // reads `restricted`, which sets it apart from the account further down that never had a
  // permission and stays `viewer` under the same switch.
  auto p = lookup(token, false, {.payroll = false})->principal;
  EXPECT_TRUE(p.permissions.empty());
  EXPECT_EQ(p.role, "restricted");
  // No person is linked to this account, hence the null user number.
  EXPECT_NE(http::document_text(auth::auth_me_json(p)).find("\"role\":\"restricted\",\"person_user_no\":null"), std::string::npos);
  EXPECT_NE(http::document_text(auth::auth_me_json(p)).find("\"permissions\":[],"), std::string::npos);

  const auto none = add_account("nobody");
  EXPECT_EQ(lookup(open_session(none, SessionKind::local), false, {.payroll = false})->principal.role, "viewer")
      << "a viewer that had no permission stays a viewer";
}

TEST_F(SessionLookup, SupportSessionsHaveNegativeIdsAndFollowTheirSettings) {
  run("INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(4,?1,'sc','Amy',?2)",
      db::Value::blob(auth::session_token_hash(SessionKind::support, kTokenA)), now() + 600);
  // The members switch is on here, so `members` belongs to the full list expected below. With no
  // support settings stored, a support session is allowed and gets every listed permission.
  auto found = lookup(kTokenA, true, {.members = true});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, SessionKind::support);
  // Row 4 becomes principal -4. The sign keeps support sessions apart from accounts, whose ids are
  // positive, also in the audit table.
  EXPECT_EQ(found->principal.id, -4);
  EXPECT_EQ(found->principal.username, "廠商遠端協助：Amy");
  EXPECT_EQ(found->principal.role, "admin");
  EXPECT_EQ(found->principal.permissions, (std::vector<std::string>{"access", "attendance", "devices", "members",
                                                                    "payroll", "people", "remote", "system"}));
  const std::string me = http::document_text(auth::auth_me_json(found->principal));
  EXPECT_NE(me.find("\"id\":-4,"), std::string::npos);
  EXPECT_TRUE(me.ends_with(",\"csrf\":\"sc\",\"support\":true}")) << me;

  // No group has this id. A setting that points nowhere must grant nothing; falling back to the
  // full list would widen the rights when a group is deleted.
  run("INSERT INTO app_settings(key,value) VALUES('support_group','12345')");
  found = lookup(kTokenA, true);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->principal.permissions.empty()) << "a deleted support group grants nothing";
  EXPECT_EQ(auth::group_name_or_missing(db_).value(), "（群組已刪除，沒有任何權限）");

  run("INSERT INTO app_settings(key,value) VALUES('support_enabled','0')");
  EXPECT_FALSE(lookup(kTokenA, true));
  // Support stays on for a value other than "0", just as it was on above with no row at all.
  run("UPDATE app_settings SET value='no' WHERE key='support_enabled'");
  EXPECT_TRUE(lookup(kTokenA, true)) << "only \"0\" turns support off";
}

TEST_F(SessionLookup, LogoutEndsOnlyThePresentedSessionAndIsAudited) {
  const auto id = add_account("clerk");
  const std::string one = open_session(id, SessionKind::local);
  const std::string two = open_session(id, SessionKind::local);
  // Both sessions belong to one account, so the cookie must decide which of them ends; going by
  // the account id would end both.
  ASSERT_TRUE(auth::handle_logout(db_, id, "orvi_access_session=" + one, SessionKind::local));
  EXPECT_FALSE(lookup(one, false));
  EXPECT_TRUE(lookup(two, false));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM auth_audit WHERE actor_id=?1 AND action='logout' AND target='' AND outcome='ok'", id),
      1);

  run("INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(3,?1,'sc','Amy',?2)",
      db::Value::blob(auth::session_token_hash(SessionKind::support, kTokenA)), now() + 600);
  // The negative id leads back to row 3. That row stays in the table marked as revoked.
  ASSERT_TRUE(auth::handle_logout(db_, -3, "__Host-orvi_access_remote=" + kTokenA, SessionKind::support));
  EXPECT_EQ(count("SELECT revoked FROM auth_support_sessions WHERE id=3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE actor_id=-3 AND action='support_logout'"), 1);
  EXPECT_EQ(auth::clearing_session_cookie(SessionKind::support),
            "__Host-orvi_access_remote=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

// Signing in again and again never piles up rows: past the bound the oldest session ends, the
// newer ones and other accounts' sessions go on.
TEST_F(SessionLookup, AnAccountHoldsItsNewestSessionsUpToTheBound) {
  const auto id = add_account("clerk");
  const auto other = add_account("other");
  const std::string others = open_session(other, SessionKind::local);
  std::vector<std::string> tokens;
  // Two sign-ins past the bound, with the kinds alternating, show that local and remote sessions
  // share one limit: tokens 0 and 1 must go although their kinds differ.
  for (std::int64_t i = 0; i < auth::kMaxSessionsPerAccount + 2; ++i) {
    const auto kind = i % 2 ? SessionKind::remote_verified : SessionKind::local;
    auto login = auth::create_session(db_, id, "clerk", "viewer", kind);
    ASSERT_TRUE(login) << i;
    // Cuts the 64 hex digits after the first equals sign and leaves the cookie's attributes
    // behind.
    tokens.push_back(login->cookie.substr(login->cookie.find('=') + 1, 64));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_sessions WHERE account_id=?1", id), auth::kMaxSessionsPerAccount);
  EXPECT_FALSE(lookup(tokens[0], false)) << "the oldest";
  EXPECT_FALSE(lookup(tokens[1], true)) << "the next oldest";
  EXPECT_TRUE(lookup(tokens[2], false));
  // The last index is the bound plus one. It is odd, and so a remote session, only while the bound
  // is even; an odd bound would need a local lookup here.
  EXPECT_TRUE(lookup(tokens.back(), true));
  EXPECT_TRUE(lookup(others, false));
}

TEST(AuthMe, EveryTextIsEscapedAndListsAreAscending) {
  auth::AccountSession s;
  s.id = 3;
  s.username = "a\"b\\c";
  s.role = "viewer";
  s.csrf = "x\"y";
  // Given in descending order on purpose: auth_me_json has to sort by itself and can't rely on its
  // caller.
  s.permissions = {"people", "access"};
  s.denied = {"people.\"list"};
  s.user_no = 12;
  s.is_manager = true;
  // Comparing the whole text pins the order of the members as well as the escaping of quotes and
  // backslashes.
  EXPECT_EQ(http::document_text(auth::auth_me_json(s)),
            "{\"ok\":true,\"id\":3,\"username\":\"a\\\"b\\\\c\",\"role\":\"viewer\",\"person_user_no\":12,"
            "\"is_manager\":true,\"must_change_password\":false,\"permissions\":[\"access\",\"people\"],"
            "\"denied\":[\"people.\\\"list\"],\"csrf\":\"x\\\"y\",\"support\":false}");
}

}  // namespace
