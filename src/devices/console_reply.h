// What a card-machine console operation answers: a JSON document of its own, or a sentence that
// says whether it was done. A refusal is not done, and neither is a write its read-back did not
// prove; a refusal of one form field names the field, so that the form can mark it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/answer.h"

namespace devices {

struct ConsoleReply {
  std::string body;  // the JSON document; empty for a sentence
  bool ok = false;
  std::string text;
  std::string field;  // the refused field, or empty
  base::AuditOutcome outcome = base::AuditOutcome::ok;  // of a document
};

inline ConsoleReply reply_body(std::string json, base::AuditOutcome outcome = base::AuditOutcome::ok) {
  return {std::move(json), true, {}, {}, outcome};
}
inline ConsoleReply reply_said(bool ok, std::string_view text) { return {{}, ok, std::string(text), {}}; }
inline ConsoleReply reply_refused(std::string_view text) { return reply_said(false, text); }
inline ConsoleReply reply_field_refused(std::string_view field, std::string_view text) {
  return {{}, false, std::string(text), std::string(field)};
}

}  // namespace devices
