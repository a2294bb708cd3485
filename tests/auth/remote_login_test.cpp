/*
 * Drives the remote sign-in against a test database: a password step and, for an account that
 * needs it, a mailed code step. A password step ends signed in, asking for a code, or refused.
 * When it asks, the test takes the challenge token from the returned cookie and the code from the
 * recorded mail, and hands both to the code step. Failures pile up in auth_limits during a test,
 * so its rows are deleted before a phase that must start unblocked. Two tests race threads, each
 * on its own connection, to check that failures are counted one by one.
 */
#include "auth/remote_login.h"

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "auth/mailer.h"
#include "fixture.h"

namespace {

using auth::LoginRefusal;
using auth_test::kPassword;

// Processor time this process has used, in seconds.
double cpu_seconds() {
  // RUSAGE_SELF sums user and system time over all threads, finished ones included, so a burst of
  // threads can be measured after they are joined.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Records the mails instead of sending them, so that a test can read the code an account would
// receive. The lock is there because logins may run on several threads.
class CodeMailer : public auth::Mailer {
 public:
  bool can_send() const override { return true; }
  base::Outcome<void> send_reset_code(std::string_view, std::string_view) override { return {}; }
  base::Outcome<void> send_login_code(std::string_view address, std::string_view code) override {
    std::lock_guard lock(mutex);
    // Recorded before the refusal is looked at, so `sent` counts attempts to mail and also holds
    // the codes of mails that were refused.
    sent.emplace_back(std::string(address), std::string(code));
    if (refuse) return base::refuse(base::RefusalKind::unavailable, "雲端拒絕寄信");
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;
  bool refuse = false;
};

// The value of a "name=value; ..." Set-Cookie text.
std::string cookie_value(const std::string& set_cookie) {
  // Takes the text between the first '=' and the first ';': "name=abc; Path=/" gives "abc".
  // Without a ';' the length becomes huge and substr returns the rest.
  const auto eq = set_cookie.find('=');
  return set_cookie.substr(eq + 1, set_cookie.find(';') - eq - 1);
}

// Reads what follows the last '=', so it gives the age just while Max-Age is the last attribute:
// "a=b; Path=/; Max-Age=600" gives "600".
std::string max_age(const std::string& set_cookie) { return set_cookie.substr(set_cookie.rfind('=') + 1); }

class RemoteLogin : public auth_test::AuthDb {
 protected:
  // The base fixture comes first because the accounts and groups are written to its database. The
  // tests expect a code for boss, who has a mail address, and none for clerk.
  void SetUp() override {
    AuthDb::SetUp();
    auth::set_mailer(mailer_);
    manager_ = add_account("boss", true, "boss@example.com");
    join(manager_, add_group("managers", {"people"}));
    clerk_ = add_account("clerk");
    join(clerk_, add_group("staff", {"attendance"}));
  }
  void TearDown() override {
    // The mailer is set through a free function and not on the fixture, so it is taken back here
    // before the database goes.
    auth::set_mailer(nullptr);
    AuthDb::TearDown();
  }

  // Sends the right password from one fixed address. Tests that need a wrong password or another
  // address call remote_password_login themselves.
  auth::LoginOutcome password(const std::string& name, const std::string& cookies = "",
                              const std::string& host = "site.example.net") {
    return auth::remote_password_login(db_, {host, "203.0.113.5", cookies}, policy_, name, kPassword);
  }
  // Sends the challenge cookie alone. The default host equals that of password(), since a
  // challenge is refused under another host name.
  auth::LoginOutcome code(const std::string& challenge, const std::string& value, bool remember = false,
                          const std::string& host = "site.example.net") {
    const std::string cookies = std::string(auth::kChallengeCookie) + "=" + challenge;
    return auth::verify_remote_login_code(db_, {host, "203.0.113.5", cookies}, policy_, value, remember);
  }
  // The challenge token of a manager's password step, with its mailed code.
  std::pair<std::string, std::string> challenge(const std::string& cookies = "") {
    // Uses the newest mail, so the mailer must not be refusing. The check is an EXPECT with an
    // early return because ASSERT cannot be used in a function that returns a value.
    auto out = password("boss", cookies);
    auto* need = std::get_if<auth::CodeRequired>(&out);
    EXPECT_TRUE(need);
    if (!need) return {};
    return {cookie_value(need->challenge_cookie), mailer_->sent.back().second};
  }
  // An outcome that is no refusal becomes -1, so a comparison with an expected refusal fails in
  // the test instead of throwing from std::get.
  static LoginRefusal refusal(const auth::LoginOutcome& o) {
    auto* r = std::get_if<auth::Refused>(&o);
    return r ? r->code : static_cast<LoginRefusal>(-1);
  }
  // Counts the rows written since the test began or last emptied auth_audit, so expected numbers
  // are running totals.
  std::int64_t audits(const std::string& outcome) {
    return count("SELECT COUNT(*) FROM auth_audit WHERE action='login_remote' AND outcome=?1", outcome);
  }

  // The test keeps its own pointer, to read the mails and to switch refusal on and off while the
  // mailer is installed.
  std::shared_ptr<CodeMailer> mailer_ = std::make_shared<CodeMailer>();
  // Passed along with each login call, so a test can change a value between two steps.
  auth::RemoteLoginPolicy policy_;
  std::int64_t manager_ = 0;
  std::int64_t clerk_ = 0;
};

TEST_F(RemoteLogin, EmployeeSignsInWithThePasswordAlone) {
  auto out = password("clerk");
  auto* in = std::get_if<auth::SignedIn>(&out);
  ASSERT_TRUE(in);
  // Browsers accept a cookie with the __Host- prefix only when it is Secure, has Path=/ and names
  // no Domain.
  EXPECT_TRUE(in->login.cookie.starts_with("__Host-orvi_access_remote="));
  EXPECT_FALSE(in->device_cookie);
  EXPECT_TRUE(mailer_->sent.empty());
  EXPECT_EQ(audits("ok"), 1);
}

// Follows one manager through the whole path: password, mailed code, remembered browser, and then
// the changes that make the code necessary again.
TEST_F(RemoteLogin, ManagerNeedsTheMailedCodeAndCanBeRemembered) {
  auto out = password("boss");
  auto* need = std::get_if<auth::CodeRequired>(&out);
  ASSERT_TRUE(need);
  // The untouched policy gives a code ten minutes: 10 * 60 = 600 seconds.
  EXPECT_EQ(max_age(need->challenge_cookie), "600");
  // The semicolons on both sides make sure that Secure is an attribute of its own and not part of
  // a value.
  EXPECT_NE(need->challenge_cookie.find("; Secure;"), std::string::npos);
  EXPECT_EQ(need->remember_days, 30u);
  ASSERT_EQ(mailer_->sent.size(), 1u);
  EXPECT_EQ(mailer_->sent[0].first, "boss@example.com");
  EXPECT_EQ(audits("code_sent"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_remote_challenges"), 1) << "the code itself is not stored";

  auto in = code(cookie_value(need->challenge_cookie), mailer_->sent[0].second, true);
  auto* signed_in = std::get_if<auth::SignedIn>(&in);
  ASSERT_TRUE(signed_in);
  ASSERT_TRUE(signed_in->device_cookie);
  // The cookie lives as long as the announced 30 days: 30 * 86400 = 2592000 seconds.
  EXPECT_EQ(max_age(*signed_in->device_cookie), std::to_string(30 * 86400));
  // A successful code uses up its challenge, so the row is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_remote_challenges"), 0);

  // The remembered browser skips the code, until the address changes.
  const std::string device = std::string(auth::kDeviceCookie) + "=" + cookie_value(*signed_in->device_cookie);
  // The outcome is assigned to `out` first because get_if needs the address of a variant, which a
  // temporary does not have.
  EXPECT_TRUE(std::get_if<auth::SignedIn>(&(out = password("boss", device))));
  // Still the single mail of the first sign-in: the remembered browser caused no second one.
  EXPECT_EQ(mailer_->sent.size(), 1u);
  EXPECT_TRUE(std::get_if<auth::CodeRequired>(&(out = password("boss", device, "other.example.net"))))
      << "remembered under another host name";
  run("UPDATE auth_accounts SET email='new@example.com' WHERE id=?1", manager_);
  EXPECT_TRUE(std::get_if<auth::CodeRequired>(&(out = password("boss", device))));

  // A shorter remember period also shortens browsers remembered earlier.
  policy_.remember_days = 0;
  auto [token, value] = challenge();
  auto again = code(token, value, true);
  ASSERT_TRUE(std::get_if<auth::SignedIn>(&again));
  EXPECT_FALSE(std::get<auth::SignedIn>(again).device_cookie) << "remembering is off";
}

// Three malformed codes and two well-formed wrong ones make five failures. The fifth is already
// answered as challenge_gone, and so is the right code after it. That sixth try adds no audit row,
// hence the count of 5.
TEST_F(RemoteLogin, WrongCodesCountUpToTheAttempts) {
  auto [token, value] = challenge();
  // Picks a six-digit code that cannot equal the mailed one: if that is 000000, it tries 111111.
  const std::string wrong = value == "000000" ? "111111" : "000000";
  // One value is too short; the other two have six characters but start with a space or a sign,
  // which a lenient number parser would accept. Each costs an attempt like any wrong code.
  for (const char* bad : {"12345", " 12345", "+12345"}) EXPECT_EQ(refusal(code(token, bad)), LoginRefusal::wrong_code);
  EXPECT_EQ(refusal(code(token, wrong)), LoginRefusal::wrong_code);
  EXPECT_EQ(refusal(code(token, wrong)), LoginRefusal::challenge_gone) << "the fifth ends the challenge";
  EXPECT_EQ(refusal(code(token, value)), LoginRefusal::challenge_gone);
  EXPECT_EQ(audits("code_denied"), 5);
  EXPECT_EQ(refusal(password("boss")), LoginRefusal::blocked) << "wrong codes count on the login principals too";

  // Without this the block just shown would refuse the next password step, and there would be no
  // challenge to test.
  run("DELETE FROM auth_limits");

  policy_.code_attempts = 0;
  std::tie(token, value) = challenge();
  EXPECT_EQ(refusal(code(token, wrong)), LoginRefusal::challenge_gone) << "0 counts as one attempt";
}

TEST_F(RemoteLogin, ChallengeHoldsOnlyForItsAccountStateAndLifetime) {
  // `change` runs between the password step and the code step, and `host` is the name the code
  // step is sent under, so each case disturbs one thing.
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* host;
  };
  // The updates have no WHERE and touch both accounts, which does no harm here. Moving the clock
  // by exactly the 600 seconds of the lifetime shows that the end itself counts as expired.
  const std::vector<Case> cases = {
      {"another host name", [] {}, "other.example.net"},
      {"a new password", [this] { run("UPDATE auth_accounts SET password_hash=password_hash||'x'"); },
       "site.example.net"},
      {"a new address", [this] { run("UPDATE auth_accounts SET email='x@example.com'"); },
       "site.example.net"},
      {"a disabled account", [this] { run("UPDATE auth_accounts SET enabled=0"); }, "site.example.net"},
      {"the lifetime passed", [this] { advance(600); }, "site.example.net"},
  };
  for (const auto& c : cases) {
    // Undoes the case before, so that kPassword works again and the next challenge can be made.
    run("UPDATE auth_accounts SET enabled=1, email='boss@example.com', password_hash=?1", auth_test::shared_hash());
    auto [token, value] = challenge();
    c.change();
    EXPECT_EQ(refusal(code(token, value, false, c.host)), LoginRefusal::challenge_gone) << c.what;
  }

  // A second password step from the same browser replaces the earlier challenge.
  run("UPDATE auth_accounts SET enabled=1, email='boss@example.com', password_hash=?1", auth_test::shared_hash());
  auto [first, first_code] = challenge();
  // The first token travels as a cookie with the second password step, which is how the earlier
  // challenge is recognised as coming from the same browser.
  auto [second, second_code] = challenge(std::string(auth::kChallengeCookie) + "=" + first);
  EXPECT_EQ(refusal(code(first, first_code)), LoginRefusal::challenge_gone);
  auto replaced = code(second, second_code);
  EXPECT_TRUE(std::get_if<auth::SignedIn>(&replaced));
}

// Minutes are held between 1 and 30, so 0 gives 60 seconds and 45 gives 1800. Remembering is
// capped at 365 days, so 1000 gives 365 * 86400 = 31536000 seconds.
TEST_F(RemoteLogin, PolicyValuesAreClampedWhereTheyAreUsed) {
  const std::vector<std::pair<std::uint32_t, std::string>> lifetimes = {{0, "60"}, {1, "60"}, {30, "1800"}, {45, "1800"}};
  for (const auto& [minutes, seconds] : lifetimes) {
    policy_.code_minutes = minutes;
    auto out = password("boss");
    ASSERT_TRUE(std::get_if<auth::CodeRequired>(&out));
    EXPECT_EQ(max_age(std::get<auth::CodeRequired>(out).challenge_cookie), seconds) << minutes;
  }
  policy_.remember_days = 1000;
  auto [token, value] = challenge();
  auto in = code(token, value, true);
  ASSERT_TRUE(std::get_if<auth::SignedIn>(&in));
  EXPECT_EQ(max_age(*std::get<auth::SignedIn>(in).device_cookie), std::to_string(365 * 86400));
}

TEST_F(RemoteLogin, RefusalsOfThePasswordStep) {
  // Unknown names count like wrong passwords, on both principals, without an actor.
  EXPECT_EQ(refusal(auth::remote_password_login(db_, {"site.example.net", "203.0.113.5", ""}, policy_, "ghost", "x")),
            LoginRefusal::wrong_credentials);
  // One failure writes two rows, one for the name and one for the address, so guesses can be
  // limited by either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits WHERE principal IN ('remote:user:ghost','remote:ip:203.0.113.5')"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE outcome='denied' AND actor_id IS NULL"), 1);

  // The password is right here, yet without an address there is nowhere to mail a code, so the
  // step ends in a refusal of its own.
  run("UPDATE auth_accounts SET email='' WHERE id=?1", manager_);
  EXPECT_EQ(refusal(password("boss")), LoginRefusal::no_email);
  EXPECT_EQ(audits("email_missing"), 1);
  run("UPDATE auth_accounts SET email='boss@example.com' WHERE id=?1", manager_);

  mailer_->refuse = true;
  auto out = password("boss");
  // ASSERT, because the std::get below would throw if the outcome were not a refusal. The mailer's
  // own text must reach the caller unchanged.
  ASSERT_EQ(refusal(out), LoginRefusal::mail_failed);
  EXPECT_EQ(std::get<auth::Refused>(out).text, "雲端拒絕寄信");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_remote_challenges"), 0) << "no challenge stays behind";
  EXPECT_EQ(audits("mail_failed"), 1);
}

// Both attempts stay below the limit, so both must be answered as wrong_code. If the two threads
// read the same old count, one update would be lost and failures would be 1 instead of 2.
TEST_F(RemoteLogin, TwoCodeAttemptsAtOnceCountOneByOne) {
  auto [token, value] = challenge();
  const std::string wrong = value == "000000" ? "111111" : "000000";
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, token = token] {
      auto db = schema::open_db(tmp_.path());
      // ASSERT leaves just this lambda; the missing increment then makes the count of refusals
      // fail after the join.
      ASSERT_TRUE(db);
      const std::string cookies = std::string(auth::kChallengeCookie) + "=" + token;
      auto out = auth::verify_remote_login_code(*db, {"site.example.net", "203.0.113.5", cookies}, policy_, wrong, false);
      if (refusal(out) == LoginRefusal::wrong_code) ++refused;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(count("SELECT failures FROM auth_remote_challenges"), 2);
}

TEST_F(RemoteLogin, ParallelGuessesNeverVerifyMoreThanTheLimit) {
  // Forty wrong guesses at the same moment: only the limit's number may be checked at all.
  constexpr int kAttempts = 40;
  // Each thread writes its own element, so the vector needs no lock, and it is read after the
  // joins.
  std::vector<LoginRefusal> results(kAttempts);
  // Every connection is open before the burst, so that only the sign-ins race.
  std::vector<db::Db> conns;
  for (int i = 0; i < kAttempts; ++i) {
    auto conn = schema::open_db(tmp_.path());
    ASSERT_TRUE(conn) << conn.error().display();
    conns.push_back(std::move(*conn));
  }
  // What one checked guess costs: the processor time of its password check, nearly all of it.
  // (The first check also makes the decoy hash, so it is not measured.)
  (void)auth::remote_password_login(db_, {"site.example.net", "198.51.100.7", ""}, policy_, "ghost", "warm up");
  double one_cpu = cpu_seconds();
  // Three failures on boss stay below the limit, so each of them is really checked and the average
  // is the cost of a full check.
  for (int i = 0; i < 3; ++i)
    (void)auth::remote_password_login(db_, {"site.example.net", "198.51.100.8", ""}, policy_, "boss", "wrong");
  one_cpu = (cpu_seconds() - one_cpu) / 3;
  // The three measured failures would otherwise count against boss in the burst, and their audit
  // rows would spoil the comparison with `checked`.
  run("DELETE FROM auth_limits");
  run("DELETE FROM auth_audit");

  std::vector<std::thread> threads;
  // Opens when the fortieth thread arrives. Its count must equal the number of threads, or they
  // would wait for ever.
  std::latch start(kAttempts);
  const double cpu_before = cpu_seconds();
  for (int i = 0; i < kAttempts; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = refusal(auth::remote_password_login(conns[i], {"site.example.net", "203.0.113.9", ""}, policy_,
                                                       "boss", "wrong guess " + std::to_string(i)));
    });
  for (auto& t : threads) t.join();
  const double burst_cpu = cpu_seconds() - cpu_before;
  int checked = 0, blocked = 0;
  for (const auto r : results) {
    if (r == LoginRefusal::wrong_credentials) ++checked;
    else if (r == LoginRefusal::blocked) ++blocked;
  }
  EXPECT_LE(checked, 5);
  EXPECT_EQ(checked + blocked, kAttempts) << "no attempt failed otherwise";
  // The refused ones were refused before their password was checked: the burst cost about the
  // limit's number of checks, not forty.
  std::printf("one check %.3f s of processor time, forty guesses at once %.3f s\n", one_cpu, burst_cpu);
  // Five checks are expected, and 15 leaves threefold room for overhead. At 0.1 s a check, five
  // cost 0.5 s, the bound is 1.5 s, and forty would cost 4 s.
  EXPECT_LT(burst_cpu, 15 * one_cpu) << "one check " << one_cpu << " s, the burst " << burst_cpu << " s";
  EXPECT_EQ(audits("denied"), checked) << "one audit row per checked attempt";
  // Even the right password from a fresh address is refused, because the burst used up the limit
  // of the name boss.
  EXPECT_EQ(refusal(auth::remote_password_login(db_, {"site.example.net", "198.51.100.1", ""}, policy_, "boss",
                                                kPassword)),
            LoginRefusal::blocked);
  EXPECT_TRUE(mailer_->sent.empty());
}

// With a limit of 5, four wrong passwords leave 4 failures; two right ones and a failed mail keep
// it at 4. The next wrong one is the fifth and is still answered, and after that the right
// password is blocked. With a limit of 1 the same path starts from 0.
TEST_F(RemoteLogin, ARightPasswordCostsTheLimitNothing) {
  const auto wrong = [this] {
    return refusal(auth::remote_password_login(db_, {"site.example.net", "203.0.113.5", ""}, policy_, "boss", "wrong"));
  };
  const auto failures = [this](const char* principal) {
    // A principal without failures may have no row, so COALESCE turns that into 0, as the round
    // with limit 1 expects.
    return count("SELECT COALESCE((SELECT failures FROM auth_limits WHERE principal=?1),0)", principal);
  };
  for (const std::uint32_t limit : {1u, 5u}) {
    SCOPED_TRACE(limit);
    // The round before ended with boss blocked, so the next one needs a clean count.
    run("DELETE FROM auth_limits");
    policy_.login_fail_limit = limit;
    for (std::uint32_t i = 1; i < limit; ++i) EXPECT_EQ(wrong(), LoginRefusal::wrong_credentials);
    // The code step follows, and the failures before it still count as they were.
    for (int i = 0; i < 2; ++i) {
      auto out = password("boss");
      EXPECT_TRUE(std::get_if<auth::CodeRequired>(&out)) << static_cast<int>(refusal(out));
    }
    EXPECT_EQ(failures("remote:user:boss"), limit - 1);
    EXPECT_EQ(failures("remote:ip:203.0.113.5"), limit - 1);
    mailer_->refuse = true;
    EXPECT_EQ(refusal(password("boss")), LoginRefusal::mail_failed);
    mailer_->refuse = false;
    EXPECT_EQ(failures("remote:user:boss"), limit - 1) << "a mail that did not go out counts nothing either";
    EXPECT_EQ(wrong(), LoginRefusal::wrong_credentials) << "the failure that reaches the limit is still answered";
    EXPECT_EQ(refusal(password("boss")), LoginRefusal::blocked);
  }
}

}  // namespace
