#include "support/route_answers.h"

#include <array>
#include <string_view>

#include "base/json.h"
#include "http/answers.h"
#include "support/faulting_files.h"

namespace testing_support {

namespace {

// SQLite's own texts that the console's reading of system errors says in words of their own.
constexpr std::array<std::string_view, 7> kDatabaseTextsInWords{
    "disk I/O error", "database or disk is full", "attempt to write a readonly database", "database is locked",
    "unable to open database file", "file is not a database", "database disk image is malformed"};

}  // namespace

RouteAnswer read_route_answer(const ApiReply& reply) {
  RouteAnswer a;
  a.status = reply.status;
  // No connection opened, so the route never ran: the router answers in its own words.
  if (reply.status == "connection did not open") {
    a.status = "503 Service Unavailable";
    a.message = http::kDatabaseDownText;
    return a;
  }
  if (reply.status.empty() && reply.body.empty()) {
    a.answered = false;
    return a;
  }
  auto doc = base::json::parse(reply.body);
  const base::json::Value* ok = doc ? doc->find("ok") : nullptr;
  const base::json::Value* msg = doc ? doc->find("msg") : nullptr;
  a.message = msg && msg->is_string() ? msg->text : reply.body;
  a.done = reply.status == "200 OK" && ok && ok->boolean;
  return a;
}

bool shown_in_words(const RouteAnswer& answer) {
  if (!answer.answered) return true;
  if (said_in_words(answer.message)) return true;
  for (std::string_view text : kDatabaseTextsInWords)
    if (answer.message == text) return true;
  return false;
}

std::string describe(const RouteAnswer& answer) {
  if (!answer.answered) return "no answer";
  return answer.status + " " + answer.message;
}

}  // namespace testing_support
