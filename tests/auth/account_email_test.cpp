/*
 * Checks how an address is validated, normalised and chosen, then how an account's address is
 * required and stored. The rule tests call plain functions; the AccountEmail tests run against the
 * fixture's database, where the permissions of an account's groups decide whether it needs an
 * address. Saving goes through the signed-in session, and the stored address and its audit row
 * stand or fall together.
 */
#include "auth/account_email.h"

#include "auth/email.h"
#include "fixture.h"

namespace {

TEST(EmailRule, AddressesAreCheckedByteForByte) {
  // 250 letters and the four characters of "@b.c" make 254, the longest address accepted; one more
  // letter is refused.
  const std::string long_local(254 - 4, 'a');
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"a@b.c", true},
      {"a@bc", false},
      {"@b.c", false},
      {"a@b..c", false},
      {"a@.b.c", false},
      {"a@b.c.", false},
      {"a@b@c.d", false},
      {"a b@c.d", false},
      {"a@b.c ", false},
      {"名@b.c", false},
      {"a\t@b.c", false},
      {long_local + "@b.c", true},
      {long_local + "a@b.c", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::is_valid_email(c.text), c.valid) << c.text;
}

// Blank input normalises to an empty string, not an error, so the caller decides whether an
// address is required. Validation itself does not trim, which is why picking an address normalises
// each candidate first.
TEST(EmailRule, NormalFormAndPickedAddress) {
  EXPECT_EQ(auth::normalize_email("  Boss@Example.COM ").value(), "boss@example.com");
  EXPECT_EQ(auth::normalize_email("   ").value(), "");
  EXPECT_EQ(auth::normalize_email("boss").error().text, "Email 格式不正確");
  EXPECT_EQ(auth::pick_valid_email("nope", " Boss@Example.com"), "boss@example.com");
  EXPECT_EQ(auth::pick_valid_email("a@b.c", "d@e.f"), "a@b.c");
  EXPECT_EQ(auth::pick_valid_email("nope", "boss"), std::nullopt);
  EXPECT_EQ(auth::pick_valid_email("a@b@c.d", "x"), std::nullopt);
}

class AccountEmail : public auth_test::AuthDb {};

TEST_F(AccountEmail, MissingOnlyForManagementAccountsWithoutAnyAddress) {
  const auto clerk = add_account("clerk");
  join(clerk, add_group("Pay", {"attendance", "members", "payroll"}));
  EXPECT_FALSE(auth::account_email_missing(db_, clerk).value());
  const auto admin = add_account("admin");
  join(admin, add_group("Doors", {"access"}));
  // The access group makes an address necessary and this login name is not one. An address as
  // login name is enough, as the next account shows, and an id without an account reports nothing
  // missing.
  EXPECT_TRUE(auth::account_email_missing(db_, admin).value());
  const auto named = add_account("ops@example.com");
  join(named, add_group("Doors2", {"devices"}));
  EXPECT_FALSE(auth::account_email_missing(db_, named).value());
  EXPECT_FALSE(auth::account_email_missing(db_, -3).value());
  const auto g = count("SELECT id FROM auth_groups WHERE name='Doors'");
  EXPECT_TRUE(auth::group_grants_management(db_, g).value());
  EXPECT_FALSE(auth::group_grants_management(db_, count("SELECT id FROM auth_groups WHERE name='Pay'")).value());
}

TEST_F(AccountEmail, OwnAddressIsStoredWithItsAuditRow) {
  auth::AccountSession me;
  me.id = add_account("clerk");
  me.username = "clerk";
  auth::AccountSession support;
  support.id = -2;
  // The session is judged before the address: for an ordinary account a blank one gives the
  // message asking for an Email instead.
  EXPECT_EQ(auth::save_account_email(db_, support, "").error().text, "遠端協助不能修改帳號 Email");
  EXPECT_EQ(auth::save_account_email(db_, support, "").error().kind, base::RefusalKind::forbidden);
  EXPECT_EQ(auth::save_account_email(db_, me, "bad").error().kind, base::RefusalKind::invalid_input);
  EXPECT_EQ(auth::save_account_email(db_, me, "  ").error().text, "請填 Email");
  EXPECT_EQ(auth::save_account_email(db_, me, "bad").error().text, "Email 格式不正確");
  EXPECT_EQ(auth::save_account_email(db_, me, " Clerk@Example.com").value(), "clerk@example.com");
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", me.id), "clerk@example.com");
  EXPECT_EQ(text("SELECT target||'/'||outcome FROM auth_audit WHERE action='account_email' AND actor_id=?1", me.id),
            "clerk;self/ok");

  // A failed audit row leaves the address as it was.
  run("CREATE TRIGGER refuse_audit BEFORE INSERT ON auth_audit BEGIN SELECT RAISE(ABORT,'audit refused'); END");
  // The address is valid, so the refusal can come just from the trigger.
  EXPECT_FALSE(auth::save_account_email(db_, me, "new@example.com"));
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", me.id), "clerk@example.com");
}

}  // namespace
