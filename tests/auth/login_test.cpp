/*
 * Drives password sign-in and first-administrator setup against a real database file, then reads
 * the tables back to see what each call stored. A sign-in attempt passes the failure counters
 * first, then the password check, and ends in a session cookie, a counted failure or a refusal.
 * The counters live in auth_limits under two principals, "user:" plus the name and "ip:" plus the
 * address, so one attempt touches two rows. Time moves through the fixture's advance(). The last
 * tests sign in while the file is marked damaged, when the same state is kept in memory and handed
 * over later.
 */
#include "auth/login.h"

#include <latch>
#include <thread>
#include <vector>

#include "auth/password.h"
#include "auth/held_writes.h"
#include "auth/sessions.h"
#include "db/damaged_file.h"
#include "fixture.h"

namespace {

using auth_test::kPassword;

class Login : public auth_test::AuthDb {
 protected:
  base::Outcome<auth::SessionLogin> login(const std::string& name, const std::string& pw,
                                          const std::string& ip = "10.0.0.1") {
    return auth::check_login_password(db_, name, pw, ip);
  }
  // Gives 0 both when the principal has no row and when its row holds 0. Tests that need the row
  // to be gone count auth_limits instead.
  std::int64_t failures(const std::string& principal) {
    return count("SELECT COALESCE((SELECT failures FROM auth_limits WHERE principal=?1),0)", principal);
  }
};

TEST_F(Login, NameIsTrimmedAndFoldedAndSuccessClearsBothCounters) {
  const auto id = add_account("clerk");
  // Set by hand so that the flag can be followed into the sign-in answer and, further down, into
  // the session loaded from the cookie.
  run("UPDATE auth_accounts SET must_change_password=1 WHERE id=?1", id);
  EXPECT_EQ(login("clerk", "wrong password!").error().text, "帳號或密碼錯誤");
  EXPECT_EQ(failures("user:clerk"), 1);
  EXPECT_EQ(failures("ip:10.0.0.1"), 1);

  auto ok = login("  CLERK ", kPassword);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->principal.id, id);
  EXPECT_EQ(ok->principal.username, "clerk");
  EXPECT_TRUE(ok->principal.must_change_password);
  // The table is empty, not merely zeroed: the one failure above had left a row for the name and
  // another for the address, and the success removes both.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0);
  EXPECT_NE(text("SELECT last_login_at FROM auth_accounts WHERE id=?1", id), "<none>");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE actor_id=?1 AND action='login' AND target='clerk' AND "
                  "outcome='ok'",
                  id),
            1);
  // The denied row carries no actor even though "clerk" exists, while the successful one above
  // names the account id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE actor_id IS NULL AND action='login' AND outcome='denied'"), 1);

  // The cookie opens the session it names.
  const std::string& cookie = ok->cookie;
  ASSERT_TRUE(cookie.starts_with("orvi_access_session=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800")) << cookie;
  // Only the "name=value" part goes in, cut at the first semicolon, because a browser sends back
  // no attributes. The csrf value must survive the round trip, since later requests are compared
  // with the stored one.
  auto found = auth::load_account_session(db_, cookie.substr(0, cookie.find(';')), false, {});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->principal.csrf, ok->principal.csrf);
  EXPECT_TRUE((*found)->principal.must_change_password);
}

TEST_F(Login, FifthFailureInTheWindowBlocksNameAndAddressForTenMinutes) {
  add_account("clerk");
  add_account("off", /*enabled=*/false);
  // An unknown name, the decoy's own text and a disabled account all count as failures.
  const std::string attempts[][2] = {{"ghost", "whatever password"},
                                     {"ghost", "missing-user-decoy-value"},
                                     {"ghost", auth::unknown_account_hash()},
                                     {"ghost", "still wrong here"},
                                     {"ghost", "fifth wrong one"}};
  for (const auto& a : attempts) {
    EXPECT_EQ(login(a[0], a[1], "10.0.0.7").error().text, "帳號或密碼錯誤") << a[1];
    // The step also follows the fifth attempt, so with the first at second 0 the fifth falls at
    // 120 and the clock then stands at 150. The block runs to 120 + 600 = 720, which leaves the
    // 570 seconds expected below. A refused attempt that renewed the block would show 600.
    advance(30);
  }
  EXPECT_EQ(login("ghost", "anything at all", "10.0.0.8").error().text, "嘗試次數過多，請於 10 分鐘後再試")
      << "the user name is blocked from every address";
  EXPECT_EQ(login("clerk", kPassword, "10.0.0.7").error().text, "嘗試次數過多，請於 10 分鐘後再試")
      << "the address is blocked for every name";
  EXPECT_EQ(failures("user:ghost"), 5) << "blocked attempts are not counted";
  EXPECT_EQ(count("SELECT blocked_until-?1 FROM auth_limits WHERE principal='user:ghost'", now()), 600 - 30);

  // Five different names, one of them a disabled account with its right password.
  for (const char* name : {"a1", "a2", "a3", "a4"}) EXPECT_FALSE(login(name, "nope nope nope", "10.0.0.9"));
  EXPECT_EQ(login("off", kPassword, "10.0.0.9").error().text, "帳號或密碼錯誤");
  EXPECT_EQ(login("clerk", kPassword, "10.0.0.9").error().text, "嘗試次數過多，請於 10 分鐘後再試");

  // Lands exactly ten minutes after the fifth failure, so an attempt made at the very end of the
  // block must already be let through.
  advance(600);
  EXPECT_TRUE(login("clerk", kPassword, "10.0.0.9")) << "the block ends by itself";
}

TEST_F(Login, OverLongInputIsRefusedWithoutCounting) {
  add_account("clerk");
  EXPECT_EQ(login("clerk", std::string(129, 'x')).error().text, "帳號或密碼錯誤");
  EXPECT_EQ(login(std::string(81, 'a'), kPassword).error().text, "帳號或密碼錯誤");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 0);
  // The longest password that still reaches the check. One byte more, as above, is refused with
  // the same text but leaves neither a counter nor an audit row.
  EXPECT_EQ(login("clerk", std::string(128, 'x')).error().text, "帳號或密碼錯誤");
  EXPECT_EQ(failures("user:clerk"), 1) << "128 bytes are checked";
}

TEST_F(Login, FirstAdministratorIsCreatedOnceInTheSuperAdministratorGroup) {
  EXPECT_TRUE(auth::needs_first_admin(db_).value());
  EXPECT_EQ(auth::create_first_admin(db_, "boss", kPassword, "not an address").error().text, "Email 格式不正確");
  // Succeeds because the refused address above left no account behind. The name is trimmed and
  // folded, and as it is itself an address it also fills the empty email field, which the email
  // query below confirms.
  auto made = auth::create_first_admin(db_, " Boss@Example.COM ", kPassword, "");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->principal.username, "boss@example.com");
  EXPECT_EQ(made->principal.role, "admin");
  EXPECT_EQ(made->principal.permissions.size(), 8u);
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", made->principal.id), "boss@example.com");
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", made->principal.id), "admin");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id WHERE "
                  "g.builtin='system' AND ag.account_id=?1",
                  made->principal.id),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='setup' AND target='boss@example.com'"), 1);
  EXPECT_FALSE(auth::needs_first_admin(db_).value());
  EXPECT_EQ(auth::create_first_admin(db_, "second", kPassword, "").error().text, "管理者已建立，請登入");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts"), 1);
}

TEST_F(Login, OfTwoSimultaneousSetupsOnlyOneCreatesAnAccount) {
  std::string results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      // Each thread opens its own connection, so the two setups meet in the database file and not
      // in a shared handle.
      auto conn = schema::open_db(tmp_.path());
      if (!conn) return;
      auto r = auth::create_first_admin(*conn, "admin" + std::to_string(i), kPassword, "");
      results[i] = r ? "ok" : r.error().text;
    });
  for (auto& t : threads) t.join();
  // The winner is not known in advance, so the answers are sorted: "ok" is ASCII and comes before
  // the UTF-8 bytes of the Chinese refusal. A thread that could not open the file leaves an empty
  // string, which sorts first and fails the check.
  std::sort(std::begin(results), std::end(results));
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "管理者已建立，請登入");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts"), 1);
}

TEST_F(Login, ParallelGuessesNeverVerifyMoreThanTheLimit) {
  add_account("clerk");
  // Forty wrong guesses at the same moment: only the limit's number may be checked at all.
  constexpr int kAttempts = 40;
  std::vector<std::string> results(kAttempts);
  // Every connection is open before the burst, so that only the sign-ins race.
  std::vector<db::Db> conns;
  for (int i = 0; i < kAttempts; ++i) {
    auto conn = schema::open_db(tmp_.path());
    // May return from the test here because no thread exists yet; leaving later with unjoined
    // threads would end the process. The vector must also be complete before the burst, since its
    // growth moves the connections.
    ASSERT_TRUE(conn) << conn.error().display();
    conns.push_back(std::move(*conn));
  }
  std::vector<std::thread> threads;
  std::latch start(kAttempts);
  for (int i = 0; i < kAttempts; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = auth::check_login_password(conns[i], "clerk", "wrong guess " + std::to_string(i), "10.0.0.5");
      results[i] = r ? "ok" : r.error().text;
    });
  for (auto& t : threads) t.join();
  int checked = 0, blocked = 0;
  std::string others;
  for (const auto& r : results) {
    if (r == "帳號或密碼錯誤") ++checked;
    else if (r == "嘗試次數過多，請於 10 分鐘後再試") ++blocked;
    else others += "[" + r + "]";
  }
  // An upper bound only, but the next two checks tie it down: whatever was not checked must have
  // been blocked, and each checked attempt left exactly one audit row.
  EXPECT_LE(checked, 5);
  EXPECT_EQ(checked + blocked, kAttempts) << "no attempt failed otherwise: " << others;
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='login'"), checked) << "one audit row per checked attempt";
  EXPECT_EQ(login("clerk", kPassword, "10.0.0.6").error().text, "嘗試次數過多，請於 10 分鐘後再試");
}

TEST_F(Login, ReadOnlyDatabaseIsAStorageFailureNotAWrongPassword) {
  add_account("clerk");
  auto ro = db::Db::open_raw(tmp_.path(), db::open_flags_read_only(), 1000);
  ASSERT_TRUE(ro) << ro.error().display();
  // Even the right password must end as a storage refusal. Without a writable file neither the
  // failure window nor the session can be stored, and the caller must be able to tell this from a
  // wrong password.
  for (const char* pw : {kPassword, "wrong password!"}) {
    auto r = auth::check_login_password(*ro, "clerk", pw, "10.0.0.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, base::RefusalKind::storage) << r.error().text;
  }
  auto setup = auth::create_first_admin(*ro, "boss", kPassword, "");
  ASSERT_FALSE(setup);
  // Setup looks for an existing account before it writes, so here the answer is a conflict and not
  // the storage refusal that the sign-in gives.
  EXPECT_EQ(setup.error().kind, base::RefusalKind::conflict) << "an account exists: " << setup.error().text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0);
}

}  // namespace

namespace {

// While the file is written no more (found damaged), the local sign-in still works: its failure
// window and its session are held in memory, nothing reaches the file, and the database that
// takes the file's place receives the session and the audit rows.
class HeldSignIn : public Login {
 protected:
  // The damage mark belongs to a path and the held writes to the process, not to this fixture.
  // Both are dropped even when an assertion ended the test early, so that no later test starts
  // with writes held.
  void TearDown() override {
    db::clear_damage(tmp_.path());
    auth::forget_held_writes_for_tests();
    Login::TearDown();
  }
};

TEST_F(HeldSignIn, TheFailureWindowAndTheSessionAreHeldUntilAnotherDatabaseTakesThem) {
  const auto id = add_account("clerk");
  db::watch_for_damage(tmp_.path());
  db::note_damaged_file(tmp_.path(), "database disk image is malformed");
  ASSERT_TRUE(auth::writes_held(db_));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("clerk", "wrong password!").error().text, "帳號或密碼錯誤");
  auto ok = login("clerk", kPassword);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0) << "the failures reached the file";
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_sessions"), 0) << "the session reached the file";
  const std::string cookie = ok->cookie.substr(0, ok->cookie.find(';'));
  auto found = auth::load_account_session(db_, cookie, false, {});
  ASSERT_TRUE(found && *found) << "the held session is not found";
  EXPECT_EQ((*found)->principal.id, id);
  EXPECT_EQ((*found)->principal.csrf, ok->principal.csrf);
  // Five failures in the window block the name, as the stored window does.
  for (int i = 0; i < 5; ++i) (void)login("clerk", "wrong password!", "10.0.0.9");
  EXPECT_EQ(login("clerk", kPassword, "10.0.0.8").error().text, auth::kLocalBlocked);

  // A restore put another database in place: it takes the session and the audit rows.
  db::clear_damage(tmp_.path());
  // The same file plays the new database here, its damage mark just cleared. The hand-over must
  // come after that, while the held rows still exist only in memory.
  ASSERT_TRUE(auth::hand_over_held_writes(db_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_sessions WHERE account_id=?1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='login' AND outcome='ok' AND actor_id=?1", id), 1);
  // 4 + 5 failures: the successful sign-in between them emptied the window. Had it not, the first
  // of the second batch would have been the fifth failure and the other four would have been
  // blocked unrecorded, giving 5 rows. The final blocked attempt adds none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='login' AND outcome='denied'"), 9);
  auto again = auth::load_account_session(db_, cookie, false, {});
  ASSERT_TRUE(again && *again) << "the session went over";
  EXPECT_EQ((*again)->principal.id, id);
}

}  // namespace
