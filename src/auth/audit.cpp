/*
 * Turns outcome words into text and stores audit rows. An AuditOutcome already holds its text when
 * it arrives, so write_audit only decides where the row goes: into memory while the connection's
 * file refuses writes, otherwise into auth_audit. Rows held in memory reach the table later
 * through hand_over_held_writes.
 */
#include "auth/audit.h"

#include "auth/held_writes.h"
#include "base/answer.h"

namespace auth {

std::string_view audit_word_text(AuditWord word) {
  // There is no default label, so a compiler can warn when a new word has no case here.
  switch (word) {
    case AuditWord::ok: break;  // the word a call's result row stores too
    case AuditWord::failed: return "failed";
    case AuditWord::denied: return "denied";
    case AuditWord::started: return "started";
    case AuditWord::saved: return "saved";
    case AuditWord::deleted: return "deleted";
    case AuditWord::pending: return "pending";
    case AuditWord::pending_review: return "pending_review";
    case AuditWord::approved: return "approved";
    case AuditWord::self_approved: return "self_approved";
    case AuditWord::confirmed: return "confirmed";
    case AuditWord::confirmed_and_kept: return "confirmed_and_kept";
    case AuditWord::restored: return "restored";
    case AuditWord::reopened: return "reopened";
    case AuditWord::revoked: return "revoked";
    case AuditWord::closed: return "closed";
    case AuditWord::published: return "published";
    case AuditWord::preview: return "preview";
    case AuditWord::recalculated: return "recalculated";
    case AuditWord::unchanged: return "unchanged";
    case AuditWord::paused_before_import: return "paused_before_import";
    case AuditWord::backup_ok: return "backup_ok";
    case AuditWord::backup_failed: return "backup_failed";
    case AuditWord::code_sent: return "code_sent";
    case AuditWord::code_denied: return "code_denied";
    case AuditWord::mail_failed: return "mail_failed";
    case AuditWord::email_missing: return "email_missing";
    case AuditWord::no_email: return "no_email";
    case AuditWord::acked: return "acked";
    case AuditWord::warning_only: return "warning_only";
    case AuditWord::confirmed_701server_stopped: return "confirmed_701server_stopped";
  }
  // Taking the text from base keeps a fixed ok and a successful call result stored as the same
  // word.
  return base::audit_outcome_word(base::AuditOutcome::ok);
}

db::Status write_audit(db::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                       std::string_view target, const AuditOutcome& outcome) {
  // A file written no more keeps its rows in memory for the database that takes its place.
  if (writes_held(db)) {
    // The caller gets success although the table has no row yet, so its own work goes on.
    hold_audit_row(actor_id, action, target, outcome.text());
    return {};
  }
  // The time is left to the table here, whereas a held row brings its own created_at.
  auto r = db.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?1,?2,?3,?4)", actor_id, action,
                  target, outcome.text());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace auth
