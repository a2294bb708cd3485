// The audit log of console accounts: one `auth_audit` row per security-relevant action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"

namespace auth {

// The fixed words an audit row stores as an action's outcome; each is stored as its own name.
enum class AuditWord {
  ok,
  failed,
  denied,
  started,
  saved,
  deleted,
  pending,
  pending_review,
  approved,
  self_approved,
  confirmed,
  confirmed_and_kept,
  restored,
  reopened,
  revoked,
  closed,
  published,
  preview,
  recalculated,
  unchanged,
  paused_before_import,
  backup_ok,
  backup_failed,
  code_sent,
  code_denied,
  mail_failed,
  email_missing,
  no_email,
  acked,
  warning_only,
  confirmed_701server_stopped,
};

std::string_view audit_word_text(AuditWord word);

// An audit row's outcome: a fixed word, a call's result (the "result" row), or, for an action
// whose row records what it did instead (a count, a file name, the values it saved), that detail.
class AuditOutcome {
 public:
  AuditOutcome(AuditWord word) : text_(audit_word_text(word)) {}
  AuditOutcome(base::AuditOutcome result) : text_(base::audit_outcome_word(result)) {}
  static AuditOutcome detail(std::string_view text) { return AuditOutcome(std::string(text)); }
  std::string_view text() const { return text_; }

 private:
  explicit AuditOutcome(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Writes one audit row on the caller's connection (inside its transaction, if any). Background
// work has no actor, stored as NULL. While the connection's file is written no more (found
// damaged, or moved under the program), the row is held in memory instead (auth/held_writes.h).
db::Status write_audit(db::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                       std::string_view target, const AuditOutcome& outcome);

}  // namespace auth
