/*
 * Keeps the nesting count, the snapshot cache and the clock watch thread-local, so evaluations on
 * different threads never share them and no lock is needed.
 */
#include "attendance/evaluation_depth.h"

#include <algorithm>
#include <utility>

namespace attendance {
namespace {

thread_local std::uint32_t depth = 0;
thread_local std::vector<CachedCloseSnapshot> cache;
thread_local bool watching = false;
thread_local ClockWatch watch;

}  // namespace

std::vector<CachedCloseSnapshot>& close_row_cache() { return cache; }

std::uint32_t evaluation_depth() { return depth; }

EvaluationDepth::EvaluationDepth() { ++depth; }

EvaluationDepth::~EvaluationDepth() {
  if (--depth == 0) cache.clear();
}

}  // namespace attendance

namespace attendance {

void begin_clock_watch() {
  watching = true;
  watch = {};
}

ClockWatch end_clock_watch() {
  watching = false;
  return std::exchange(watch, {});
}

void note_clock_reading(std::int64_t now) {
  if (!watching) return;
  if (watch.now && *watch.now != now) watch.mixed = true;
  watch.now = now;
}

bool clock_before(std::int64_t now, std::int64_t edge) {
  // Only a future edge can still turn the answer. With now at 600, edges 660 and 630 leave a
  // horizon of 30, the nearer one.
  if (watching && edge > now) watch.horizon = std::min(watch.horizon.value_or(edge - now), edge - now);
  return now < edge;
}

}  // namespace attendance
