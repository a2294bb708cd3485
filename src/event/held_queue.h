// What the collection worker does for a card machine whose queue is held: it never observes the
// queue or removes anything; it lifts by itself only the holds whose cause is known to clear up,
// once it has proven that nothing is lost or doubled, and it keeps a read-only probe of the held
// machine fresh for the console. A removal whose read before sending failed, or that found the
// queue elsewhere because the machine restarted by itself, never left the PC, so that hold is
// lifted at the next visit. A sent removal whose reply was lost or spoilt, or whose
// read-back failed, is settled by looking at the queue: moved by exactly one, it happened, and that
// is taken at once; unmoved with the same oldest event, it did not, which is taken only after a
// pause, since a removal may reach the machine late; then the event is taken again from its stored
// receipt. Anything else is looked at again, a bounded number of times.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace event {

using NodeInstants = std::map<std::uint8_t, std::chrono::steady_clock::time_point>;

struct HeldQueueTiming {
  // How long after the doubt about a sent removal arose an unmoved queue may be taken to mean
  // that the removal never happened: on a line of its own a request cannot arrive after the reads
  // sent behind it, so a second is ample; through a branch link it may, so there the pause is
  // longer. Looks that decide nothing wait the back-off of a silent machine (from
  // `backoff_base`), never less than this pause.
  std::chrono::milliseconds sent_removal_pause{1000};
  std::chrono::milliseconds branch_sent_removal_pause{5000};
  std::chrono::milliseconds backoff_base{1500};
  // Looks that decide nothing before the hold is left to a person.
  std::uint32_t sent_removal_looks = 10;
  std::chrono::milliseconds held_probe{30000};
};

// base x 2^min(n, 6), at most 60 s: the pause after n passes in a row that reached no machine.
std::chrono::milliseconds silent_backoff(std::uint32_t n,
                                         std::chrono::milliseconds base = std::chrono::milliseconds(1500));

// The looks taken at the doubt about one sent removal.
struct SentRemovalLooks {
  std::int64_t advance = 0;
  std::uint32_t taken = 0;  // looks that decided nothing
  std::chrono::steady_clock::time_point next{};
  std::chrono::steady_clock::time_point not_removed_from{};
};

// What a worker remembers of its held machines from pass to pass.
struct HeldQueueMemory {
  std::map<std::uint8_t, SentRemovalLooks> sent_removal;
  NodeInstants last_held_probe;

  // When the next look at a sent removal is due, if one is (the worker need not pause longer).
  std::optional<std::chrono::steady_clock::time_point> next_look(const HeldQueueTiming& timing) const;
};

// Runs once per pass for a held machine; true when it lifted the hold. Failures are lines on
// standard error; the hold then stays.
bool handle_held_queue(db::Db& db, std::string_view endpoint, std::uint8_t node, std::string_view device_key,
                       std::string_view reason, HeldQueueMemory& memory, const HeldQueueTiming& timing = {});

// One line on standard error (a line feed is added).
void error_line(std::string_view text);

}  // namespace event
