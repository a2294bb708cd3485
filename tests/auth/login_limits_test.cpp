/*
 * Checks the two failure limiters against a clock moved by hand, then the HTTP answer written for
 * each login outcome. The local limiter counts within a window fixed at the first failure; the
 * remote one restarts only after a long enough gap between failures and sets a block with an end
 * time. Both keep one row per principal in auth_limits, so each failure is recorded for the user
 * and for the address.
 */
#include "api/remote_signin_routes.h"
#include "auth/login.h"
#include "fixture.h"

namespace {

using auth::LimitPrincipals;
using auth::LoginRefusal;

class Limits : public auth_test::AuthDb {
 protected:
  bool local_blocked(const LimitPrincipals& p) { return auth::local_principals_blocked(db_, p).value(); }
  // Gives -1 when the principal has no row, because the fixture's count() does.
  std::int64_t failures(const std::string& principal) {
    return count("SELECT failures FROM auth_limits WHERE principal=?1", principal);
  }
};

TEST_F(Limits, LocalWindowIsFixedFromTheFirstFailure) {
  // The name is trimmed and lowered before it becomes a key, so spelling variants share one
  // counter.
  const auto p = auth::local_limit_principals("  Clerk ", "10.0.0.9");
  EXPECT_EQ(p[0], "user:clerk");
  EXPECT_EQ(p[1], "ip:10.0.0.9");
  // Failures fall at 0, 60, 120 and 180 s, and the clock stands at 240 s after the loop.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(auth::record_local_failure(db_, p));
    advance(60);
  }
  EXPECT_FALSE(local_blocked(p));
  advance(301 - 240);  // 301 s after the first failure
  // Only 121 s after the previous failure but 301 s after the first, so it opens a new window with
  // a count of 1 instead of becoming the fifth.
  ASSERT_TRUE(auth::record_local_failure(db_, p));
  EXPECT_EQ(failures("user:clerk"), 1) << "the window restarts";
  EXPECT_FALSE(local_blocked(p));
}

TEST_F(Limits, RemoteLimiterSlidesAndClampsItsPolicy) {
  const auto p = auth::remote_limit_principals("clerk", "1.2.3.4");
  // The prefix keeps remote counters apart from local ones for the same user in the shared table.
  EXPECT_EQ(p[0], "remote:user:clerk");
  // Failures at 0, 14, 28 and 42 minutes. Each gap is shorter than 15 minutes, so the count
  // reaches 4 although the whole span is far longer.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(auth::record_login_failure(db_, p, 5, 15));
    advance(14 * 60);
  }
  EXPECT_FALSE(auth::any_principal_blocked(db_, p, 15));
  // The fifth failure sets the block but still returns nothing; the block shows only when
  // any_principal_blocked is asked.
  ASSERT_FALSE(auth::record_login_failure(db_, p, 5, 15));
  auto blocked = auth::any_principal_blocked(db_, p, 15);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->code, LoginRefusal::blocked);
  EXPECT_EQ(blocked->minutes, 15u);
  // The end is exclusive: at exactly 15 minutes the principal is free again.
  advance(15 * 60);
  EXPECT_FALSE(auth::any_principal_blocked(db_, p, 15));
  ASSERT_FALSE(auth::record_login_failure(db_, p, 5, 15));
  EXPECT_EQ(failures("remote:ip:1.2.3.4"), 1) << "the first failure after a block counts from one";

  // A gap of the whole lock length restarts the count.
  const auto q = auth::remote_limit_principals("other", "5.6.7.8");
  ASSERT_FALSE(auth::record_login_failure(db_, q, 5, 15));
  advance(15 * 60);
  ASSERT_FALSE(auth::record_login_failure(db_, q, 5, 15));
  EXPECT_EQ(failures("remote:user:other"), 1);

  // Minutes 0 lock for 60 s and report one minute; a limit of 1 blocks at once.
  const auto r = auth::remote_limit_principals("third", "9.9.9.9");
  // Zero minutes are raised to one, so the block ends 60 s after this single failure.
  ASSERT_FALSE(auth::record_login_failure(db_, r, 1, 0));
  EXPECT_EQ(auth::any_principal_blocked(db_, r, 0)->minutes, 1u);
  advance(60);
  EXPECT_FALSE(auth::any_principal_blocked(db_, r, 0));
  EXPECT_EQ(count("SELECT blocked_until-window_start FROM auth_limits WHERE principal='remote:user:third'"), 60);

  const auto s = auth::remote_limit_principals("fourth", "8.8.8.8");
  // The limit 0 is raised to 1, so one failure blocks, and 5000 minutes are cut to 1440, which is
  // 86400 s in the row.
  ASSERT_FALSE(auth::record_login_failure(db_, s, 0, 5000));
  EXPECT_EQ(auth::any_principal_blocked(db_, s, 5000)->minutes, 1440u) << "limit 0 counts as 1; minutes capped";
  EXPECT_EQ(count("SELECT blocked_until-window_start FROM auth_limits WHERE principal='remote:ip:8.8.8.8'"), 1440 * 60);
}

TEST(LoginOutcome, EachOutcomeHasItsStatusBodyAndCookies) {
  struct Case {
    auth::LoginOutcome outcome;
    // Searched for as one piece of the head, so in the first row it also pins the order of the
    // cookies: session, cleared challenge, then device.
    std::string head_part;
    // Compared in full. Refusals that carry their own text send it as msg, the others use a fixed
    // sentence; restart_login is true only for blocked and challenge_gone.
    std::string body;
  } cases[] = {
      {auth::SignedIn{{{}, "orvi=1"}, "dev=2"},
       "Set-Cookie: orvi=1; Secure\r\nSet-Cookie: __Host-orvi_access_challenge=; "
       "Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0\r\nSet-Cookie: dev=2\r\n",
       "{\"ok\":true}"},
      {auth::CodeRequired{"ch=3", 30}, "HTTP/1.1 200 OK\r\n",
       "{\"code_required\":true,\"ok\":false,\"remember_days\":30}"},
      {auth::Refused{LoginRefusal::wrong_credentials}, "HTTP/1.1 401 Unauthorized\r\n",
       "{\"msg\":\"帳號或密碼錯誤\",\"ok\":false,\"restart_login\":false}"},
      {auth::Refused{LoginRefusal::blocked, 1}, "HTTP/1.1 429 Too Many Requests\r\n",
       "{\"msg\":\"外網登入嘗試次數過多，請於 1 分鐘後再試\",\"ok\":false,\"restart_login\":true}"},
      {auth::Refused{LoginRefusal::challenge_gone}, "Max-Age=0\r\n",
       "{\"msg\":\"驗證碼已失效，請重新登入\",\"ok\":false,\"restart_login\":true}"},
      {auth::Refused{LoginRefusal::no_email}, "HTTP/1.1 403 Forbidden\r\n",
       "{\"msg\":\"此帳號沒有 Email。請先從內網登入，依畫面補上 Email。\",\"ok\":false,\"restart_login\":false}"},
      {auth::Refused{LoginRefusal::mail_failed, 0, "寄不出"}, "HTTP/1.1 503 Service Unavailable\r\n",
       "{\"msg\":\"寄不出\",\"ok\":false,\"restart_login\":false}"},
      {auth::Refused{LoginRefusal::bad_request, 0, "壞"}, "HTTP/1.1 400 Bad Request\r\n",
       "{\"msg\":\"壞\",\"ok\":false,\"restart_login\":false}"},
      {auth::Refused{LoginRefusal::unavailable}, "HTTP/1.1 503 Service Unavailable\r\n",
       "{\"msg\":\"暫時無法完成外網登入，請稍後再試\",\"ok\":false,\"restart_login\":false}"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> writes;
    auto st = api::write_login_outcome(
        [&](std::string_view bytes) -> base::IoStatus {
          // Copied, because the view need not outlive the call.
          writes.emplace_back(bytes);
          return {};
        },
        c.outcome);
    ASSERT_TRUE(st);
    // The head and the body arrive as one write each, in that order; the checks below index them
    // on that basis.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find(c.head_part), std::string::npos) << writes[0];
    EXPECT_NE(writes[0].find("application/json"), std::string::npos);
    EXPECT_EQ(writes[1], c.body);
  }
}

}  // namespace
