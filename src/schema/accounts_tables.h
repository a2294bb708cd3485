// Table, index and trigger statements of console accounts: sessions, login limits, remote-login
// codes and trusted devices, password resets, the audit log, remote support, groups and their
// permissions, account-person links, preferences, and who approves whom.
// Tokens and codes are kept only as SHA-256 digests (BLOB); passwords only as Argon2id strings.
#pragma once

#include <string_view>

namespace schema {

inline constexpr std::string_view auth_accounts_table = R"sql(CREATE TABLE IF NOT EXISTS auth_accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK(role IN ('admin','viewer')),
  enabled INTEGER NOT NULL DEFAULT 1,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  email TEXT NOT NULL DEFAULT ''
))sql";

// The next two are appended to every file, in this order, by the account step (11).
inline constexpr std::string_view auth_accounts_disabled_reason_column = "disabled_reason TEXT";
inline constexpr std::string_view auth_accounts_last_login_at_column = "last_login_at TEXT";

// A password change, a rename or a change of `enabled` ends every remote-login code and trusted
// device of the account. The user name is compared byte for byte (its column collates without
// case), so a rename that changes only letter case counts as a rename too.
inline constexpr std::string_view auth_remote_revoke_account_update_trigger =
    R"sql(CREATE TRIGGER IF NOT EXISTS auth_remote_revoke_account_update
AFTER UPDATE OF password_hash,username,enabled ON auth_accounts
WHEN OLD.password_hash IS NOT NEW.password_hash
  OR OLD.username IS NOT NEW.username COLLATE BINARY
  OR OLD.enabled IS NOT NEW.enabled
BEGIN
  DELETE FROM auth_remote_challenges WHERE account_id=OLD.id;
  DELETE FROM auth_remote_devices WHERE account_id=OLD.id;
END)sql";

// No foreign key: the account code deletes sessions itself.
inline constexpr std::string_view auth_sessions_table = R"sql(CREATE TABLE IF NOT EXISTS auth_sessions(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL,
  csrf TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
))sql";

inline constexpr std::string_view auth_limits_table = R"sql(CREATE TABLE IF NOT EXISTS auth_limits(
  principal TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  blocked_until INTEGER NOT NULL DEFAULT 0
))sql";

inline constexpr std::string_view auth_remote_challenges_table = R"sql(CREATE TABLE IF NOT EXISTS auth_remote_challenges(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
))sql";

inline constexpr std::string_view auth_remote_devices_table = R"sql(CREATE TABLE IF NOT EXISTS auth_remote_devices(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  verified_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
))sql";

inline constexpr std::string_view auth_reset_challenges_table = R"sql(CREATE TABLE IF NOT EXISTS auth_reset_challenges(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
))sql";

// Never deleted. A negative `actor_id` is the negated id of a remote-support session.
inline constexpr std::string_view auth_audit_table = R"sql(CREATE TABLE IF NOT EXISTS auth_audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor_id INTEGER,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  outcome TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

// The audit search's trigram index over each row's action and target. Audit rows are never
// changed or deleted, so the index keeps no text of its own and is filled by the search itself
// from the rows above `indexed_to`, in short transactions of its own: a trigger filling it would
// run inside every transaction that writes an audit row and change how that transaction takes the
// write lock.
inline constexpr std::string_view auth_audit_trigrams_table =
    "CREATE VIRTUAL TABLE IF NOT EXISTS auth_audit_trigrams USING fts5(action,target,content='',tokenize='trigram')";
inline constexpr std::string_view auth_audit_trigrams_mark_table =
    R"sql(CREATE TABLE IF NOT EXISTS auth_audit_trigrams_mark(
  id INTEGER PRIMARY KEY CHECK(id=1),
  indexed_to INTEGER NOT NULL
))sql";
// The distinct grams of the indexed rows' actions and targets, letters folded as LIKE folds them:
// every three characters running, a text shorter than that whole, and "\xff" for a text that is
// not well-formed. A search of one or two characters, which the trigram index cannot take, finds
// here the trigrams that hold it (a seek on the first two characters, or on `tail`, the last two)
// and asks the index for those. Filled with the index, up to `grams_to`.
inline constexpr std::string_view auth_audit_grams_table = R"sql(CREATE TABLE IF NOT EXISTS auth_audit_grams(
  gram TEXT PRIMARY KEY NOT NULL,
  tail TEXT NOT NULL
) WITHOUT ROWID)sql";
inline constexpr std::string_view auth_audit_grams_tail_index =
    "CREATE INDEX IF NOT EXISTS auth_audit_grams_tail ON auth_audit_grams(tail)";
inline constexpr std::string_view auth_audit_grams_mark_table =
    R"sql(CREATE TABLE IF NOT EXISTS auth_audit_grams_mark(
  id INTEGER PRIMARY KEY CHECK(id=1),
  grams_to INTEGER NOT NULL
))sql";
// An earlier index of the same search, kept by triggers on the audit table, may be found in files
// a development build opened.
inline constexpr std::string_view auth_audit_search_dropped =
    "DROP TRIGGER IF EXISTS auth_audit_search_insert;DROP TRIGGER IF EXISTS auth_audit_search_delete;"
    "DROP TRIGGER IF EXISTS auth_audit_search_update;DROP TABLE IF EXISTS auth_audit_search";

inline constexpr std::string_view auth_support_sessions_table = R"sql(CREATE TABLE IF NOT EXISTS auth_support_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash BLOB NOT NULL UNIQUE,
  csrf TEXT NOT NULL,
  operator TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
))sql";

inline constexpr std::string_view auth_support_used_table = R"sql(CREATE TABLE IF NOT EXISTS auth_support_used(
  nonce TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL
))sql";

inline constexpr std::string_view auth_support_prefs_table = R"sql(CREATE TABLE IF NOT EXISTS auth_support_prefs(
  account_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
))sql";

inline constexpr std::string_view auth_account_prefs_table = R"sql(CREATE TABLE IF NOT EXISTS auth_account_prefs(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
))sql";

// At most one person per account and one account per person.
inline constexpr std::string_view auth_account_people_table = R"sql(CREATE TABLE IF NOT EXISTS auth_account_people(
  account_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL UNIQUE,
  person_id INTEGER,
  linked_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view auth_account_people_user_index =
    "CREATE INDEX IF NOT EXISTS auth_account_people_user ON auth_account_people(user_no)";

// Created by the identity-binding step (33) only, after `person_id` is known to exist: older
// files lack the column.
inline constexpr std::string_view auth_account_people_person_index =
    "CREATE INDEX IF NOT EXISTS auth_account_people_person ON auth_account_people(person_id)";

inline constexpr std::string_view auth_groups_table = R"sql(CREATE TABLE IF NOT EXISTS auth_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  builtin TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

// The upgrade rebuilds files whose definition lacks 'members', so that word must stay here.
inline constexpr std::string_view auth_group_permissions_table = R"sql(CREATE TABLE IF NOT EXISTS auth_group_permissions(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices','remote','members')),
  PRIMARY KEY(group_id,permission)
))sql";

inline constexpr std::string_view auth_account_groups_table = R"sql(CREATE TABLE IF NOT EXISTS auth_account_groups(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  PRIMARY KEY(account_id,group_id)
))sql";

inline constexpr std::string_view auth_account_groups_group_index =
    "CREATE INDEX IF NOT EXISTS auth_account_groups_group ON auth_account_groups(group_id,account_id)";

inline constexpr std::string_view auth_group_denied_table = R"sql(CREATE TABLE IF NOT EXISTS auth_group_denied(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  PRIMARY KEY(group_id,item)
))sql";

// The key makes "both included and excluded by one account" impossible.
inline constexpr std::string_view approval_people_table = R"sql(CREATE TABLE IF NOT EXISTS approval_people(
  account_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  mode TEXT NOT NULL CHECK(mode IN ('include','exclude')),
  PRIMARY KEY(account_id,user_no)
))sql";

inline constexpr std::string_view approval_people_user_index =
    "CREATE INDEX IF NOT EXISTS approval_people_user ON approval_people(user_no,account_id)";

inline constexpr std::string_view approval_overrides_table = R"sql(CREATE TABLE IF NOT EXISTS approval_overrides(
  user_no INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL
))sql";

inline constexpr std::string_view hr_department_approvers_table = R"sql(CREATE TABLE IF NOT EXISTS hr_department_approvers(
  department_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  PRIMARY KEY(department_id,user_no)
))sql";

// Tables of earlier versions: created (step 13) only while a one-shot migration that reads them
// is pending, and dropped on every open (step 21).

inline constexpr std::string_view auth_account_permissions_table = R"sql(CREATE TABLE IF NOT EXISTS auth_account_permissions(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll')),
  granted_by INTEGER,
  granted_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,permission)
))sql";

inline constexpr std::string_view auth_account_permissions_permission_index =
    "CREATE INDEX IF NOT EXISTS auth_account_permissions_permission ON auth_account_permissions(permission,account_id)";

inline constexpr std::string_view auth_account_team_table = R"sql(CREATE TABLE IF NOT EXISTS auth_account_team(
  account_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  PRIMARY KEY(account_id,user_no)
))sql";

inline constexpr std::string_view auth_account_team_user_index =
    "CREATE INDEX IF NOT EXISTS auth_account_team_user ON auth_account_team(user_no,account_id)";

inline constexpr std::string_view approval_scopes_table = R"sql(CREATE TABLE IF NOT EXISTS approval_scopes(
  account_id INTEGER NOT NULL,
  department_id INTEGER NOT NULL,
  PRIMARY KEY(account_id,department_id)
))sql";

// Constants of this header:
//   tables:  auth_accounts_table, auth_sessions_table, auth_limits_table,
//            auth_remote_challenges_table, auth_remote_devices_table,
//            auth_reset_challenges_table, auth_audit_table, auth_audit_trigrams_table,
//            auth_audit_trigrams_mark_table, auth_audit_grams_table, auth_audit_grams_mark_table,
//            auth_support_sessions_table, auth_support_used_table,
//            auth_support_prefs_table, auth_account_prefs_table,
//            auth_account_people_table, auth_groups_table, auth_group_permissions_table,
//            auth_account_groups_table, auth_group_denied_table, approval_people_table,
//            approval_overrides_table, hr_department_approvers_table
//   earlier-version tables: auth_account_permissions_table, auth_account_team_table,
//            approval_scopes_table
//   indexes: auth_account_people_user_index, auth_account_people_person_index (step 33),
//            auth_account_groups_group_index, approval_people_user_index,
//            auth_account_permissions_permission_index, auth_account_team_user_index,
//            auth_audit_grams_tail_index
//   triggers: auth_remote_revoke_account_update_trigger
//   columns appended by ADD COLUMN: auth_accounts_disabled_reason_column,
//            auth_accounts_last_login_at_column (step 11)

}  // namespace schema
