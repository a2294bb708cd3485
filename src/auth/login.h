// Password login on the local network, the failure counters that slow down guessing
// (`auth_limits`), the first administrator, and the HTTP answer of every remote sign-in step.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/principal.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kWrongCredentials = "帳號或密碼錯誤";
inline constexpr std::string_view kLocalBlocked = "嘗試次數過多，請於 10 分鐘後再試";
inline constexpr std::string_view kAdminExists = "管理者已建立，請登入";
inline constexpr std::string_view kWrongCodeText = "驗證碼不正確";
inline constexpr std::string_view kChallengeCookie = "__Host-orvi_access_challenge";

// The local limits: a fixed window of 300 s, 5 failures, a block of 600 s.
inline constexpr std::int64_t kLocalWindowSeconds = 300;
inline constexpr std::int64_t kLocalFailureLimit = 5;
inline constexpr std::int64_t kLocalBlockSeconds = 600;

// A user-name principal and a client-address principal, the user one first.
using LimitPrincipals = std::array<std::string, 2>;

// Why a sign-in step was refused; the values are fixed.
enum class LoginRefusal : int {
  wrong_credentials = 0,
  blocked = 1,  // carries the lock minutes
  wrong_code = 2,
  challenge_gone = 3,
  no_email = 4,
  mail_failed = 5,  // carries a text
  bad_request = 6,  // carries a text
  unavailable = 7,
};

struct Refused {
  LoginRefusal code = LoginRefusal::unavailable;
  std::uint32_t minutes = 0;
  std::string text;
};

struct SignedIn {
  SessionLogin login;
  std::optional<std::string> device_cookie;
};

struct CodeRequired {
  std::string challenge_cookie;
  std::uint32_t remember_days = 0;
};

using LoginOutcome = std::variant<SignedIn, CodeRequired, Refused>;

// True only when a hash is given and the password verifies against it. Without one the password
// is checked against a decoy hash, so an unknown name costs the time of a wrong password.
bool verify_password_or_dummy(std::string_view password, const std::optional<std::string>& stored_hash);

// "user:" / "ip:" principals of the local login (the name trimmed and ASCII-lowered).
LimitPrincipals local_limit_principals(std::string_view username, std::string_view client);
// "remote:user:" / "remote:ip:" principals of the remote login steps.
LimitPrincipals remote_limit_principals(std::string_view username, std::string_view client);
// "reset:user:" / "reset:ip:" principals of the password reset.
LimitPrincipals reset_limit_principals(std::string_view username, std::string_view client);

// The remote (sliding-window) limiter, with the policy's failure limit and lock minutes.
// Nothing when neither principal is blocked; refusal 1 with the clamped minutes; refusal 7 on
// a database error.
std::optional<Refused> any_principal_blocked(db::Db& db, const LimitPrincipals& principals, std::uint32_t lock_minutes);
std::optional<Refused> record_login_failure(db::Db& db, const LimitPrincipals& principals, std::uint32_t failure_limit,
                                            std::uint32_t lock_minutes);
// Undoes one record_login_failure of both principals, and the block it started: for an attempt
// counted before its password was checked that turned out right.
std::optional<Refused> take_back_login_failure(db::Db& db, const LimitPrincipals& principals,
                                               std::uint32_t failure_limit);

// The local (fixed-window) limiter.
db::Result<bool> local_principals_blocked(db::Db& db, const LimitPrincipals& principals);
db::Status record_local_failure(db::Db& db, const LimitPrincipals& principals);

// A fixed window of failures: the `limit`-th failure within `window_seconds` of the first blocks
// the principal for `block_seconds`. The local sign-in's is kLocalWindow; other doors that are
// guessed at (the branch pairing) keep their own.
struct FailureWindow {
  std::int64_t window_seconds = kLocalWindowSeconds;
  std::int64_t limit = kLocalFailureLimit;
  std::int64_t block_seconds = kLocalBlockSeconds;
};
inline constexpr FailureWindow kLocalWindow{};
db::Result<bool> principal_blocked(db::Db& db, std::string_view principal);
// Until when (Unix seconds) the principal's block lasts; 0 when it is not blocked.
db::Result<std::int64_t> principal_blocked_until(db::Db& db, std::string_view principal);
db::Status record_window_failure(db::Db& db, std::string_view principal, const FailureWindow& window);
// Undoes one failure counted before its attempt turned out right: below the limit again, the
// block can only have been that attempt's own, and ends.
db::Status take_back_window_failure(db::Db& db, std::string_view principal, const FailureWindow& window);
// An attempt refused while its principal is blocked is counted in the block's row, instead of
// leaving a trail of its own.
db::Status count_blocked_attempt(db::Db& db, std::string_view principal);

// A local sign-in or the first setup that did not sign in says why with a refusal: a storage one
// when the database could not be read or written (its text is then the database's own, for the
// log), any other kind with the text to show.

// The local password login: a local session, or kWrongCredentials or kLocalBlocked (forbidden) or
// a storage failure. Unknown names, disabled accounts and wrong passwords are counted alike on both
// principals, and counted before the password is checked, so that parallel attempts cannot pass
// the limit; one Argon2 verification per attempt, outside any transaction.
base::Outcome<SessionLogin> check_login_password(db::Db& db, std::string_view username,
                                                 std::string_view password, std::string_view client);

// Creates the first administrator (in the super-administrator group) and opens its session;
// kAdminExists (a conflict) once any account exists; a bad name, email or password is invalid input.
base::Outcome<SessionLogin> create_first_admin(db::Db& db, std::string_view username,
                                               std::string_view password, std::string_view email);

// True while `auth_accounts` has no row.
db::Result<bool> needs_first_admin(db::Db& db);

// The Set-Cookie value that deletes the challenge cookie of the remote login.
std::string clear_challenge_cookie();

}  // namespace auth
