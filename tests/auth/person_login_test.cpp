/*
 * Covers what happens to a login after it exists or is tied to a person: changing one's own
 * password, an administrator's save and reset, and the reset by mailed code. The fixture calls the
 * functions with hand-made sessions whose permission lists decide what the caller may do, then
 * reads accounts, sessions, counters and audit rows back. The mail path runs through a mailer
 * registered for the whole process, which a fake replaces. A reset has two steps: start returns a
 * token and mails a code, and finish needs both, under a policy that limits attempts and lifetime.
 */
#include "auth/person_login.h"

#include "auth/login.h"
#include "auth/mailer.h"
#include "auth/password.h"
#include "auth/sessions.h"
#include "crypto/sha256.h"
#include "fixture.h"
#include "base/json.h"
#include "http/answers.h"

namespace {

using auth::ResetCode;
using auth_test::kPassword;

class FakeMailer : public auth::Mailer {
 public:
  bool can_send() const override { return true; }
  base::Outcome<void> send_reset_code(std::string_view address, std::string_view code) override {
    // Recorded before the failure switch is looked at, so a refused mail also appears in the list.
    sent.emplace_back(std::string(address), std::string(code));
    if (fail) return base::refuse(base::RefusalKind::unavailable, "信箱拒收");
    return {};
  }
  base::Outcome<void> send_login_code(std::string_view, std::string_view) override { return {}; }
  std::vector<std::pair<std::string, std::string>> sent;
  bool fail = false;
};

class PersonLogin : public auth_test::AuthDb {
 protected:
  // Root gets its right through group membership in the database, which the last-administrator
  // rule looks at, while admin_ and hr_ carry theirs only in the session object. The account of
  // hr_ joins no group, so root stays the only system administrator stored.
  void SetUp() override {
    AuthDb::SetUp();
    root_ = add_account("root");
    ASSERT_TRUE(auth::ensure_super_admin_membership(db_, root_));
    admin_.id = root_;
    admin_.username = "root";
    admin_.permissions = {"system"};
    hr_.id = add_account("hr");
    hr_.permissions = {"people"};
  }
  void TearDown() override {
    // The mailer is registered for the process, so it would otherwise still be in use in the next
    // test.
    auth::set_mailer(nullptr);
    AuthDb::TearDown();
  }
  // The token hash is random, so no cookie can open this session. It is there only to be counted
  // and to see whether an operation removes it.
  void open_session(std::int64_t account) {
    run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(randomblob(32),?1,'c',?2)", account,
        now() + 100);
  }
  std::int64_t sessions(std::int64_t account) {
    return count("SELECT COUNT(*) FROM auth_sessions WHERE account_id=?1", account);
  }
  // Folds success and refusal into one string, so a test compares a single text. Without a third
  // argument the system administrator is the caller.
  std::string save(std::uint32_t user_no, std::string_view login, const auth::AccountSession* who = nullptr) {
    auto r = auth::save_person_account(db_, who ? *who : admin_, user_no, login);
    return r ? r->message : "refused: " + r.error().text;
  }
  std::int64_t account_of(std::uint32_t user_no) {
    return count("SELECT account_id FROM auth_account_people WHERE user_no=?1", user_no);
  }

  std::int64_t root_ = 0;
  auth::AccountSession admin_, hr_;
};

TEST_F(PersonLogin, ChangingTheOwnPasswordReplacesEverySession) {
  auth::AccountSession me;
  me.id = add_account("clerk");
  me.username = "clerk";
  me.role = "viewer";
  run("UPDATE auth_accounts SET must_change_password=1 WHERE id=?1", me.id);
  open_session(me.id);
  open_session(me.id);
  const auto kind = auth::SessionKind::remote_verified;
  // Both passwords are bad here, and the answer names the new one, which shows the order of the
  // checks.
  EXPECT_EQ(auth::change_own_password(db_, me, "wrong current pw", "short", kind).error().text,
            "登入密碼至少 12 個字元，最多 128 bytes")
      << "the rule is checked before the current password";
  EXPECT_EQ(auth::change_own_password(db_, me, "wrong current pw", "a new password!", kind).error().text, "目前密碼不正確");
  // A wrong current password must leave the open sessions alone.
  EXPECT_EQ(sessions(me.id), 2);
  auto changed = auth::change_own_password(db_, me, kPassword, "a new password!", kind);
  ASSERT_TRUE(changed) << changed.error().text;
  // Both old sessions are gone, including the one the change would have been made from, and one
  // new session takes their place. The caller has to pass on the new cookie or the user is signed
  // out.
  EXPECT_EQ(sessions(me.id), 1);
  EXPECT_TRUE(changed->cookie.starts_with("__Host-orvi_access_remote=")) << "a remote session stays remote";
  // The cookie name with its "=" is 26 characters long, and the token is the 64 after it. The
  // database keeps only a hash of it, which also depends on the session kind, so the same kind
  // must be used for the lookup.
  const std::string token = changed->cookie.substr(26, 64);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_sessions WHERE token_hash=?1",
                  db::Value::blob(auth::session_token_hash(kind, token))),
            1);
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", me.id), 0);
  EXPECT_TRUE(
      auth::verify_password("a new password!", text("SELECT password_hash FROM auth_accounts WHERE id=?1", me.id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='password_change' AND target='clerk'"), 1);
}

TEST_F(PersonLogin, AccountOfAPersonIsCreatedRenamedDisabledAndReenabled) {
  add_person(5);
  auto made = auth::save_person_account(db_, hr_, 5, " Worker.One ");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->message, "已建立登入帳號 worker.one");
  ASSERT_TRUE(made->one_time_password);
  // The one-time password is returned in this answer, while the account keeps a hash, so it cannot
  // be read back later.
  EXPECT_EQ(made->one_time_password->size(), 14u);
  const auto id = account_of(5);
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", id), 1);
  // The link stores the identity that holds the number now. User numbers can pass to another
  // person, so the number alone would not say whose account this is.
  EXPECT_EQ(count("SELECT person_id FROM auth_account_people WHERE account_id=?1", id),
            count("SELECT id FROM person_identity WHERE user_no=5 AND retired_at IS NULL"));
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='person_login_create'"), "user_no=5;login=worker.one");

  // The person signs in with the one-time password and must change it first.
  auto login = auth::check_login_password(db_, "worker.one", *made->one_time_password, "10.1.1.1");
  // This sign-in opened a real session, the one that disabling the account must remove further
  // down.
  ASSERT_TRUE(login) << login.error().text;
  EXPECT_TRUE(login->principal.must_change_password);

  EXPECT_EQ(save(5, "worker.one"), "登入帳號沒有變更");
  // Names are compared after folding, so "ROOT" collides with the existing "root".
  EXPECT_EQ(save(5, "ROOT"), "refused: 這個登入帳號已被使用");
  // An empty login disables the account and does not delete it: the name stays, and saving it
  // again enables the same row.
  EXPECT_EQ(save(5, ""), "已停用登入帳號 worker.one");
  EXPECT_EQ(sessions(id), 0);
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", id), 0);
  EXPECT_EQ(save(5, "worker.one"), "已重新啟用 worker.one");
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", id), 1);
  open_session(id);
  // A rename ends the open sessions as well, so the person has to sign in again under the new
  // name.
  EXPECT_EQ(save(5, "Worker.Two"), "登入帳號已改為 worker.two；原本的登入已登出");
  EXPECT_EQ(sessions(id), 0);
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='person_login_update' ORDER BY id DESC LIMIT 1"),
            "user_no=5;login=worker.two;was=worker.one");

  // A person who has left gets no new account, and an existing one is not re-enabled.
  add_person(6, "inactive");
  EXPECT_EQ(save(6, "gone"), "refused: 已離職人員不能建立登入帳號");
  // The refusal above applies only when an account would be created. An empty login for a person
  // without one has nothing to disable and is no error.
  EXPECT_EQ(save(6, ""), "這位人員沒有登入帳號");
  run("UPDATE users SET employment_status='inactive' WHERE user_no=5");
  EXPECT_EQ(save(5, ""), "已停用登入帳號 worker.two");
  // The same input that re-enabled the account earlier now changes nothing, because the person has
  // left. The query below makes sure it stays disabled.
  EXPECT_EQ(save(5, "worker.two"), "登入帳號沒有變更");
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", id), 0);
  EXPECT_EQ(save(77, "x"), "refused: 找不到這位人員，請重新整理");
}

TEST_F(PersonLogin, PeopleAdministratorsMayNotTouchAccountsWithGroupRights) {
  add_person(5);
  ASSERT_EQ(save(5, "worker"), "已建立登入帳號 worker");
  const auto id = account_of(5);
  // Group membership turns an ordinary account into one with rights of its own. From here on the
  // people permission is not enough to disable it or reset its password.
  join(id, add_group("Doors", {"access"}));
  EXPECT_EQ(save(5, "", &hr_), "refused: 這個帳號有管理權限，只有系統管理者能修改");
  EXPECT_EQ(auth::reset_person_password(db_, hr_, 5).error().text, "這個帳號有管理權限，只有系統管理者能修改");
  auth::AccountSession nobody;
  EXPECT_EQ(save(5, "", &nobody), "refused: 需要人員權限");
  EXPECT_EQ(auth::person_login_status(db_, {}, 5).error().text, "需要人員權限");

  // Parsed and dumped again so that the comparison does not depend on how the answer was laid out.
  auto status = base::json::parse(http::document_text(auth::person_login_status(db_, hr_.permissions, 5).value())).value();
  EXPECT_EQ(
      base::json::dump(status),
      "{\"enabled\":true,\"manageable\":false,\"must_change_password\":true,\"ok\":true,\"username\":\"worker\"}");
  // The same account, seen with the system permission: "manageable" depends on who asks, not on
  // the account alone.
  EXPECT_NE(http::document_text(auth::person_login_status(db_, admin_.permissions, 5).value()).find("\"manageable\":true"),
            std::string::npos);
  add_person(6);
  // Without an account the name is null and the two account flags are left out. "manageable" is
  // true because a caller with the people permission may create one.
  EXPECT_EQ(http::document_text(auth::person_login_status(db_, hr_.permissions, 6).value()),
            "{\"manageable\":true,\"ok\":true,\"username\":null}");
  EXPECT_EQ(auth::person_login_status(db_, hr_.permissions, 66).error().text, "找不到這位人員，請重新整理");
}

TEST_F(PersonLogin, AdministratorResetIssuesAOneTimePasswordAndUnlocksTheLogin) {
  add_person(5);
  ASSERT_EQ(save(5, "worker"), "已建立登入帳號 worker");
  const auto id = account_of(5);
  // Cleared first, since a new account starts with the flag set and the check after the reset
  // would prove nothing.
  run("UPDATE auth_accounts SET must_change_password=0 WHERE id=?1", id);
  open_session(id);
  run("INSERT INTO auth_limits(principal,failures,window_start,blocked_until) VALUES('user:worker',5,?1,?2)", now(),
      now() + 600);
  auto password = auth::reset_person_password(db_, hr_, 5);
  ASSERT_TRUE(password) << password.error().text;
  EXPECT_EQ(password->size(), 14u);
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", id), 1);
  EXPECT_EQ(sessions(id), 0);
  // The block seeded above still had ten minutes to run. Were it left, the new one-time password
  // would be refused until then.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0);
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='person_login_reset'"), "user_no=5;login=worker");
  EXPECT_TRUE(auth::verify_password(*password, text("SELECT password_hash FROM auth_accounts WHERE id=?1", id)));

  ASSERT_EQ(save(5, ""), "已停用登入帳號 worker");
  // Resetting does not re-enable. A disabled account has to be enabled by a save first.
  EXPECT_EQ(auth::reset_person_password(db_, hr_, 5).error().text, "帳號已停用，請先重新啟用");
  add_person(6);
  EXPECT_EQ(auth::reset_person_password(db_, hr_, 6).error().text, "這位人員還沒有登入帳號");
}

TEST_F(PersonLogin, DisablingThePersonAccountOfTheLastAdministratorIsRefused) {
  add_person(5);
  // Ties root itself to a person, so that the ordinary way of disabling a person's login reaches
  // the only account with the system permission.
  run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,5,1)", root_);
  EXPECT_EQ(save(5, ""), "refused: 至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  // The refusal must leave nothing behind: the account is still enabled.
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", root_), 1);
}

TEST_F(PersonLogin, APositionAwaitingClearingGetsNoAccount) {
  add_person(9);
  // A device still has to clear this position, so the number may not be given a login yet.
  run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,9,'COM1@1','pending')");
  EXPECT_EQ(save(9, "nine"), "refused: 用戶位置仍有設備待清除，不能重用");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts WHERE username='nine'"), 0);
}

class PasswordReset : public PersonLogin {
 protected:
  // The mailer must be in place before any reset starts, and the base set-up comes first because
  // add_account needs the database.
  void SetUp() override {
    PersonLogin::SetUp();
    mailer_ = std::make_shared<FakeMailer>();
    auth::set_mailer(mailer_);
    worker_ = add_account("worker", true, "Worker@Example.com");
  }
  // Only for starts that should succeed. On failure it records the error and returns an empty
  // token, so the test goes on without reading a missing value.
  std::string start(const std::string& name = "worker", const auth::ResetPolicy& p = {}) {
    auto token = auth::start_password_reset(db_, name, "10.2.2.2", p);
    EXPECT_TRUE(token) << token.error().text;
    return token ? *token : "";
  }
  auth::ResetOutcome finish(const std::string& token, const std::string& code, const auth::ResetPolicy& p = {}) {
    return auth::finish_password_reset(db_, token, code, "a fresh password", "10.2.2.2", p);
  }
  // A code that surely differs from the last one mailed, even when that is "000000". Needs at
  // least one mail to have been sent, and belongs to the newest challenge, not to an older one.
  std::string wrong_code() const { return mailer_->sent.back().second == "000000" ? "111111" : "000000"; }

  std::shared_ptr<FakeMailer> mailer_;
  std::int64_t worker_ = 0;
};

TEST_F(PasswordReset, MailedCodeSetsTheNewPasswordOnce) {
  open_session(worker_);
  run("INSERT INTO auth_limits(principal,failures,window_start) VALUES('user:worker',2,?1)", now());
  const std::string token = start();
  ASSERT_EQ(token.size(), 64u);
  ASSERT_EQ(mailer_->sent.size(), 1u);
  EXPECT_EQ(mailer_->sent[0].first, "worker@example.com");
  const std::string code = mailer_->sent[0].second;
  // The challenge is found by the SHA-256 of the token, the token itself is not stored. With the
  // default policy it lives 600 seconds.
  EXPECT_EQ(count("SELECT expires_at-?1 FROM auth_reset_challenges WHERE token_hash=?2", now(),
                  db::Value::blob(crypto::sha256_bytes(token))),
            600);
  EXPECT_EQ(text("SELECT target||'/'||outcome FROM auth_audit WHERE action='password_reset' AND actor_id=?1", worker_),
            "worker (10.2.2.2)/code_sent");

  EXPECT_EQ(finish(token, wrong_code()).code, ResetCode::wrong_code);
  EXPECT_EQ(finish(token, code).code, ResetCode::done);
  EXPECT_TRUE(
      auth::verify_password("a fresh password", text("SELECT password_hash FROM auth_accounts WHERE id=?1", worker_)));
  // A finished reset signs out every session of the account, as whoever holds one may not know the
  // new password.
  EXPECT_EQ(sessions(worker_), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_reset_challenges"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0) << "reset and login counters of the name are cleared";
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='password_reset' AND outcome='ok'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='password_reset' AND outcome='code_denied'"), 1);
  EXPECT_EQ(finish(token, code).code, ResetCode::expired) << "a challenge works once";
}

TEST_F(PasswordReset, WrongCodesUseUpTheChallenge) {
  auth::ResetPolicy generous;
  generous.login_fail_limit = 100;  // let the challenge's own limit decide here
  const std::string token = start("worker", generous);
  const std::string code = mailer_->sent.back().second;
  for (const std::string& bad : {std::string("12345"), std::string("1234567"), std::string("12345a"), wrong_code()})
    EXPECT_EQ(finish(token, bad, generous).code, ResetCode::wrong_code) << bad;
  // The three malformed codes were counted like the wrong one: 3 + 1 = 4, so this one is the
  // fifth. The right code is of no use afterwards.
  EXPECT_EQ(finish(token, wrong_code(), generous).code, ResetCode::expired) << "the fifth wrong code ends it";
  EXPECT_EQ(finish(token, code, generous).code, ResetCode::expired);

  generous.code_attempts = 0;
  const std::string second = start("worker", generous);
  EXPECT_EQ(finish(second, wrong_code(), generous).code, ResetCode::expired) << "limit 0: the first wrong code ends it";

  const std::string third = start("worker", generous);
  // Disabled after the code was mailed: the account is checked again at the finish, so even the
  // right code opens nothing.
  run("UPDATE auth_accounts SET enabled=0 WHERE id=?1", worker_);
  EXPECT_EQ(finish(third, mailer_->sent.back().second, generous).code, ResetCode::expired);
  EXPECT_EQ(finish(third, "123", {}).code, ResetCode::expired);
  EXPECT_EQ(finish("", "123456", {}).code, ResetCode::expired);
  // The challenge is already dead, yet the answer is the password rule, so the new password is
  // checked before the token is looked up.
  EXPECT_EQ(auth::finish_password_reset(db_, third, "123456", "short", "x", {}).text,
            "登入密碼至少 12 個字元，最多 128 bytes");
}

TEST_F(PasswordReset, ResetPrincipalsBlockGuessingAcrossChallenges) {
  // Default policy: 5 counted requests within 15 minutes block the name and the address.
  const std::string first = start();
  // The start above counts as one request and these as three more, so the second start makes five.
  // The loop has to run before that start, because wrong_code() looks at the code mailed last.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(finish(first, wrong_code()).code, ResetCode::wrong_code);
  const std::string second = start();  // the fifth counted request
  // The right code for a fresh challenge is refused all the same: the block is looked at before
  // the code, and it outlasts the single challenge.
  const auto blocked = finish(second, mailer_->sent.back().second);
  EXPECT_EQ(blocked.code, ResetCode::blocked);
  EXPECT_EQ(blocked.minutes, 15u);
  auto again = auth::start_password_reset(db_, "worker", "10.9.9.9", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ResetCode::blocked) << "the name is blocked from every address";
  // The block of 900 seconds has ended and so has the challenge, which lived only 600. The answer
  // therefore changes from blocked to expired.
  advance(15 * 60);
  EXPECT_EQ(finish(second, mailer_->sent.back().second).code, ResetCode::expired) << "its lifetime ended meanwhile";
}

TEST_F(PasswordReset, StartTellsNothingAboutTheAccount) {
  const auto before = count("SELECT COUNT(*) FROM auth_audit");
  EXPECT_EQ(start("not a name!").size(), 64u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_limits"), 0) << "an invalid name writes nothing";
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), before);

  // A valid but unknown name gets a token of the same length as a real one. The difference shows
  // only in the audit row.
  EXPECT_EQ(start("ghost").size(), 64u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE actor_id IS NULL AND outcome='no_email' AND "
                  "target='ghost (10.2.2.2)'"),
            1);
  add_account("noaddress");
  EXPECT_EQ(start("noaddress").size(), 64u);
  // Neither the unknown name nor the account without an address leaves a challenge, so the tokens
  // they were given lead nowhere.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_reset_challenges"), 0);
  EXPECT_TRUE(mailer_->sent.empty());

  auth::ResetPolicy quick;
  quick.code_minutes = 0;
  const std::string t0 = start("worker", quick);
  // The lifetime is held between 1 and 30 minutes: 0 becomes 60 seconds here, and 45 becomes 1800
  // below.
  EXPECT_EQ(count("SELECT expires_at-?1 FROM auth_reset_challenges", now()), 60);
  quick.code_minutes = 45;
  start("worker", quick);
  EXPECT_EQ(count("SELECT expires_at-?1 FROM auth_reset_challenges", now()), 1800) << "the earlier challenge is gone";

  mailer_->fail = true;
  auto failed = auth::start_password_reset(db_, "worker", "10.2.2.2", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ResetCode::refused);
  EXPECT_EQ(failed.error().text, "信箱拒收");
  // The table is empty, so the challenge whose mail failed was removed, and the one left from the
  // start before it is gone too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_reset_challenges"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE outcome='mail_failed'"), 1);

  auth::set_mailer(nullptr);
  auto unregistered = auth::start_password_reset(db_, "worker", "10.2.2.2", {});
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().text, "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。");
}

TEST_F(PersonLogin, SelfApprovalSettingIsOnOnlyForOne) {
  // No row has been written yet, and a missing setting reads as off.
  EXPECT_FALSE(auth::read_single_admin_self_approve(db_));
  ASSERT_TRUE(auth::save_single_admin_self_approve(db_, true));
  EXPECT_TRUE(auth::read_single_admin_self_approve(db_));
  ASSERT_TRUE(auth::save_single_admin_self_approve(db_, false));
  // Switching off stores "0" and keeps the row.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='single_admin_self_approve'"), "0");
  run("UPDATE app_settings SET value='yes' WHERE key='single_admin_self_approve'");
  // A value the code did not write itself counts as off, so a damaged or hand-edited setting
  // cannot grant self-approval.
  EXPECT_FALSE(auth::read_single_admin_self_approve(db_));
}

}  // namespace
