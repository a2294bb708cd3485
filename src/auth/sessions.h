// Console sessions: the server-side session row keyed by the SHA-256 digest of a random bearer
// token, the two session cookies, the per-request lookup that turns a cookie into the request
// principal, logout, and the principal's own description at GET /api/auth/me.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/group_admin.h"
#include "auth/principal.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kLocalCookie = "orvi_access_session";
inline constexpr std::string_view kRemoteCookie = "__Host-orvi_access_remote";
inline constexpr std::int64_t kSessionSeconds = 28800;
// Live sessions one account may hold, its kinds together: more than a person signs in with on
// phones, computers and private windows within a session's 8 hours; past it the oldest ends,
// so that repeated sign-ins cannot pile up rows.
inline constexpr std::int64_t kMaxSessionsPerAccount = 64;

// `orvi_access_session` for local sessions, `__Host-orvi_access_remote` for every other kind.
std::string_view session_cookie_name(SessionKind kind);

// The cookie's value when exactly one piece of the header is named `name` and its value is 64
// hexadecimal digits (either case); none otherwise.
std::optional<std::string> read_session_cookie(std::string_view cookie_header, std::string_view name);

// The 32-byte digest kept in `token_hash`: SHA-256 of the token behind the kind's prefix.
std::string session_token_hash(SessionKind kind, std::string_view token);

// The pieces between commas, empty ones dropped, sorted by byte value, without repeats.
std::vector<std::string> split_comma_set(std::string_view text);

// Opens a session for the account on the caller's connection (inside its transaction, if any):
// stamps the login time, purges expired sessions, ends the account's oldest ones beyond
// kMaxSessionsPerAccount and stores the new one. The principal carries
// the account's permissions and denied items but no person, manager flag or pending change.
base::Outcome<SessionLogin> create_session(db::Db& db, std::int64_t account_id, std::string_view username,
                                           std::string_view role, SessionKind kind);

// `create_session` of kind local: the password login and the first-administrator setup.
base::Outcome<SessionLogin> create_local_session(db::Db& db, std::int64_t account_id, std::string_view username,
                                                 std::string_view role);

// The account of a session's token (its cookie value) as this process last knew it: made here,
// or looked up for an earlier request. A hint for the limits that act before any work of the
// database, such as the few bodies an account may send at once; never a proof of the session.
std::optional<std::int64_t> known_session_account(const std::string& token);
void remember_session_account(const std::string& token, std::int64_t account);

// Whether remote-support sessions are honoured: only the exact setting "0" turns them off.
db::Result<bool> support_enabled(db::Db& db);

// The request principal for the request's Cookie header, or none. Remote requests read the
// remote cookie and try support, remote-verified and remote-password sessions in that order;
// others read the local cookie. A database error ends the lookup.
db::Result<std::optional<FoundSession>> load_account_session(db::Db& db, std::string_view cookie_header, bool remote,
                                                             const ModuleSwitches& modules);

// Ends the session that the kind's cookie names and writes its audit row, in one transaction.
// Other sessions of the account stay valid.
db::Status handle_logout(db::Db& db, std::int64_t principal_id, std::string_view cookie_header, SessionKind kind);

// The Set-Cookie value that clears the kind's session cookie (the HTTP layer adds "; Secure").
std::string clearing_session_cookie(SessionKind kind);

// The JSON object of GET /api/auth/me; every text escaped, permissions and denied items ascending.
base::Document auth_me_json(const AccountSession& s);

}  // namespace auth
