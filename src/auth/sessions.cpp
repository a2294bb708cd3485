/*
 * Makes, finds and ends sessions, whose raw token lives in a cookie while storage goes by a digest
 * of kind and token. create_session stores the session, in memory while the database takes no
 * writes, and returns the cookie with the principal. load_account_session reads the cookie back,
 * tries the kinds that the request's origin allows and builds the principal from the current
 * account data. Logging out hashes the cookie the same way to reach the same entry. Beside this, a
 * map under a mutex links tokens to account ids.
 */
#include "auth/sessions.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "auth/audit.h"
#include "auth/groups.h"
#include "auth/held_writes.h"
#include "auth/route_permissions.h"
#include "auth/secrets.h"
#include "base/json.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "db/settings.h"

namespace auth {
namespace {

constexpr std::string_view kCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict; Max-Age=";

bool is_hex_token(std::string_view v) {
  if (v.size() != 64) return false;
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// The manager rule for account `a` with its person link `p`, as a 0/1 value.
constexpr std::string_view kManagerRule =
    "(EXISTS(SELECT 1 FROM approval_people ap WHERE ap.account_id=a.id AND ap.mode='include')"
    " OR EXISTS(SELECT 1 FROM hr_departments d WHERE d.manager_user_no=p.user_no)"
    " OR EXISTS(SELECT 1 FROM hr_department_approvers da WHERE da.user_no=p.user_no)"
    " OR EXISTS(SELECT 1 FROM approval_overrides ao WHERE ao.account_id=a.id))";

// `from_sessions` false: the session is a held one (auth/held_writes.h), whose account, name and
// CSRF value are bound as ?1, ?2 and ?3.
std::string account_session_query(bool from_sessions = true) {
  // Both forms give the same ten columns in the same order, so read_account_session serves both.
  // The held form puts a one-row subquery in place of the session table, under the same alias.
  std::string sql = "SELECT a.id,a.username,a.role,s.csrf,p.user_no,p.person_id,";
  sql += kManagerRule;
  // DISTINCT because two groups of one account may hold the same permission; COALESCE gives an
  // account without groups an empty text instead of NULL.
  sql +=
      ",a.must_change_password,"
      "COALESCE((SELECT group_concat(DISTINCT gp.permission) FROM auth_account_groups ag JOIN auth_group_permissions "
      "gp "
      "ON gp.group_id=ag.group_id WHERE ag.account_id=a.id),''),"
      "COALESCE((SELECT group_concat(DISTINCT gd.item) FROM auth_account_groups ag JOIN auth_group_denied gd "
      "ON gd.group_id=ag.group_id WHERE ag.account_id=a.id),'') "
      "FROM ";
  sql += from_sessions ? "auth_sessions s" : "(SELECT ?1 AS account_id,?3 AS csrf) s";
  sql +=
      " JOIN auth_accounts a ON a.id=s.account_id "
      "LEFT JOIN auth_account_people p ON p.account_id=a.id ";
  // The held form also compares the user name, so a held session does not pass to a different
  // account that has the same id in the database being read.
  sql += from_sessions ? "WHERE s.token_hash=?1 AND s.expires_at>?2 AND a.enabled=1"
                       : "WHERE a.username=?2 AND a.enabled=1";
  return sql;
}

// Reads by position, so a column added to or moved in the query must be followed here.
AccountSession read_account_session(db::Stmt& st) {
  AccountSession s;
  s.id = st.int64(0);
  s.username = st.text(1);
  s.role = st.text(2);
  s.csrf = st.text(3);
  if (auto n = st.opt_int64(4)) s.user_no = static_cast<std::uint32_t>(*n);
  s.person_id = st.opt_int64(5);
  s.is_manager = st.int64(6) != 0;
  s.must_change_password = st.int64(7) != 0;
  s.permissions = split_comma_set(st.text(8));
  s.denied = split_comma_set(st.text(9));
  return s;
}

// A session held while the file is written no more: its account as the file holds it.
db::Result<std::optional<AccountSession>> held_account_session(db::Db& db, SessionKind kind, std::string_view token) {
  // Found by the same digest the table uses. Only id, name and CSRF value come from memory; role,
  // groups and the enabled flag are read from the file.
  auto held = held_session(session_token_hash(kind, token));
  if (!held) return std::optional<AccountSession>{};
  auto st = db.prepare(account_session_query(false));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(held->account_id, held->username, held->csrf); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AccountSession>{};
  return std::optional<AccountSession>{read_account_session(*st)};
}

db::Result<std::optional<AccountSession>> account_session(db::Db& db, SessionKind kind, std::string_view token) {
  // Every signed-in request runs it: kept prepared on the connection.
  static const std::string sql = account_session_query();
  auto cached = db.prepare_cached(sql);
  if (!cached) return std::unexpected(cached.error());
  db::Stmt* st = &**cached;
  if (auto b = st->bind_all(db::Value::blob(session_token_hash(kind, token)), static_cast<long long>(db::unix_now()));
      !b)
    return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return held_account_session(db, kind, token);
  return std::optional<AccountSession>{read_account_session(*st)};
}

db::Result<std::optional<AccountSession>> support_session(db::Db& db, std::string_view token) {
  auto rows = db.query_rows(
      "SELECT id,operator,csrf FROM auth_support_sessions WHERE token_hash=?1 AND revoked=0 AND expires_at>?2",
      db::Value::blob(session_token_hash(SessionKind::support, token)), static_cast<long long>(db::unix_now()));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<AccountSession>{};
  // Asked at each lookup, so switching support off shuts running support sessions at their next
  // request.
  auto enabled = support_enabled(db);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return std::optional<AccountSession>{};
  const auto& r = rows->front();
  // Negated to keep support apart from accounts: support session 7 is passed on as -7, and
  // auth_me_json tells support by the sign.
  auto p = support_principal(db, -r[0].i, r[1].s, r[2].s);
  if (!p) return std::unexpected(p.error());
  return std::optional<AccountSession>{std::move(*p)};
}

// Sorted, without repeats.
base::json::Value text_array(std::vector<std::string> items) {
  // std::unique drops only neighbouring repeats, so the sort must come first.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  base::json::Array out;
  for (auto& item : items) out.emplace_back(std::move(item));
  return base::json::Value(std::move(out));
}

}  // namespace

// Three kinds share the remote cookie; the prefix in the digest tells them apart, not the cookie
// name.
std::string_view session_cookie_name(SessionKind kind) {
  return kind == SessionKind::local ? kLocalCookie : kRemoteCookie;
}

// Walks the header piece by piece, split at `;`. A name that occurs twice gives none, even if the
// values agree, and so does a value that is not 64 hexadecimal digits, so callers get well-formed
// tokens or nothing. The login steps also read the challenge and device cookies through it.
std::optional<std::string> read_session_cookie(std::string_view header, std::string_view name) {
  std::optional<std::string> found;
  bool seen = false;
  while (true) {
    const auto semi = header.find(';');
    const std::string_view piece = base::trim_ascii(header.substr(0, semi));
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      if (seen) return std::nullopt;  // two cookies of one name: trust neither
      seen = true;
      found = std::string(piece.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  if (!found || !is_hex_token(*found)) return std::nullopt;
  return found;
}

// The prefix ties a token to its kind: one stored as remote-password is not found when looked up
// as remote-verified, so a cookie cannot pass for the stronger kind. Local tokens have no prefix.
// Changing a prefix cuts off the stored sessions of that kind.
std::string session_token_hash(SessionKind kind, std::string_view token) {
  std::string text;
  switch (kind) {
    case SessionKind::local:
      break;
    case SessionKind::remote_password:
      text = "remote-password:";
      break;
    case SessionKind::remote_verified:
      text = "remote-verified:";
      break;
    case SessionKind::support:
      text = "support:";
      break;
  }
  text += token;
  return crypto::sha256_bytes(text);
}

// Empty pieces are skipped, so an empty text gives an empty list, and the result is sorted without
// repeats: `b,a,,b` becomes a and b.
std::vector<std::string> split_comma_set(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Opens no transaction of its own: complete_login_session calls it inside one, so that the session
// is committed together with the audit entry and the cleared limits. A step that fails returns
// before a cookie is built.
base::Outcome<SessionLogin> create_session(db::Db& db, std::int64_t account_id, std::string_view username,
                                           std::string_view role, SessionKind kind) {
  // A file written no more keeps the session in memory until the database that takes its place.
  const bool held = writes_held(db);
  if (!held)
    if (auto r = db.run("UPDATE auth_accounts SET last_login_at=?1 WHERE id=?2", db::utc_now_text(), account_id); !r)
      return db::refused(r.error());
  auto permissions = account_group_permissions(db, account_id);
  if (!permissions) return db::refused(permissions.error());
  // Two separate random values: the token goes out in the cookie, the CSRF value into the
  // principal and the stored session.
  auto token = secure_random_token();
  if (!token) return std::unexpected(token.error());
  auto csrf = secure_random_token();
  if (!csrf) return std::unexpected(csrf.error());
  const auto now = static_cast<long long>(db::unix_now());
  if (held) {
    hold_session(HeldSession{session_token_hash(kind, *token), account_id, std::string(username), *csrf,
                             now + kSessionSeconds});
  } else {
    // Expired rows of every account go first; the next statement then trims this account to make
    // room.
    if (auto r = db.run("DELETE FROM auth_sessions WHERE expires_at<=?1", now); !r) return db::refused(r.error());
    // Rows of one account are made in rowid order, so its oldest are those below its newest ones.
    if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1 AND rowid NOT IN "
                        "(SELECT rowid FROM auth_sessions WHERE account_id=?1 ORDER BY rowid DESC LIMIT ?2)",
                        account_id, kMaxSessionsPerAccount - 1);
        !r)
      return db::refused(r.error());
    // The trim left at most kMaxSessionsPerAccount - 1 rows, so this insert reaches the maximum
    // and no more. With a maximum of 5 and 5 live sessions, the oldest is dropped, 4 stay and this
    // becomes the fifth.
    if (auto r = db.run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(?1,?2,?3,?4)",
                        db::Value::blob(session_token_hash(kind, *token)), account_id, *csrf, now + kSessionSeconds);
        !r)
      return db::refused(r.error());
  }
  auto denied = db.query_rows(
      "SELECT DISTINCT d.item FROM auth_account_groups ag JOIN auth_group_denied d ON d.group_id=ag.group_id\n"
      "WHERE ag.account_id=?1 ORDER BY d.item",
      account_id);
  if (!denied) return db::refused(denied.error());
  SessionLogin out;
  out.principal.id = account_id;
  out.principal.username = std::string(username);
  out.principal.role = std::string(role);
  out.principal.csrf = std::move(*csrf);
  out.principal.permissions = std::move(*permissions);
  for (auto& r : *denied) out.principal.denied.push_back(std::move(r[0].s));
  // The raw token goes out here, while the session is stored under its digest; Max-Age equals the
  // stored lifetime.
  out.cookie = std::string(session_cookie_name(kind)) + "=" + *token + std::string(kCookieAttributes) +
               std::to_string(kSessionSeconds);
  remember_session_account(*token, account_id);
  return out;
}

namespace {

// Forgotten all at once when full: a session forgotten is learned again at its next lookup.
constexpr std::size_t kRememberedSessions = 4096;
// Guards g_account_of; both functions that touch the map hold it for their whole body.
std::mutex g_accounts_mu;
std::unordered_map<std::string, std::int64_t> g_account_of;

}  // namespace

// None means only that the token is not remembered. An entry names an account and does not prove a
// live session; load_account_session decides that.
std::optional<std::int64_t> known_session_account(const std::string& token) {
  std::lock_guard lock(g_accounts_mu);
  const auto it = g_account_of.find(token);
  if (it == g_account_of.end()) return std::nullopt;
  return it->second;
}

void remember_session_account(const std::string& token, std::int64_t account) {
  std::lock_guard lock(g_accounts_mu);
  // Emptied before the insert, so the map never holds more than kRememberedSessions entries.
  if (g_account_of.size() >= kRememberedSessions) g_account_of.clear();
  g_account_of.insert_or_assign(token, account);
}

base::Outcome<SessionLogin> create_local_session(db::Db& db, std::int64_t account_id, std::string_view username,
                                                 std::string_view role) {
  return create_session(db, account_id, username, role, SessionKind::local);
}

db::Result<bool> support_enabled(db::Db& db) {
  auto v = db::read_app_setting(db, "support_enabled");
  if (!v) return std::unexpected(v.error());
  // On by default: a missing setting, or any stored text but `0`, leaves support enabled.
  return !(*v && **v == "0");
}

// `remote` picks both the cookie and the kinds that are tried, so a local session is not accepted
// for a remote request, nor a remote one for a local request. No usable cookie and no matching
// session both give an empty optional; a failed read is an error.
db::Result<std::optional<FoundSession>> load_account_session(db::Db& db, std::string_view cookie_header, bool remote,
                                                             const ModuleSwitches& modules) {
  const auto token = read_session_cookie(cookie_header, remote ? kRemoteCookie : kLocalCookie);
  if (!token) return std::optional<FoundSession>{};
  std::optional<FoundSession> found;
  if (!remote) {
    auto s = account_session(db, SessionKind::local, *token);
    if (!s) return std::unexpected(s.error());
    if (*s) found = FoundSession{std::move(**s), SessionKind::local};
  } else {
    auto support = support_session(db, *token);
    if (!support) return std::unexpected(support.error());
    if (*support) found = FoundSession{std::move(**support), SessionKind::support};
    // Each kind hashes the token with its own prefix, and the search stops at the first match.
    for (SessionKind kind : {SessionKind::remote_verified, SessionKind::remote_password}) {
      if (found) break;
      auto s = account_session(db, kind, *token);
      if (!s) return std::unexpected(s.error());
      if (*s) found = FoundSession{std::move(**s), kind};
    }
    // A password alone from outside never carries management rights.
    if (found && found->kind == SessionKind::remote_password &&
        grants_management_permission(found->principal.permissions))
      return std::optional<FoundSession>{};
  }
  // Comes after the management check, which therefore judges the permissions as the groups give
  // them, before the module switches apply. That check runs at every lookup, so an account that
  // gains such rights after a password-only sign-in is turned away at its next request.
  if (found) found->principal = apply_module_gates(std::move(found->principal), modules);
  return found;
}

db::Status handle_logout(db::Db& db, std::int64_t principal_id, std::string_view cookie_header, SessionKind kind) {
  // A missing or malformed cookie becomes an empty token. Created tokens have 64 digits, so no
  // session matches it, yet the logout is still audited.
  const std::string token = read_session_cookie(cookie_header, session_cookie_name(kind)).value_or("");
  if (writes_held(db)) {
    drop_held_session(session_token_hash(kind, token));
    return write_audit(db, principal_id, kind == SessionKind::support ? "support_logout" : "logout", "", AuditWord::ok);
  }
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  const db::Value digest = db::Value::blob(session_token_hash(kind, token));
  const bool support = kind == SessionKind::support;
  // A support session is marked revoked and keeps its row; the row of an account session is
  // deleted.
  auto r = support ? db.run("UPDATE auth_support_sessions SET revoked=1 WHERE token_hash=?1", digest)
                   : db.run("DELETE FROM auth_sessions WHERE token_hash=?1", digest);
  if (!r) return std::unexpected(r.error());
  // The session change and its audit entry share one commit, so a failed audit returns before the
  // logout is committed.
  if (auto a = write_audit(db, principal_id, support ? "support_logout" : "logout", "", AuditWord::ok); !a) return a;
  return tx->commit();
}

std::string clearing_session_cookie(SessionKind kind) {
  // Max-Age=0 makes the browser discard the cookie; the name and Path must be those it was set
  // with.
  return std::string(session_cookie_name(kind)) + "=" + std::string(kCookieAttributes) + "0";
}

base::Document auth_me_json(const AccountSession& s) {
  // Both lists go out sorted and without repeats, whatever order the session holds them in.
  return base::answer_with_ok(true, base::json::ordered({{"id", s.id},
                                                        {"username", s.username},
                                                        {"role", s.role},
                                                        {"person_user_no", s.user_no},
                                                        {"is_manager", s.is_manager},
                                                        {"must_change_password", s.must_change_password},
                                                        {"permissions", text_array(s.permissions)},
                                                        {"denied", text_array(s.denied)},
                                                        {"csrf", s.csrf},
                                                        {"support", s.id < 0}}));
}

}  // namespace auth
