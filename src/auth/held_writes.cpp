/*
 * Keeps audit rows, sessions and sign-in failure counts in process memory while a database file
 * refuses writes, and later moves the rows and sessions into a database. One mutex guards the
 * single shared Held. hand_over_held_writes copies under that lock, writes to the database without
 * it, then locks again to remove what it stored. Whatever has not been handed over is lost when
 * the process ends.
 */
#include "auth/held_writes.h"

#include <map>
#include <mutex>
#include <vector>

#include "auth/login.h"
#include "db/damaged_file.h"
#include "db/file_identity.h"
#include "db/settings.h"

namespace auth {
namespace {

struct AuditRow {
  std::optional<std::int64_t> actor_id;
  // created_at is the time the row was held, so the hand-over keeps the time of the action and not
  // its own.
  std::string action, target, outcome, created_at;
};

struct Failures {
  std::int64_t count = 0;
  std::int64_t window_start = 0;
  std::int64_t blocked_until = 0;
};

struct Held {
  std::mutex mu;
  std::vector<AuditRow> audit;
  std::map<std::string, HeldSession, std::less<>> sessions;  // by token hash
  std::map<std::string, Failures> failures;                  // by principal
};

Held& held() {
  static Held* h = new Held;  // left to the process end: detached threads may still sign in
  return *h;
}

std::int64_t now() { return static_cast<std::int64_t>(db::unix_now()); }

}  // namespace

bool writes_held(const db::Db& db) {
  // While no file is marked damaged, the identity lookup is skipped. After that the answer depends
  // on the connection's own file, and a file without a readable identity counts as not held.
  if (!db::any_damaged_file()) return false;
  auto file = db::main_file_identity(db);
  return file && db::writes_refused_to(*file);
}

void hold_audit_row(std::optional<std::int64_t> actor_id, std::string_view action, std::string_view target,
                    std::string_view outcome) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  h.audit.push_back(AuditRow{actor_id, std::string(action), std::string(target), std::string(outcome), db::utc_now_text()});
}

void hold_session(HeldSession session) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  // Expired sessions are swept when a new one is added, so held_session still has to test the
  // expiry itself.
  std::erase_if(h.sessions, [](const auto& entry) { return entry.second.expires_at <= now(); });
  // Copied out first, because the session itself is moved in the same call that passes the key.
  std::string key = session.token_hash;
  h.sessions.insert_or_assign(std::move(key), std::move(session));
}

std::optional<HeldSession> held_session(std::string_view token_hash) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  auto it = h.sessions.find(token_hash);
  if (it == h.sessions.end() || it->second.expires_at <= now()) return std::nullopt;
  // Returned as a copy, which stays valid after the lock is released and the entry is erased.
  return it->second;
}

void drop_held_session(std::string_view token_hash) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  if (auto it = h.sessions.find(token_hash); it != h.sessions.end()) h.sessions.erase(it);
}

bool held_principal_blocked(const std::string& principal) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  auto it = h.failures.find(principal);
  return it != h.failures.end() && it->second.blocked_until > now();
}

void count_held_failure(const std::string& principal) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  // Creates a zeroed entry for a principal not seen before; its count of 0 then opens a new window
  // below.
  Failures& f = h.failures[principal];
  const std::int64_t t = now();
  // The stored window's rule: it starts with the first failure, and the limit-th inside it blocks.
  if (f.count == 0 || f.window_start < t - kLocalWindow.window_seconds) {
    f = Failures{1, t, 0};
    return;
  }
  ++f.count;
  // With a limit of 3, the third failure in the window blocks, and a fourth in the same window
  // moves the end of the block further on.
  if (f.count >= kLocalWindow.limit) f.blocked_until = t + kLocalWindow.block_seconds;
}

void clear_held_failures(const std::string& principal) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  h.failures.erase(principal);
}

db::Status hand_over_held_writes(db::Db& db) {
  std::vector<AuditRow> audit;
  std::vector<HeldSession> sessions;
  {
    Held& h = held();
    std::lock_guard lock(h.mu);
    // Failure counts alone start no hand-over and stay as they are.
    if (h.audit.empty() && h.sessions.empty()) return {};
    // Copied, not moved, so a failed transaction leaves everything in memory for another attempt.
    audit = h.audit;
    for (const auto& [hash, s] : h.sessions) sessions.push_back(s);
  }
  {
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(tx.error());
    for (const AuditRow& a : audit)
      if (auto r = db.run("INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) VALUES(?1,?2,?3,?4,?5)",
                          a.actor_id, a.action, a.target, a.outcome, a.created_at);
          !r)
        return std::unexpected(r.error());
    for (const HeldSession& s : sessions) {
      // Not stored, but still erased from memory after the commit with the rest of the copied
      // sessions.
      if (s.expires_at <= now()) continue;
      // Only where the account is the one that signed in: another content may give its id to
      // someone else.
      if (auto r = db.run("INSERT OR IGNORE INTO auth_sessions(token_hash,account_id,csrf,expires_at) SELECT ?1,?2,?3,?4 "
                          "WHERE EXISTS(SELECT 1 FROM auth_accounts WHERE id=?2 AND username=?5 AND enabled=1)",
                          db::Value::blob(s.token_hash), s.account_id, s.csrf, s.expires_at, s.username);
          !r)
        return std::unexpected(r.error());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  }
  // Memory is trimmed only after the commit. New audit rows are added at the end, so the stored
  // ones are at the front: with 3 copied and 5 now held, the last 2 remain.
  Held& h = held();
  std::lock_guard lock(h.mu);
  // What was held meanwhile (by another request) stays for the next hand-over.
  h.audit.erase(h.audit.begin(), h.audit.begin() + static_cast<std::ptrdiff_t>(std::min(audit.size(), h.audit.size())));
  for (const HeldSession& s : sessions) h.sessions.erase(s.token_hash);
  // The counts are not written to the database; they end with the hand-over.
  h.failures.clear();
  return {};
}

void forget_held_writes_for_tests() {
  Held& h = held();
  std::lock_guard lock(h.mu);
  h.audit.clear();
  h.sessions.clear();
  h.failures.clear();
}

}  // namespace auth
