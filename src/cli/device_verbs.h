// Card-machine test verbs for the event queue and for person slots. Each talks to one node at one
// endpoint through the same exchange layer and endpoint lock as the service's workers, prints
// what it sent, received and decoded, and never opens the database. Secrets print masked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "cli/dispatcher.h"

namespace cli {

VerbResult poll_verb(const Args& rest, Io& io);
VerbResult events_verb(const Args& rest, Io& io);
VerbResult status_verb(const Args& rest, Io& io);
VerbResult get_user_verb(const Args& rest, Io& io);
VerbResult set_user_verb(const Args& rest, Io& io);
VerbResult set_doors_verb(const Args& rest, Io& io);
VerbResult upload_user_verb(const Args& rest, Io& io);
VerbResult get_alias_verb(const Args& rest, Io& io);
VerbResult clear_user_verb(const Args& rest, Io& io);

// The endpoint and node every card-machine verb starts with (the first two arguments).
struct Target {
  std::string endpoint;
  std::uint8_t node = 0;
};
std::expected<Target, std::string> parse_target(const Args& rest);

// A number argument of at most `max`, or `fallback` when absent or unparsable.
std::uint64_t optional_number(const Args& rest, std::size_t index, std::uint64_t max, std::uint64_t fallback);
// A required decimal argument of at most `max`.
std::expected<std::uint64_t, std::string> required_number(const Args& rest, std::size_t index, std::uint64_t max);

}  // namespace cli
