// The per-thread state of day evaluations: how deeply evaluations are nested on this thread, and
// the closed-month snapshots the workbench's day evaluation has verified meanwhile. A snapshot is
// verified once per outermost evaluation instead of once per person; the cache lives exactly as
// long as the outermost evaluation, so a month reopened or closed again is seen by the next one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace attendance {

// The stored workbench rows of a closed month by (person id, "YYYY-MM-DD").
using CloseRowMap = std::map<std::pair<std::int64_t, std::string>, base::json::Value>;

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

}  // namespace attendance
