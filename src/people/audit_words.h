// An audit row in the words a person reads: what was done, what it touched and how it ended. The
// words are read from the row's stored texts each time it is shown; the row itself keeps the
// words its writer chose. The audit search maps a text in words back to the stored words here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace people {

struct AuditWords {
  std::string operation;  // never empty
  std::string subject;    // empty when the row names nothing a person reads
  std::string outcome;    // empty when the stored outcome holds no words a person reads
};

// What the words of a row look up beyond its own texts; each may be left out.
struct AuditNames {
  // The name of the person at a position now, "" when none: a row that names a person by
  // position alone reads with the name.
  std::function<std::string(std::int64_t user_no)> person;
  // The words of a stored key that a part of the program above this one keeps (an official
  // payroll table's key, "labor_grade"), "" when it names none.
  std::string_view (*stored_key)(std::string_view key) = nullptr;
  // The position of the person whose request ("leave", "overtime", "correction") of that id a
  // review names, 0 when none: a review reads by whose request it was.
  std::function<std::int64_t(std::string_view kind, std::int64_t id)> requester;
};

// `call_name`: the name of the recorded operation a call row's target stands for ("" when none);
// `call_subject`: what that operation always touches ("" when its route says nothing).
AuditWords audit_words(std::string_view action, std::string_view target, std::string_view outcome,
                       std::string_view call_name, const AuditNames& names = {},
                       std::string_view call_subject = {});

// Whether the row's target is the path (and query) of a call: the router's rows around a recorded
// call ("request", "result") and its refusals ("permission_denied", "support_request").
bool names_a_call(std::string_view action);

// Whether a row of this action is the first a call writes into the database it put in place of the
// live one (a restore): the call's row before it went with the replaced data, and the rows older
// than it came with the restored ones.
bool opens_restored_trail(std::string_view action);

// The stored actions whose operation, or whose fixed subject, holds the text in its words
// (letters compared without case).
std::vector<std::string_view> actions_worded(std::string_view text);

// The stored outcomes whose words hold the text (letters compared without case).
std::vector<std::string_view> outcomes_worded(std::string_view text);

// The path heads ("/api/branch-host") of the parts of the system whose words, as a refused call
// without a name of its own reads, hold the text (letters compared without case).
std::vector<std::string> call_areas_worded(std::string_view text);

}  // namespace people
