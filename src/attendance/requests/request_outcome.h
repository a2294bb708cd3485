// What a request handler does after its commit: the notice of the new or decided request, the
// punch date an approved correction hands to the punch export, and the answer text.
#pragma once

#include <optional>
#include <string>

namespace attendance {

struct RequestNotice {
  std::string event;
  std::string title;
  std::string text;
};

struct RequestOutcome {
  std::string answer;  // the JSON text sent as it is
  RequestNotice notice;
  std::optional<std::string> punch_export_date;
};

}  // namespace attendance
