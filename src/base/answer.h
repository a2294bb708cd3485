// What an operation that answers a person hands back besides a refusal: a sentence that says
// whether it was done, or a document of its own. Each says how the audit trail records the call
// that got it, so that nobody has to read that back out of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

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

// What an answer says besides a refusal: its body, whose "ok" (when it has one) stands among
// its members, and how the audit trail records the call that got it. http::document_text
// writes it in one dump.
struct Document {
  json::Value body;
  AuditOutcome outcome = AuditOutcome::ok;
  std::optional<bool> ok;  // the answer's own "ok", when it has one
  json::TextEscape escape = json::TextEscape::answer;
};

inline Sentence said(std::string_view text) { return Sentence{true, std::string(text)}; }

// A document of its own, written already as JSON text.
inline Document document(std::string json_text, AuditOutcome outcome = AuditOutcome::ok) {
  return Document{json::written(std::move(json_text)), outcome};
}

// An answer of "ok" and these members: in an object by name order "ok" takes its place among
// them; members in a given order have it after the first `ok_at`. Its audit outcome follows the
// flag.
inline Document answer_with_ok(bool ok, json::Value members, std::size_t ok_at = 0,
                               json::TextEscape escape = json::TextEscape::answer) {
  if (members.in_order) {
    const std::size_t at = ok_at < members.members.size() ? ok_at : members.members.size();
    members.members.insert(members.members.begin() + static_cast<std::ptrdiff_t>(at), {"ok", json::Value(ok)});
  } else {
    members.kind = json::Value::Kind::Object;
    members.object.insert_or_assign("ok", json::Value(ok));
  }
  return Document{std::move(members), ok ? AuditOutcome::ok : AuditOutcome::not_completed, ok, escape};
}

}  // namespace base
