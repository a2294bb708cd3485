// What sign-in and the routes that put another database in place would write into a live file
// the program writes no more (found damaged, or another file put at its path under the running
// program): the session a sign-in opens and the audit rows. Held here, in memory, so that a person
// can still sign in and bring the site back from the console, until the database that takes the
// file's place receives them; they are gone with the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "db/sqlite.h"

namespace auth {

// Whether writes to the connection's file are held here instead.
bool writes_held(const db::Db& db);

// An audit row, with the time it was held.
void hold_audit_row(std::optional<std::int64_t> actor_id, std::string_view action, std::string_view target,
                    std::string_view outcome);

// A session held instead of its `auth_sessions` row.
struct HeldSession {
  std::string token_hash;
  std::int64_t account_id = 0;
  std::string username;
  std::string csrf;
  std::int64_t expires_at = 0;
};
void hold_session(HeldSession session);
std::optional<HeldSession> held_session(std::string_view token_hash);
void drop_held_session(std::string_view token_hash);

// The local sign-in's failure window, counted here while the file is not written: the principal
// is blocked, or one more failure is counted (before the password is checked, as the stored
// count is), or a right password clears it.
bool held_principal_blocked(const std::string& principal);
void count_held_failure(const std::string& principal);
void clear_held_failures(const std::string& principal);

// Writes what is held into the database that now stands in the file's place, in one transaction:
// every audit row, and each session whose account (the same id and name, enabled) it holds. What
// could not be written stays held.
db::Status hand_over_held_writes(db::Db& db);

// Tests: forgets everything held.
void forget_held_writes_for_tests();

}  // namespace auth
