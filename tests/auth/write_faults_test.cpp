// Sign-in, password change and session end under every write fault in turn, through their routes
// as the console calls them: after a restart the account is as before or as after, never between,
// success was answered only where it held, and every refusal is in words.
#include <gtest/gtest.h>

#include <optional>

#include "api/account_routes.h"
#include "api/signin_routes.h"
#include "auth/login.h"
#include "auth/password.h"
#include "auth/person_login.h"
#include "auth/sessions.h"
#include "fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/route_answers.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RouteAnswer;
using testing_support::SweepSteps;

// The session cookie ("name=value") a route's answer sets, empty when none.
std::string set_cookie(const testing_support::ApiReply& reply) {
  // Keeps what lies between the header name and the first semicolon: "Set-Cookie: n=v; Path=/"
  // gives "n=v", ready to be sent back as a request cookie.
  const std::string line = "Set-Cookie: ";
  const auto at = reply.extra_headers.find(line);
  if (at == std::string::npos) return "";
  const std::string rest = reply.extra_headers.substr(at + line.size());
  return rest.substr(0, rest.find(';'));
}

constexpr const char* kNewPassword = "a different password!";

class AuthWriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed time keeps the prepared sessions from expiring during a sweep, so a session that is
    // gone was ended by the operation under test.
    platform::set_wall_clock_for_tests([] { return platform::WallTime(std::chrono::seconds(1'900'000'000)); });
  }
  // The override outlives the fixture object unless it is cleared, and later tests would run at
  // the fixed time.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // A clerk with two open sessions on a fresh database.
  void prepare() {
    // The connection is closed before emplace destroys the old temporary database beneath it.
    db_.reset();
    tmp_.emplace();
    db_ = open();
    ASSERT_TRUE(db_->run("INSERT INTO auth_accounts(username,password_hash,role,enabled,created_at) "
                         "VALUES('clerk',?1,'viewer',1,'2030-01-01T00:00:00Z')",
                         auth_test::shared_hash()));
    me_ = auth::AccountSession{};
    me_.id = db_->last_insert_rowid();
    me_.username = "clerk";
    me_.role = "viewer";
    // The second pass overwrites the cookie, so the first session becomes the one the clerk's
    // browser does not hold. The password change must end that one, and logout must spare it.
    for (int i = 0; i < 2; ++i) {
      auto s = auth::create_local_session(*db_, me_.id, me_.username, me_.role);
      ASSERT_TRUE(s);
      cookie_ = s->cookie.substr(0, s->cookie.find(';'));
    }
  }
  std::optional<db::Db> open() {
    auto opened = schema::open_db(tmp_->path());
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }
  void close_all() { db_.reset(); }
  // Reopens as the service starts; the file must be whole.
  db::Db reopened(const std::string& where) {
    // Checked before the file is opened for use, so damage is reported as damage.
    EXPECT_EQ(testing_support::integrity_of(tmp_->path()), "ok") << where;
    auto d = open();
    if (!d) ADD_FAILURE() << where;
    // The failure is already recorded; the empty Db only avoids reading an optional that holds
    // nothing.
    return d ? std::move(*d) : db::Db{};
  }
  std::int64_t count(db::Db& d, const std::string& sql) {
    auto r = d.query_int(sql);
    // A failed query and an absent value both give -1, which no row count can equal, so neither
    // passes for an empty table.
    return r ? r->value_or(-1) : -1;
  }
  std::string stored_hash(db::Db& d) {
    auto r = d.query_text("SELECT password_hash FROM auth_accounts WHERE username='clerk'");
    return r && *r ? **r : "";
  }
  // The clerk's browser, with the second session's cookie.
  testing_support::ApiCaller as_clerk() const {
    testing_support::ApiCaller c(tmp_->path());
    c.account = me_.id;
    c.username = me_.username;
    c.role = me_.role;
    c.permissions = {};
    c.headers = {{"cookie", cookie_}};
    return c;
  }
  // A refusal a person reads in words.
  static void expect_in_words(bool ok, const RouteAnswer& answer, const std::string& where) {
    // Only refusals are judged; a successful answer has nothing to explain.
    if (!ok) {
      EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
    }
  }
  // Supplies the parts the tests share. Each test adds operate, which returns whether the route
  // reported success, and check, which gets that verdict and compares it with the reopened
  // database.
  SweepSteps steps(std::string name) {
    SweepSteps s;
    s.name = std::move(name);
    s.prepare = [this] { prepare(); };
    s.close_all = [this] { close_all(); };
    return s;
  }

  std::optional<testing_support::TempDb> tmp_;
  std::optional<db::Db> db_;
  auth::AccountSession me_;
  std::string cookie_;  // the second session's
};

TEST_F(AuthWriteFaults, SignInIsKeptOnlyWhereItWasAnswered) {
  // operate writes these two and check reads them, both by reference, so they must live until the
  // sweep returns.
  std::string token_cookie;
  RouteAnswer answer;
  auto s = steps("sign-in");
  s.operate = [&] {
    // The fixture's handle is closed first, so it takes no part in the writes; the caller is given
    // just the path.
    db_.reset();
    testing_support::ApiCaller browser(tmp_->path());
    const auto reply = browser.post(api::local_login, "/api/auth/login",
                                    "username=clerk&password=" + testing_support::form_encode(auth_test::kPassword));
    answer = testing_support::read_route_answer(reply);
    token_cookie = set_cookie(reply);
    return answer.done;
  };
  s.check = [&](bool ok, const std::string& where) {
    expect_in_words(ok, answer, where);
    db::Db d = reopened(where);
    const std::int64_t sessions = count(d, "SELECT COUNT(*) FROM auth_sessions");
    // Two sessions come from prepare and at most one from the sign-in. After a refusal both counts
    // are allowed, since a write may have held although its answer was a failure.
    EXPECT_TRUE(sessions == 2 || sessions == 3) << where << ": " << sessions << " sessions";
    // A refused sign-in may have set no cookie, so what follows applies to success alone.
    if (!ok) return;
    EXPECT_EQ(sessions, 3) << where;
    // A third row is not enough: the very cookie the browser received has to open a session after
    // the restart.
    auto found = auth::load_account_session(d, token_cookie, false, auth::ModuleSwitches{});
    ASSERT_TRUE(found) << where;
    EXPECT_TRUE(found->has_value()) << where << ": the answered session is gone after the restart";
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(AuthWriteFaults, PasswordChangeIsWholeOrAbsent) {
  auto s = steps("password change");
  RouteAnswer answer;
  s.operate = [&] {
    db_.reset();
    answer = testing_support::read_route_answer(
        as_clerk().post(api::change_password, "/api/auth/password/change",
                        "current_password=" + testing_support::form_encode(auth_test::kPassword) +
                            "&new_password=" + testing_support::form_encode(kNewPassword)));
    return answer.done;
  };
  s.check = [&](bool ok, const std::string& where) {
    expect_in_words(ok, answer, where);
    db::Db d = reopened(where);
    // The stored hash decides which state to expect, not the answer. Sessions and audit rows must
    // then match it: one session and one audit row if changed, two and none if not.
    const bool changed = auth::verify_password(kNewPassword, stored_hash(d));
    const std::int64_t sessions = count(d, "SELECT COUNT(*) FROM auth_sessions");
    const std::int64_t audits = count(d, "SELECT COUNT(*) FROM auth_audit WHERE action='password_change'");
    if (changed) {
      EXPECT_EQ(sessions, 1) << where << ": the other sessions outlived the change";
      EXPECT_EQ(audits, 1) << where;
    } else {
      // Not being the new password is too little; the old one must still work, or the clerk would
      // be locked out.
      EXPECT_TRUE(auth::verify_password(auth_test::kPassword, stored_hash(d))) << where;
      EXPECT_EQ(sessions, 2) << where << ": sessions ended without the change";
      EXPECT_EQ(audits, 0) << where;
    }
    // Holds in one direction only: success demands the change, while a refusal may go with either
    // whole state.
    if (ok) {
      EXPECT_TRUE(changed) << where << ": success answered, the old password still stands";
    }
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(AuthWriteFaults, SessionEndIsKeptOnlyWhereItWasAnswered) {
  auto s = steps("session end");
  RouteAnswer answer;
  s.operate = [&] {
    db_.reset();
    // The request carries the second session's cookie, which is the one that has to end.
    answer = testing_support::read_route_answer(as_clerk().post(api::logout, "/api/auth/logout", ""));
    return answer.done;
  };
  s.check = [&](bool ok, const std::string& where) {
    expect_in_words(ok, answer, where);
    db::Db d = reopened(where);
    auto found = auth::load_account_session(d, cookie_, false, auth::ModuleSwitches{});
    ASSERT_TRUE(found) << where;
    // Whether the session ended is judged by trying its cookie, as a later request would, and the
    // row counts are then measured against that.
    const bool ended = !found->has_value();
    const std::int64_t audits = count(d, "SELECT COUNT(*) FROM auth_audit WHERE action='logout'");
    EXPECT_EQ(audits, ended ? 1 : 0) << where << ": the session and its audit row parted";
    // One row must remain after a logout: the first session, which was not presented.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM auth_sessions"), ended ? 1 : 2) << where;
    // A refusal is accepted with the session open or ended, as long as the checks above found it
    // consistent.
    if (ok) {
      EXPECT_TRUE(ended) << where << ": success answered, the session still opens";
    }
  };
  testing_support::sweep_write_faults(s);
}

}  // namespace
