// What a request handler does after its commit: the notice of the new or decided request, the
// punch date an approved correction hands to the punch export, and the answer: a filing's
// document, or a decision's words that go out as {"ok":true,"msg":…}.
#pragma once

#include <optional>
#include <string>

#include "base/answer.h"

namespace attendance {

struct RequestNotice {
  std::string event;
  std::string title;
  std::string text;
};

struct RequestOutcome {
  std::optional<base::Document> answer;  // none for a decision
  RequestNotice notice;
  std::optional<std::string> punch_export_date;
  std::string message;  // a decision's words
};

}  // namespace attendance
