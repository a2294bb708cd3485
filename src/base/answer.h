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

// A document of its own, or an answer that carries "ok" among other members. The answer's own
// "ok" is never written here: the document holds the other members and the flag, and the
// envelope writer (http::document_text) puts "ok" in its place, as it does for a sentence.
struct Document {
  std::string json;  // the whole document; or, with `ok` and no `members`, an object without "ok"
  AuditOutcome outcome = AuditOutcome::ok;
  std::optional<bool> ok;                  // the answer's own "ok"
  std::optional<json::Value> members;      // the object "ok" is put among: by name order, or at `ok_at`
  std::size_t ok_at = 0;  // members in a given order: how many stand before "ok"; a text: its bytes before "ok" (0: first)
  json::TextEscape escape = json::TextEscape::answer;
};

inline Sentence said(std::string_view text) { return Sentence{true, std::string(text)}; }
inline Document document(std::string json, AuditOutcome outcome = AuditOutcome::ok) {
  return Document{std::move(json), outcome};
}

// An answer of "ok" and these members (an object: name order places "ok"; ordered members have
// it after the first `ok_at`). Its audit outcome follows the flag.
inline Document answer_with_ok(bool ok, json::Value members, std::size_t ok_at = 0,
                               json::TextEscape escape = json::TextEscape::answer) {
  Document d;
  d.outcome = ok ? AuditOutcome::ok : AuditOutcome::not_completed;
  d.ok = ok;
  d.members = std::move(members);
  d.ok_at = ok_at;
  d.escape = escape;
  return d;
}

// As answer_with_ok, for an object already written as text ("{…}" without "ok"): "ok" goes first.
inline Document answer_with_ok_first(bool ok, std::string object_text) {
  Document d;
  d.json = std::move(object_text);
  d.outcome = ok ? AuditOutcome::ok : AuditOutcome::not_completed;
  d.ok = ok;
  return d;
}

// As answer_with_ok_first, "ok" standing after the first `ok_after` bytes of the text: where the
// member it follows ends, as a streaming writer's text has it then (members in name order with
// long parts written in as text).
inline Document answer_with_ok_after(bool ok, std::string object_text, std::size_t ok_after) {
  Document d = answer_with_ok_first(ok, std::move(object_text));
  d.ok_at = ok_after;
  return d;
}

}  // namespace base
