// What a person is told by a route's answer, for the fault sweeps that run an operation through
// its route: whether it said done, and the words of a refusal.
#pragma once

#include <string>

#include "support/api_call.h"

namespace testing_support {

struct RouteAnswer {
  bool done = false;      // "200 OK" and the envelope's `ok` true
  bool answered = true;   // false: the connection was closed without an answer
  std::string status;
  std::string message;    // the envelope's `msg`, else the body
};

// The answer the handler gave, or the router's own for a connection that did not open.
RouteAnswer read_route_answer(const ApiReply& reply);

// Whether a person reads a refusal in words: our own words first (said_in_words), the database's
// own text alone where the console names its kind in words (a failed disk, a full disk, a file
// that cannot be written), or no answer at all, which the console reports as a lost connection.
bool shown_in_words(const RouteAnswer& answer);

// "status message" for a failure message.
std::string describe(const RouteAnswer& answer);

}  // namespace testing_support
