/*
 * Takes support passes from claims to session. Helpers build a claim set, sign it as a central
 * token and hand it to support_sign_in, whose redeeming step is a callback the fixture records and
 * can make refuse. Claim parsing and claim rules are also tried alone, without a signature. The
 * remaining tests watch what a sign-in leaves in the session, used-pass, audit and settings
 * tables, including when settings change or two threads present one pass.
 */
#include "auth/support.h"

#include <thread>

#include "auth/sessions.h"
#include "base/json.h"
#include "cloud/central_signing.h"
#include "fixture.h"
#include "support/fake_cloud.h"

namespace {

namespace json = base::json;
using auth::kSupportPassInvalidText;

constexpr const char* kHost = "site.example.net";
constexpr const char* kJti = "0123456789abcdef0123456789ABCDEF";

// The baseline has to be acceptable as it stands, so that a test can alter one member and know the
// cause of a refusal. Two different passes in one test need different jti values, or the second
// counts as already used.
json::Members claims_of(std::int64_t now, const std::string& jti = kJti) {
  return {{"v", 1},
          {"site_id", "site-1"},
          {"host", kHost},
          {"operator", "staff@vendor.example"},
          {"issued_at", now},
          {"expires_at", now + 600},
          {"session_seconds", 3600},
          {"jti", jti}};
}

// The domain line is part of what gets signed: a token made for another domain is refused, as a
// case further down shows.
std::string pass_of(const json::Members& members) {
  json::Value v;
  v.kind = json::Value::Kind::Object;
  v.members = members;
  v.in_order = true;
  return testing_support::central_token(cloud::kSupportDomainLine, json::dump(v));
}

// The recorded jti list tells whether a sign-in got as far as redeeming its pass.
class Support : public auth_test::AuthDb {
 protected:
  base::Outcome<auth::SupportLogin> sign_in(const std::string& ticket, db::Db* on = nullptr) {
    return auth::support_sign_in(on ? *on : db_, {ticket, kHost, true, "site-1"}, cloud::open_support_pass,
                                 [this](std::string_view jti) {
      // Recorded before the refusal is considered, so the list shows attempts and not just
      // successes.
      consumed.emplace_back(jti);
      if (!consume_refusal.empty())
        return base::Outcome<void>(base::refuse(base::RefusalKind::forbidden, consume_refusal));
      return base::Outcome<void>{};
    });
  }
  // Counts only denials without an actor and with this fixed target, so a refusal audited in other
  // words would not show up here.
  std::int64_t denied() {
    return count("SELECT COUNT(*) FROM auth_audit WHERE action='support_login' AND outcome='denied' AND "
                 "actor_id IS NULL AND target='invalid support ticket'");
  }
  std::vector<std::string> consumed;
  // While empty, the redeeming step succeeds; otherwise it refuses with this text.
  std::string consume_refusal;
};

TEST_F(Support, ClaimRulesAtTheirBounds) {
  // The rules take the time as an argument, so a fixed number serves and the test clock plays no
  // part.
  const std::int64_t now = 1'900'000'000;
  struct Case {
    const char* what;
    const char* member;
    json::Value value;
    bool accepted;
  };
  // Limits come in pairs, the last accepted value beside the first refused one. The operator limit
  // counts the whole address: "@vendor.exa" is 11 bytes, so 109 letters make 120 and pass, 110
  // make 121 and fail. A pass whose expiry equals the present second is already expired.
  const std::vector<Case> cases = {
      {"issued 30 s ahead", "issued_at", now + 30, true},
      {"issued 31 s ahead", "issued_at", now + 31, false},
      {"1800 s pass", "expires_at", now + 1800, true},
      {"1801 s pass", "expires_at", now + 1801, false},
      {"expired", "expires_at", now, false},
      {"session 60 s", "session_seconds", 60, true},
      {"session 59 s", "session_seconds", 59, false},
      {"session 86400 s", "session_seconds", 86400, true},
      {"session 86401 s", "session_seconds", 86401, false},
      {"31-digit jti", "jti", std::string(kJti).substr(1), false},
      {"jti not hex", "jti", std::string(31, 'a') + "g", false},
      {"operator without @", "operator", "staff.vendor.example", false},
      {"operator with a space", "operator", "staff @vendor.example", false},
      {"operator of 121 bytes", "operator", std::string(110, 'a') + "@vendor.exa", false},
      {"operator of 120 bytes", "operator", std::string(109, 'a') + "@vendor.exa", true},
      {"another site", "site_id", "site-2", false},
      {"another host", "host", "SITE.example.net", false},
      {"version 2", "v", 2, false},
  };
  for (const auto& c : cases) {
    json::Members m = claims_of(now);
    // Replaces the member by name. A misspelt name would leave the baseline as it is, and a case
    // expected to be accepted would then pass without testing its bound.
    for (auto& [name, value] : m)
      if (name == c.member) value = c.value;
    json::Value v;
    v.kind = json::Value::Kind::Object;
    v.members = m;
    v.in_order = true;
    auto parsed = auth::parse_support_claims(json::dump(v));
    // Parsing must succeed for refused cases too: it judges presence and type, the rules below
    // judge values. Version 2, for example, parses and is then turned down.
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(auth::support_claims_acceptable(*parsed, "site-1", kHost, now), c.accepted) << c.what;
  }
}

TEST_F(Support, PayloadIsAnObjectOrAnArrayInFieldOrder) {
  // The array has eight entries in the order of claims_of, so 5 and 6 are the issue and expiry
  // times and 60 the session length.
  const std::string array = R"([1,"site-1","site.example.net","a@b",5,6,60,"0123456789abcdef0123456789abcdef"])";
  auto a = auth::parse_support_claims(array);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->operator_name, "a@b");
  EXPECT_EQ(a->session_seconds, 60u);
  // An unknown member is ignored, and a jti of "x" is no parse error, since its form is checked
  // later.
  EXPECT_TRUE(auth::parse_support_claims(R"({"v":1,"site_id":"s","host":"h","operator":"a@b","issued_at":1,)"
                                         R"("expires_at":2,"session_seconds":60,"jti":"x","extra":true})"));
  // Lacking members, an array one entry short and a version given as text are refused at parsing,
  // before a rule looks at them.
  for (const char* bad : {R"({"v":1})", R"([1,"s","h","a@b",1,2,60])", R"({"v":"1","site_id":"s","host":"h",)"
                                                                        R"("operator":"a@b","issued_at":1,)"
                                                                        R"("expires_at":2,"session_seconds":60,"jti":"x"})",
                          "not json"})
    EXPECT_FALSE(auth::parse_support_claims(bad)) << bad;
}

TEST_F(Support, PassOpensOneSessionOnce) {
  const std::string ticket = pass_of(claims_of(now()));
  auto login = sign_in(ticket);
  ASSERT_TRUE(login) << login.error().text;
  EXPECT_LT(login->principal.id, 0);
  EXPECT_EQ(login->principal.username, "廠商遠端協助：staff@vendor.example");
  EXPECT_EQ(login->session_seconds, 3600u);
  EXPECT_EQ(consumed, std::vector<std::string>{kJti});
  // The session length counts from sign-in, not from the pass, which itself lasts just 600
  // seconds.
  EXPECT_EQ(count("SELECT expires_at FROM auth_support_sessions"), now() + 3600);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='support_login' AND outcome='ok' AND actor_id=?1 "
                  "AND target=?2",
                  login->principal.id, std::string(kHost)),
            1);
  // The session is found by its cookie.
  auto found = auth::load_account_session(db_, std::string(auth::kRemoteCookie) + "=" + login->token, true, {});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->kind, auth::SessionKind::support);

  // The pass is still within its time and correctly signed, so only its earlier use can refuse it.
  // The answer is the same text a bad signature gets, and the denial is audited.
  auto again = sign_in(ticket);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kSupportPassInvalidText);
  EXPECT_EQ(denied(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions"), 1);
}

TEST_F(Support, RefusedPassesLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string ticket;
    std::string text;
  };
  std::string forged = pass_of(claims_of(now()));
  // Swaps the last character for one that surely differs. A fixed replacement could equal the
  // original and leave the signature valid.
  forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {"bad signature", forged, std::string(kSupportPassInvalidText)},
      {"too long", std::string(4097, 'a'), std::string(kSupportPassInvalidText)},
      {"another domain", testing_support::central_token("Orvi-Access-update-v1\n", "{}"),
       std::string(kSupportPassInvalidText)},
  };
  for (const auto& c : cases) {
    auto r = sign_in(c.ticket);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
  }
  EXPECT_TRUE(consumed.empty()) << "nothing is spent at the centre for a pass that fails here";

  // A refusal from the redeeming step reaches the caller in its own words, and no used mark for
  // the pass stays in the database.
  consume_refusal = "通行證已兌換";
  auto r = sign_in(pass_of(claims_of(now())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "通行證已兌換");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_used"), 0);

  // The third field, true in sign_in, is false here: the site is not open, and a good pass doesn't
  // change that.
  auto closed = auth::support_sign_in(db_, {pass_of(claims_of(now())), kHost, false, "site-1"},
                                      cloud::open_support_pass, [](std::string_view) { return base::Outcome<void>{}; });
  EXPECT_EQ(closed.error().text, auth::kSiteNotOpenText);
  // Three bad tickets, one refused redemption and one closed site.
  EXPECT_EQ(denied(), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions"), 0);
}

TEST_F(Support, SwitchingOffEndsSessionsAndVoidsEarlierPasses) {
  const std::int64_t admin = add_account("admin");
  auto first = sign_in(pass_of(claims_of(now())));
  ASSERT_TRUE(first);
  // Made before the switch and never presented until then. Its own jti ensures that a later
  // refusal can't come from the first pass having been used.
  const std::string earlier = pass_of(claims_of(now(), std::string(32, 'b')));

  ASSERT_TRUE(auth::save_support_settings(db_, false, std::nullopt, false, admin));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions WHERE revoked=0"), 0);
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='support_setting'"),
            "disabled; sessions revoked; group=all; lan=0");
  EXPECT_EQ(sign_in(earlier).error().text, auth::kSupportOffText);

  ASSERT_TRUE(auth::save_support_settings(db_, true, std::nullopt, true, admin));
  // Support is on again, yet the pass stays void. The clock has not been advanced since it was
  // made, so an issue time equal to the switch still counts as before it; hence the one-second
  // step for the next pass.
  EXPECT_EQ(sign_in(earlier).error().text, kSupportPassInvalidText) << "issued before the switch";
  advance(1);
  EXPECT_TRUE(sign_in(pass_of(claims_of(now(), std::string(32, 'c')))));
}

TEST_F(Support, SupportGroupChoice) {
  const std::int64_t admin = add_account("admin");
  const std::int64_t helpdesk = add_group("helpdesk", {"devices"});
  const std::int64_t super = add_group("super", {"system"}, {}, "system");
  ASSERT_TRUE(auth::save_support_settings(db_, true, helpdesk, false, admin));
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='support_group'"), std::to_string(helpdesk));
  auto login = sign_in(pass_of(claims_of(now())));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->principal.permissions, std::vector<std::string>{"devices"});

  ASSERT_TRUE(auth::save_support_settings(db_, true, super, false, admin));
  // Choosing the system group is stored as an empty value, the same as no restriction, while an
  // ordinary group is stored by its id.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='support_group'"), "") << "all permissions";
  auto gone = auth::save_support_settings(db_, true, 9999, false, admin);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, auth::kGroupGoneText);
}

TEST_F(Support, OnePassTwiceAtOnceOpensOneSession) {
  const std::string ticket = pass_of(claims_of(now()));
  // Both threads may add to it at the same moment, so a plain int would be a data race.
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      // Each thread has its own connection, as separate requests might, so the database has to
      // settle who comes first. The redeeming callback below accepts both, which leaves the local
      // used-pass check alone to stop the second.
      auto db = schema::open_db(tmp_.path());
      ASSERT_TRUE(db);
      if (auth::support_sign_in(*db, {ticket, kHost, true, "site-1"}, cloud::open_support_pass,
                                [](std::string_view) { return base::Outcome<void>{}; }))
        ++opened;
    });
  // The threads use this function's locals by reference, so both must end before the counts are
  // read and the locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_support_sessions"), 1);
}

}  // namespace
