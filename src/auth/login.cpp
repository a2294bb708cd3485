/*
 * Decides local sign-ins and keeps the failure counters in `auth_limits`, one row per principal.
 * check_login_password runs in three stages: a short write transaction that checks for a block and
 * counts the attempt, the password hash with no transaction open, then a second transaction that
 * records the outcome. When writes to the file are held, it branches off before the first write
 * and counts in memory. Two limiters share the table: a sliding one for the remote steps and a
 * fixed window for the local sign-in. In both, the block check has to come before the failure is
 * recorded.
 */
#include "auth/login.h"

#include "auth/held_writes.h"

#include "auth/accounts.h"
#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "auth/password.h"
#include "auth/sessions.h"
#include "base/strings.h"
#include "db/settings.h"
#include "base/json.h"

namespace auth {
namespace {

namespace json = base::json;

// Only ASCII letters are lowered and other bytes stay as they are: " Alice " becomes "alice". The
// result serves both the account lookup and the limit principal, so spelling variants of a name
// share one failure count.
std::string normalized_name(std::string_view name) {
  while (!name.empty() && base::is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && base::is_space(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Caps a lock at one day. Zero passes through, and the callers turn it into one minute.
std::uint32_t clamp_lock_minutes(std::uint32_t minutes) { return minutes > 1440 ? 1440 : minutes; }

// Keeps the limit within 1 to 100, so a policy of 0 blocks at the first failure and 250 acts as
// 100. Recording and taking back both use it and so agree on when a block starts.
long long failure_limit_in_force(std::uint32_t failure_limit) {
  return failure_limit == 0 ? 1 : failure_limit > 100 ? 100 : failure_limit;
}

}  // namespace

// Both paths run verify_password, and the result for a missing hash is false whatever the decoy
// check says.
bool verify_password_or_dummy(std::string_view password, const std::optional<std::string>& stored_hash) {
  if (stored_hash) return verify_password(password, *stored_hash);
  (void)verify_password(password, unknown_account_hash());
  return false;
}

// The prefixes keep the limiters apart in the shared table: a block on "user:alice" doesn't touch
// "remote:user:alice". Normalizing again is harmless when the caller has already done it.
LimitPrincipals local_limit_principals(std::string_view username, std::string_view client) {
  return {"user:" + normalized_name(username), "ip:" + std::string(client)};
}

// The name goes in as given, unlike in the local principals, so two spellings make two principals.
LimitPrincipals remote_limit_principals(std::string_view username, std::string_view client) {
  return {"remote:user:" + std::string(username), "remote:ip:" + std::string(client)};
}

LimitPrincipals reset_limit_principals(std::string_view username, std::string_view client) {
  return {"reset:user:" + std::string(username), "reset:ip:" + std::string(client)};
}

// The minutes reported are the whole lock, not what is left of it: with a 15 minute lock the
// refusal says 15 even when 2 remain. A failed query refuses the attempt and doesn't let it
// through.
std::optional<Refused> any_principal_blocked(db::Db& db, const LimitPrincipals& principals,
                                             std::uint32_t lock_minutes) {
  const auto now = static_cast<long long>(db::unix_now());
  for (const auto& p : principals) {
    auto blocked =
        db.query_int("SELECT EXISTS(SELECT 1 FROM auth_limits WHERE principal=?1 AND blocked_until>?2)", p, now);
    if (!blocked) return Refused{LoginRefusal::unavailable};
    if (blocked->value_or(0) != 0) {
      // Zero becomes 1 here to match the 60 seconds that record_login_failure uses for it.
      const std::uint32_t minutes = lock_minutes == 0 ? 1 : clamp_lock_minutes(lock_minutes);
      return Refused{LoginRefusal::blocked, minutes};
    }
  }
  return std::nullopt;
}

// Opens no transaction of its own, so the rows of the two principals are written together only if
// the caller holds one.
std::optional<Refused> record_login_failure(db::Db& db, const LimitPrincipals& principals, std::uint32_t failure_limit,
                                            std::uint32_t lock_minutes) {
  const long long limit = failure_limit_in_force(failure_limit);
  const std::uint32_t minutes = clamp_lock_minutes(lock_minutes);
  const long long seconds = minutes == 0 ? 60 : static_cast<long long>(minutes) * 60;
  const auto now = static_cast<long long>(db::unix_now());
  // The window slides: every failure moves it to now, and the first failure after a block, or
  // after a quiet spell longer than the lock, counts from one again.
  for (const auto& p : principals) {
    // The right-hand sides read the old row. With limit 3 and a 900 s lock, failures at 0, 100 and
    // 200 count 1, 2, 3, and the third sets blocked_until to 1100. A failure recorded while a
    // block is set starts again at one and clears it, which is why any_principal_blocked must be
    // asked first. Limit 1 needs its own case in both branches, since there the first failure
    // already blocks.
    auto r = db.run(
        "INSERT INTO auth_limits(principal,failures,window_start,blocked_until) "
        "VALUES(?1,1,?4,CASE WHEN ?2=1 THEN ?4+?3 ELSE 0 END) ON CONFLICT(principal) DO UPDATE SET "
        "failures=CASE WHEN blocked_until>0 OR window_start<=?4-?3 THEN 1 ELSE failures+1 END,"
        "window_start=?4,"
        "blocked_until=CASE WHEN blocked_until=0 AND window_start>?4-?3 AND failures+1>=?2 OR ?2=1 "
        "THEN ?4+?3 ELSE 0 END",
        p, limit, seconds, now);
    if (!r) return Refused{LoginRefusal::unavailable};
  }
  return std::nullopt;
}

// With limit 3, a row at 3 failures and blocked goes back to 2 and unblocked. The window start
// isn't restored. The failure limit must be the one the failure was recorded with, or the wrong
// blocks are lifted.
std::optional<Refused> take_back_login_failure(db::Db& db, const LimitPrincipals& principals,
                                               std::uint32_t failure_limit) {
  const long long limit = failure_limit_in_force(failure_limit);
  // Below the limit again, a block can only have been this failure's own.
  for (const auto& p : principals) {
    if (!db.run("UPDATE auth_limits SET failures=failures-1,"
                "blocked_until=CASE WHEN failures-1<?2 THEN 0 ELSE blocked_until END WHERE principal=?1 AND failures>0",
                p, limit))
      return Refused{LoginRefusal::unavailable};
    // A row back at zero holds nothing worth keeping. The `failures>0` guard above keeps the count
    // from going negative.
    if (!db.run("DELETE FROM auth_limits WHERE principal=?1 AND failures<=0", p))
      return Refused{LoginRefusal::unavailable};
  }
  return std::nullopt;
}

// A missing row and an expired block both give 0. The comparison is strict, so a block until 840
// is over at second 840 itself.
db::Result<std::int64_t> principal_blocked_until(db::Db& db, std::string_view principal) {
  const auto now = static_cast<long long>(db::unix_now());
  auto until = db.query_int("SELECT blocked_until FROM auth_limits WHERE principal=?1 AND blocked_until>?2", principal, now);
  if (!until) return std::unexpected(until.error());
  return until->value_or(0);
}

db::Result<bool> principal_blocked(db::Db& db, std::string_view principal) {
  auto until = principal_blocked_until(db, principal);
  if (!until) return std::unexpected(until.error());
  return *until != 0;
}

db::Result<bool> local_principals_blocked(db::Db& db, const LimitPrincipals& principals) {
  for (const auto& p : principals) {
    auto blocked = principal_blocked(db, p);
    // Returns at the first block or the first error. The error goes up as it is, so the caller
    // can't mistake an unreadable table for an unblocked principal.
    if (!blocked || *blocked) return blocked;
  }
  return false;
}

// With the local window, failures at 0, 60, 120, 180 and 240 make five, and the last blocks until
// 840. A failure at 400 after only one at 0 opens a new window, because 0 is before 400-300.
// Recording during a block can move or clear it, so callers check for a block first.
db::Status record_window_failure(db::Db& db, std::string_view principal, const FailureWindow& window) {
  const auto now = static_cast<long long>(db::unix_now());
  // Every expression reads the row as it was: the window starts with the first failure and is
  // not moved by later ones; the limit-th failure inside it sets the block.
  auto r = db.run(
      "INSERT INTO auth_limits(principal,failures,window_start) VALUES(?1,1,?2) ON CONFLICT(principal) DO UPDATE SET "
      "failures=CASE WHEN window_start<?2-?3 THEN 1 ELSE failures+1 END,"
      "window_start=CASE WHEN window_start<?2-?3 THEN ?2 ELSE window_start END,"
      "blocked_until=CASE WHEN window_start>=?2-?3 AND failures+1>=?4 THEN ?2+?5 ELSE 0 END",
      principal, now, static_cast<long long>(window.window_seconds), static_cast<long long>(window.limit),
      static_cast<long long>(window.block_seconds));
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status record_local_failure(db::Db& db, const LimitPrincipals& principals) {
  for (const auto& p : principals)
    if (auto r = record_window_failure(db, p, kLocalWindow); !r) return r;
  return {};
}

// The window start stays where it was, so an attempt taken back can still have opened the window
// that later failures count in. Pass the same window as when recording: its limit decides whether
// the block is lifted.
db::Status take_back_window_failure(db::Db& db, std::string_view principal, const FailureWindow& window) {
  if (auto r = db.run("UPDATE auth_limits SET failures=failures-1,"
                      "blocked_until=CASE WHEN failures-1<?2 THEN 0 ELSE blocked_until END WHERE principal=?1 AND failures>0",
                      principal, static_cast<long long>(window.limit));
      !r)
    return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM auth_limits WHERE principal=?1 AND failures<=0", principal); !r)
    return std::unexpected(r.error());
  return {};
}

// Only the count moves: blocked_until stays, so further attempts don't prolong the block. Without
// a running block no row matches and nothing changes.
db::Status count_blocked_attempt(db::Db& db, std::string_view principal) {
  const auto now = static_cast<long long>(db::unix_now());
  if (auto r = db.run("UPDATE auth_limits SET failures=failures+1 WHERE principal=?1 AND blocked_until>?2", principal, now);
      !r)
    return std::unexpected(r.error());
  return {};
}

namespace {

// The local login while the file is written no more: the failure window and the session are kept
// in memory (auth/held_writes.h), the stored blocks still count, and the account is read as the
// file holds it.
base::Outcome<SessionLogin> check_login_password_held(db::Db& db, const std::string& name, std::string_view password,
                                                      const LimitPrincipals& principals) {
  // Both sources are asked for both principals before anything is counted, so a refused attempt
  // adds nothing to the held counts.
  for (const auto& p : principals) {
    auto stored = principal_blocked(db, p);
    if (!stored) return db::refused(stored.error());
    if (*stored || held_principal_blocked(p)) return base::refuse(base::RefusalKind::forbidden, kLocalBlocked);
  }
  for (const auto& p : principals) count_held_failure(p);
  auto rows = db.query_rows("SELECT id,password_hash,role,enabled,must_change_password FROM auth_accounts WHERE username=?1",
                            name);
  if (!rows) return db::refused(rows.error());
  // The columns are read by position below, in the order of the SELECT: 0 id, 1 hash, 2 role, 3
  // enabled, 4 must_change_password.
  const db::Row* account = rows->empty() ? nullptr : &rows->front();
  const bool verified =
      verify_password_or_dummy(password, account ? std::optional((*account)[1].s) : std::nullopt);
  if (verified && account && (*account)[3].i != 0) {
    for (const auto& p : principals) clear_held_failures(p);
    auto login = create_local_session(db, (*account)[0].i, name, (*account)[2].s);
    if (!login) return base::refuse(base::RefusalKind::storage, login.error().text);
    hold_audit_row((*account)[0].i, "login", name, audit_word_text(AuditWord::ok));
    login->principal.must_change_password = (*account)[4].i != 0;
    return std::move(*login);
  }
  // One answer and one audit form for an unknown name, a disabled account and a wrong password;
  // the row carries no account id in any of these cases.
  hold_audit_row(std::nullopt, "login", name, audit_word_text(AuditWord::denied));
  return base::refuse(base::RefusalKind::forbidden, kWrongCredentials);
}

}  // namespace

base::Outcome<SessionLogin> check_login_password(db::Db& db, std::string_view username,
                                                 std::string_view password, std::string_view client) {
  const std::string name = normalized_name(username);
  // Over-long input is refused before anything is counted or audited.
  if (password.size() > 128 || name.size() > 80) return base::refuse(base::RefusalKind::forbidden, kWrongCredentials);
  const LimitPrincipals principals = local_limit_principals(name, client);
  // Has to stand before the first transaction, since everything below writes to the file.
  if (writes_held(db)) return check_login_password_held(db, name, password, principals);
  // The attempt counts before its password is checked, in one write transaction with the block
  // check: however many attempts arrive at once, at most the limit's number are ever verified.
  // A right password then clears the count again.
  {
    // An immediate transaction takes SQLite's write lock at its start, so no other attempt can
    // count between this check and this count. With four failures stored and two attempts
    // arriving, the first becomes the fifth and sets the block, and the second finds it.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto blocked = local_principals_blocked(db, principals);
    if (!blocked) return db::refused(blocked.error());
    if (*blocked) return base::refuse(base::RefusalKind::forbidden, kLocalBlocked);
    if (auto r = record_local_failure(db, principals); !r) return db::refused(r.error());
    // Committed before the hash runs, so the slow Argon2 work doesn't hold the write lock, and the
    // count stands even if the process ends during it.
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }

  struct Account {
    std::int64_t id;
    std::string hash, role;
    bool enabled, must_change;
  };
  // The values are copied out, so the statement's scope ends before the password is hashed. It
  // stays empty for an unknown name, which then takes the decoy path.
  std::optional<Account> account;
  {
    auto st =
        db.prepare("SELECT id,password_hash,role,enabled,must_change_password FROM auth_accounts WHERE username=?1");
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(name); !b) return db::refused(b.error());
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (*row) account = Account{st->int64(0), st->text(1), st->text(2), st->int64(3) != 0, st->int64(4) != 0};
  }
  // A disabled account is verified as well and its flag looked at only afterwards, so it takes as
  // long as a wrong password.
  const bool verified = verify_password_or_dummy(password, account ? std::optional(account->hash) : std::nullopt);

  // Clearing the counts, the session and its audit row share one commit. If a step fails, the
  // function returns before it, and no sign-in is reported without its audit row.
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  if (verified && account && account->enabled) {
    for (const auto& p : principals)
      if (auto r = db.run("DELETE FROM auth_limits WHERE principal=?1", p); !r) return db::refused(r.error());
    auto login = create_local_session(db, account->id, name, account->role);
    if (!login) return base::refuse(base::RefusalKind::storage, login.error().text);
    if (auto a = write_audit(db, account->id, "login", name, AuditWord::ok); !a) return db::refused(a.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
    login->principal.must_change_password = account->must_change;
    return std::move(*login);
  }
  // The counts are left alone here: the failure was already recorded in the first transaction.
  if (auto a = write_audit(db, std::nullopt, "login", name, AuditWord::denied); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::refuse(base::RefusalKind::forbidden, kWrongCredentials);
}

// Input checks and the slow hash come before the transaction, so the write lock is held only for
// the inserts.
base::Outcome<SessionLogin> create_first_admin(db::Db& db, std::string_view username,
                                               std::string_view password, std::string_view email) {
  auto normal_email = normalize_email(email);
  if (!normal_email) return std::unexpected(normal_email.error());
  auto name = validate_login_name(username);
  if (!name) return std::unexpected(name.error());
  const std::string stored_email = pick_valid_email(*normal_email, *name).value_or("");
  auto hash = hash_new_password(password);
  if (!hash) return base::refuse(base::RefusalKind::invalid_input, hash.error().text);

  // Immediate, so two simultaneous setups cannot both find the table empty.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Asked inside the transaction; an answer from before it could be out of date by the time of the
  // insert.
  auto empty = needs_first_admin(db);
  if (!empty) return db::refused(empty.error());
  if (!*empty) return base::refuse(base::RefusalKind::conflict, kAdminExists);
  if (auto r = db.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,?2,'admin',?3)", *name,
                      *hash, stored_email);
      !r)
    return db::refused(r.error());
  // Read directly after the insert, because a later insert on this connection, such as a
  // membership row, would change it.
  const std::int64_t id = db.last_insert_rowid();
  if (auto s = ensure_super_admin_membership(db, id); !s) return db::refused(s.error());
  if (auto a = write_audit(db, id, "setup", *name, AuditWord::ok); !a) return db::refused(a.error());
  auto login = create_local_session(db, id, *name, "admin");
  if (!login) return base::refuse(base::RefusalKind::storage, login.error().text);
  // Account, membership, audit row and session become visible together; a failure before this
  // point commits no account, so setup can be tried again.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return std::move(*login);
}

// The query yields 1 for an empty table. A missing value counts as "not empty", which keeps the
// setup closed.
db::Result<bool> needs_first_admin(db::Db& db) {
  auto n = db.query_int("SELECT COUNT(*)=0 FROM auth_accounts");
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

// Browsers accept a `__Host-` name only with Secure, Path=/ and no Domain, so the deleting cookie
// must carry these too. Max-Age=0 expires it at once.
std::string clear_challenge_cookie() {
  return std::string(kChallengeCookie) + "=; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0";
}

}  // namespace auth
