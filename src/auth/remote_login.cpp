/*
 * Signs an account in over the remote address in one or two steps, with the state between them
 * held in the database and in cookies. The password step counts the attempt, checks the password
 * outside any transaction, reads the account again, and either opens a session or stores a
 * challenge and mails its code. The code step finds that challenge by the cookie's token, checks
 * that the account is unchanged and opens a verified session, optionally storing a device row that
 * lets later password steps skip the mail. Both steps share the same limit principals and finish
 * in complete_login_session.
 */
#include "auth/remote_login.h"

#include <optional>

#include "auth/accounts.h"
#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "auth/mailer.h"
#include "auth/route_permissions.h"
#include "auth/secrets.h"
#include "auth/sessions.h"
#include "crypto/sha256.h"
#include "db/settings.h"

namespace auth {
namespace {

constexpr std::string_view kAuditAction = "login_remote";
constexpr std::string_view kAccountQuery =
    "SELECT a.id,a.username,a.password_hash,a.role,a.enabled,a.must_change_password,a.email FROM auth_accounts a";
// Path=/ and Secure, with no Domain, are what browsers demand of a cookie whose name starts with
// __Host-, as kDeviceCookie's does; without them they would drop it.
constexpr std::string_view kCookieTail = "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=";
constexpr std::int64_t kDaySeconds = 86400;

// read_account fills this by position, so a field added or moved here must move in its initializer
// too.
struct AccountRow {
  std::int64_t id = 0;
  std::string username, password_hash, role, email;
  bool enabled = false;
  bool must_change_password = false;
};

Refused unavailable() { return Refused{LoginRefusal::unavailable}; }

// `where` is joined into the SQL as it stands and must hold the one placeholder ?1; the value
// itself is bound from `key`. A missing account is an empty optional, not an error, so callers
// test both levels.
db::Result<std::optional<AccountRow>> read_account(db::Db& db, std::string_view where, const db::Value& key) {
  auto st = db.prepare(std::string(kAccountQuery) + std::string(where));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, key); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AccountRow>{};
  // Struct order, not column order: the e-mail is column 6 but the fifth field, ahead of the flags
  // in columns 4 and 5.
  return std::optional<AccountRow>{AccountRow{st->int64(0), st->text(1), st->text(2), st->text(3), st->text(6),
                                              st->int64(4) != 0, st->int64(5) != 0}};
}

std::string email_of(const AccountRow& a) { return pick_valid_email(a.email, a.username).value_or(""); }

// Hashes the address email_of picks, not the raw column. The code step must reproduce exactly what
// the password step stored, so both go through here.
std::string state_of(const AccountRow& a, std::string_view host) {
  return account_state_hash(host, a.username, a.password_hash, email_of(a));
}

std::string target_of(std::string_view username, std::string_view client) {
  return std::string(username) + " (" + std::string(client) + ")";
}

std::string cookie(std::string_view name, std::string_view value, std::int64_t max_age) {
  return std::string(name) + "=" + std::string(value) + std::string(kCookieTail) + std::to_string(max_age);
}

long long now_seconds() { return static_cast<long long>(db::unix_now()); }

// Clears the principals, opens the session and audits it, then commits.
LoginOutcome complete_login_session(db::Db& db, db::Tx& tx, const AccountRow& a, SessionKind kind,
                                    const LimitPrincipals& principals, std::string_view client,
                                    std::optional<std::string> extra_cookie) {
  // A completed sign-in wipes both counts. An account with management rights gets here only with a
  // code or a remembered browser, so its right password alone does not clear earlier failures.
  if (!db.run("DELETE FROM auth_limits WHERE principal IN (?1,?2)", principals[0], principals[1])) return unavailable();
  auto login = create_session(db, a.id, a.username, a.role, kind);
  if (!login) return unavailable();
  if (!write_audit(db, a.id, kAuditAction, target_of(a.username, client), AuditWord::ok)) return unavailable();
  // The cleared counts, the session, the audit entry and what the caller wrote under `tx` are
  // committed together, before any cookie is returned.
  if (!tx.commit()) return unavailable();
  login->principal.must_change_password = a.must_change_password;
  return SignedIn{std::move(*login), std::move(extra_cookie)};
}

// The remembered browser of the cookie, valid for this account state and the period in force.
db::Result<bool> remembered_device(db::Db& db, const RemoteRequest& req, const AccountRow& a, std::string_view state,
                                   const RemoteLoginPolicy& policy) {
  const auto token = read_session_cookie(req.cookie_header, kDeviceCookie);
  if (!token) return false;
  const long long now = now_seconds();
  const long long period = static_cast<long long>(remember_days_in_force(policy)) * kDaySeconds;
  // Two time tests, because the policy can shrink after a row is stored. A row verified 10 days
  // ago under 30 days has 20 days left to expires_at, but once the policy says 7 days,
  // verified_at+?5 lies 3 days in the past and the row fails. With 0 days the sum is verified_at
  // itself, so a row verified up to now fails.
  auto hit = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM auth_remote_devices WHERE token_hash=?1 AND account_id=?2 AND account_state=?3 "
      "AND expires_at>?4 AND verified_at+?5>?4)",
      db::Value::blob(crypto::sha256_bytes(*token)), a.id, db::Value::blob(std::string(state)), now, period);
  if (!hit) return std::unexpected(hit.error());
  return hit->value_or(0) != 0;
}

}  // namespace

std::int64_t challenge_lifetime_seconds(const RemoteLoginPolicy& policy) {
  // 0 minutes still leaves a minute to type the code; 10 gives 600 s, and 45 is cut to 30, so 1800
  // s.
  if (policy.code_minutes == 0) return 60;
  return static_cast<std::int64_t>(policy.code_minutes > 30 ? 30 : policy.code_minutes) * 60;
}

std::uint32_t remember_days_in_force(const RemoteLoginPolicy& policy) {
  return policy.remember_days > 365 ? 365 : policy.remember_days;
}

std::string account_state_hash(std::string_view host, std::string_view username, std::string_view password_hash,
                               std::string_view email) {
  // The line breaks keep the fields apart: without them `ab` and `c` would hash like `a` and `bc`.
  // Changing the order or the separator makes stored challenges and remembered browsers stop
  // matching.
  std::string lines(host);
  lines += '\n';
  lines += username;
  lines += '\n';
  lines += password_hash;
  lines += '\n';
  lines += email;
  return crypto::sha256_bytes(lines);
}

LoginOutcome remote_password_login(db::Db& db, const RemoteRequest& req, const RemoteLoginPolicy& policy,
                                   std::string_view username, std::string_view password) {
  auto name = validate_login_name(username);
  if (!name) return Refused{LoginRefusal::wrong_credentials};
  const LimitPrincipals principals = remote_limit_principals(*name, req.client);
  // The attempt counts as a failure before its password is checked, in one write transaction
  // with the block check: however many arrive at once, at most the limit's number are ever
  // verified. A right password takes its count back, so it costs the limit nothing.
  {
    // The inner scope ends this transaction before the slow password check, and a second one
    // starts after it.
    auto tx = db::Tx::immediate(db);
    if (!tx) return unavailable();
    if (auto blocked = any_principal_blocked(db, principals, policy.login_lock_minutes)) return *blocked;
    if (auto r = record_login_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes)) return *r;
    if (!tx->commit()) return unavailable();
  }

  auto first = read_account(db, " WHERE a.username=?1", *name);
  if (!first) return unavailable();
  // The slow check runs outside any transaction, also for an unknown name.
  const bool matched =
      verify_password_or_dummy(password, *first ? std::optional((*first)->password_hash) : std::nullopt);

  auto tx = db::Tx::immediate(db);
  if (!tx) return unavailable();
  auto second = read_account(db, " WHERE a.username=?1", *name);
  if (!second) return unavailable();
  // The hash that was checked must still be the stored one: a password changed, or an account
  // removed or made anew, during the slow check refuses the attempt even when `matched` is true.
  const bool same = *first && *second && (*first)->id == (*second)->id &&
                    (*first)->password_hash == (*second)->password_hash;
  const std::string target = target_of(*name, req.client);
  // `same` is tested before `second` is dereferenced, since it is false when either read found no
  // account. Unknown name, wrong password, changed account and disabled account share one answer
  // and one audit word.
  if (!matched || !same || !(*second)->enabled) {
    // Already counted; a block this failure started takes effect at the next attempt.
    if (!write_audit(db, std::nullopt, kAuditAction, target, AuditWord::denied)) return unavailable();
    if (!tx->commit()) return unavailable();
    return Refused{LoginRefusal::wrong_credentials};
  }
  // Without its own count, a block the failures of others started meanwhile still holds.
  if (auto r = take_back_login_failure(db, principals, policy.login_fail_limit)) return *r;
  if (auto blocked = any_principal_blocked(db, principals, policy.login_lock_minutes)) {
    // A plain block is committed first, so that the count just taken back stays taken back.
    if (blocked->code == LoginRefusal::blocked && !tx->commit()) return unavailable();
    return *blocked;
  }
  const AccountRow& account = **second;

  // The permissions choose the path: without management rights the password is enough, and the
  // session is of the kind remote_password, which load_account_session turns away if the account
  // later gains such rights.
  auto permissions = account_group_permissions(db, account.id);
  if (!permissions) return unavailable();
  if (!grants_management_permission(*permissions))
    return complete_login_session(db, *tx, account, SessionKind::remote_password, principals, req.client, std::nullopt);

  const std::string email = email_of(account);
  if (email.empty()) {
    if (!write_audit(db, account.id, kAuditAction, target, AuditWord::email_missing)) return unavailable();
    if (!tx->commit()) return unavailable();
    return Refused{LoginRefusal::no_email};
  }
  const std::string state = state_of(account, req.host);
  auto remembered = remembered_device(db, req, account, state, policy);
  if (!remembered) return unavailable();
  // A remembered browser stands in for the code, so its session counts as verified too.
  if (*remembered)
    return complete_login_session(db, *tx, account, SessionKind::remote_verified, principals, req.client, std::nullopt);

  auto token = secure_random_token();
  auto code = random_six_digit_code();
  if (!token || !code) return unavailable();
  const long long now = now_seconds();
  const std::int64_t lifetime = challenge_lifetime_seconds(policy);
  // The row holds digests only. The code is hashed together with the token, so it fits no other
  // challenge.
  const db::Value token_hash = db::Value::blob(crypto::sha256_bytes(*token));
  if (!db.run("DELETE FROM auth_remote_challenges WHERE expires_at<=?1", now)) return unavailable();
  // Signing in again from the same browser replaces its earlier challenge, and the earlier code
  // with it.
  if (auto old = read_session_cookie(req.cookie_header, kChallengeCookie))
    if (!db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", db::Value::blob(crypto::sha256_bytes(*old))))
      return unavailable();
  if (!db.run("INSERT INTO auth_remote_challenges(token_hash,account_id,account_state,code_hash,expires_at) "
              "VALUES(?1,?2,?3,?4,?5)",
              token_hash, account.id, db::Value::blob(state), db::Value::blob(sha256_of_pair(*token, *code)),
              now + lifetime))
    return unavailable();
  if (!tx->commit()) return unavailable();

  // The mail goes out after the commit, so no write lock is held across the cloud call.
  auto sender = mailer();
  // Without a mailer the code cannot reach anyone, so the stored challenge is taken out again. The
  // result is ignored, as a row left behind still ends at expires_at.
  if (!sender) {
    (void)db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", token_hash);
    return unavailable();
  }
  auto sent = sender->send_login_code(email, *code);
  if (!sent) {
    (void)db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", token_hash);
    (void)write_audit(db, account.id, kAuditAction, target, AuditWord::mail_failed);
    return Refused{LoginRefusal::mail_failed, 0, sent.error().text};
  }
  if (!write_audit(db, account.id, kAuditAction, target, AuditWord::code_sent)) return unavailable();
  // The cookie lives as long as the row. The capped days go along, 0 meaning that remembering is
  // off.
  return CodeRequired{cookie(kChallengeCookie, *token, lifetime), remember_days_in_force(policy)};
}

LoginOutcome verify_remote_login_code(db::Db& db, const RemoteRequest& req, const RemoteLoginPolicy& policy,
                                      std::string_view code, bool remember) {
  const auto token = read_session_cookie(req.cookie_header, kChallengeCookie);
  if (!token) return Refused{LoginRefusal::challenge_gone};
  // One write transaction spans the read of `failures` and its update, so codes tried at the same
  // moment are counted one after another.
  auto tx = db::Tx::immediate(db);
  if (!tx) return unavailable();
  const long long now = now_seconds();
  const db::Value token_hash = db::Value::blob(crypto::sha256_bytes(*token));
  auto rows = db.query_rows(
      "SELECT account_id,account_state,code_hash,failures FROM auth_remote_challenges WHERE token_hash=?1 AND "
      "expires_at>?2",
      token_hash, now);
  if (!rows) return unavailable();
  if (rows->empty()) return Refused{LoginRefusal::challenge_gone};
  const db::Row& challenge = rows->front();
  const std::int64_t failures = challenge[3].i;

  auto account = read_account(db, " WHERE a.id=?1", challenge[0].i);
  if (!account) return unavailable();
  // The order of the tests guards the dereferences. A user name, password, address or host that
  // differs from the password step makes the challenge useless.
  if (!*account || !(*account)->enabled || state_of(**account, req.host) != challenge[1].s)
    return Refused{LoginRefusal::challenge_gone};
  const AccountRow& a = **account;
  const LimitPrincipals principals = remote_limit_principals(a.username, req.client);
  if (auto blocked = any_principal_blocked(db, principals, policy.login_lock_minutes)) return *blocked;

  // Kept between 1 and 20: 0 becomes 1 and 50 becomes 20.
  const std::int64_t attempts = policy.code_attempts == 0 ? 1 : policy.code_attempts > 20 ? 20 : policy.code_attempts;
  // Matters when the policy drops in between: 3 failures stored under 5 attempts are too many once
  // 2 are allowed.
  if (failures >= attempts) return Refused{LoginRefusal::challenge_gone};

  // Anything but six ASCII digits is a wrong code and still costs an attempt below.
  bool digits = code.size() == 6;
  for (char c : code) digits = digits && c >= '0' && c <= '9';
  // Compared through digests of both sides, so the time does not tell how much matched.
  const bool matched = digits && tokens_equal(challenge[2].s, sha256_of_pair(*token, code));
  const std::string target = target_of(a.username, req.client);

  if (matched) {
    // A code works once: its challenge goes in the same transaction that opens the session.
    if (!db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", token_hash)) return unavailable();
    std::optional<std::string> device;
    const std::uint32_t days = remember_days_in_force(policy);
    if (remember && days != 0) {
      auto device_token = secure_random_token();
      if (!device_token) return unavailable();
      const long long period = static_cast<long long>(days) * kDaySeconds;
      if (!db.run("DELETE FROM auth_remote_devices WHERE expires_at<=?1", now)) return unavailable();
      if (auto old = read_session_cookie(req.cookie_header, kDeviceCookie))
        if (!db.run("DELETE FROM auth_remote_devices WHERE token_hash=?1", db::Value::blob(crypto::sha256_bytes(*old))))
          return unavailable();
      // challenge[1].s equals the current account state, as tested above, and is what
      // remembered_device will look for.
      if (!db.run("INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at) "
                  "VALUES(?1,?2,?3,?4,?5)",
                  db::Value::blob(crypto::sha256_bytes(*device_token)), a.id, db::Value::blob(challenge[1].s), now,
                  now + period))
        return unavailable();
      device = cookie(kDeviceCookie, *device_token, period);
    }
    return complete_login_session(db, *tx, a, SessionKind::remote_verified, principals, req.client, std::move(device));
  }

  if (auto r = record_login_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes)) return *r;
  // With 5 attempts and 3 stored failures, 4 < 5 raises the count and answers wrong_code; with 4
  // stored, 5 < 5 is false, so the challenge is deleted and the answer is challenge_gone.
  const bool attempts_left = failures + 1 < attempts;
  if (!db.run(attempts_left ? "UPDATE auth_remote_challenges SET failures=failures+1 WHERE token_hash=?1"
                            : "DELETE FROM auth_remote_challenges WHERE token_hash=?1",
              token_hash))
    return unavailable();
  if (!write_audit(db, a.id, kAuditAction, target, AuditWord::code_denied)) return unavailable();
  if (!tx->commit()) return unavailable();
  return Refused{attempts_left ? LoginRefusal::wrong_code : LoginRefusal::challenge_gone};
}

}  // namespace auth
