// What an operation that answers a person hands back besides a refusal: a sentence that says
// whether it was done, or a document of its own. Each says how the audit trail records the call
// that got it, so that nobody has to read that back out of the text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

// The outcome written on a call's "result" audit row.
enum class AuditOutcome { ok, not_completed, sent_unconfirmed };

constexpr std::string_view audit_outcome_word(AuditOutcome outcome) {
  switch (outcome) {
    case AuditOutcome::ok: return "ok";
    case AuditOutcome::sent_unconfirmed: return "sent_unconfirmed";
    case AuditOutcome::not_completed: break;
  }
  return "not_completed";
}

struct Sentence {
  bool ok = true;
  std::string text;
};

struct Document {
  std::string json;
  AuditOutcome outcome = AuditOutcome::ok;
};

inline Sentence said(std::string_view text) { return Sentence{true, std::string(text)}; }
inline Document document(std::string json, AuditOutcome outcome = AuditOutcome::ok) {
  return Document{std::move(json), outcome};
}

}  // namespace base
