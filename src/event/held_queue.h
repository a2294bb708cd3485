// What the collection worker does for a card machine whose queue is held: it never observes the
// queue or removes anything; it lifts by itself only the holds whose cause is known to clear up,
// once it has proven that nothing is lost or doubled, and it keeps a read-only probe of the held
// machine fresh for the console. A removal whose read before sending failed never left the PC, so
// that hold is lifted too, after a pause that gives the line time to recover.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>

#include "db/sqlite.h"

namespace event {

using NodeInstants = std::map<std::uint8_t, std::chrono::steady_clock::time_point>;

struct HeldQueueTiming {
  std::chrono::milliseconds postflight_retry{5000};
  std::chrono::milliseconds preflight_release{5000};
  std::chrono::milliseconds held_probe{30000};
};

// What a worker remembers of its held machines from pass to pass.
struct HeldQueueMemory {
  NodeInstants last_postflight_retry;
  NodeInstants last_held_probe;
  // When the pause before the next try to lift a `preflight_read_failed` hold began.
  NodeInstants preflight_pause_began;
};

// Runs once per pass for a held machine; true when it lifted the hold. Failures are lines on
// standard error; the hold then stays.
bool handle_held_queue(db::Db& db, std::string_view endpoint, std::uint8_t node, std::string_view device_key,
                       std::string_view reason, HeldQueueMemory& memory, const HeldQueueTiming& timing = {});

// One line on standard error (a line feed is added).
void error_line(std::string_view text);

}  // namespace event
