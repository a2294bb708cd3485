// The per-thread state of day evaluations: how deeply evaluations are nested on this thread, and
// the closed-month snapshots the workbench's day evaluation has verified meanwhile. A snapshot is
// verified once per outermost evaluation instead of once per person; the cache lives exactly as
// long as the outermost evaluation, so a month reopened or closed again is seen by the next one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace attendance {

// The stored workbench rows of a closed month, as the day evaluation reads them.
struct CloseRowMap;

// One verified snapshot of a closed month.
struct CachedCloseSnapshot {
  std::string month;  // "YYYY-MM"
  std::int64_t close_version = 0;
  std::string sha256;
  std::shared_ptr<const CloseRowMap> rows;
};

inline constexpr std::size_t kCloseRowCacheMonths = 4;

// This thread's cache. Filled and reused only while `evaluation_depth()` is above 0.
std::vector<CachedCloseSnapshot>& close_row_cache();

// This thread's nesting depth, 0 outside any evaluation.
std::uint32_t evaluation_depth();

// Raises the depth for its lifetime; when the outermost one ends, the cache is emptied, also
// when the evaluation inside it failed.
class EvaluationDepth {
 public:
  EvaluationDepth();
  ~EvaluationDepth();
  EvaluationDepth(const EvaluationDepth&) = delete;
  EvaluationDepth& operator=(const EvaluationDepth&) = delete;
};

// What an evaluation read of the clock, so that a kept evaluation is known to hold until the
// clock reaches the first minute at which any comparison it made with the time would turn.
struct ClockWatch {
  std::optional<std::int64_t> now;      // the local clock in minutes since 1970-01-01, as read
  std::optional<std::int64_t> horizon;  // minutes after `now` at which a comparison turns first
  bool mixed = false;                   // two different readings: nothing can be kept
};

// Starts watching on this thread (ending any watch before); the comparisons below report to it.
void begin_clock_watch();
// Ends the watch and answers what it saw.
ClockWatch end_clock_watch();
// The clock an evaluation goes by, in minutes since 1970-01-01 local.
void note_clock_reading(std::int64_t now);
// `now < edge`, remembered when the answer can still turn (`edge` in the same frame as `now`).
bool clock_before(std::int64_t now, std::int64_t edge);

}  // namespace attendance
