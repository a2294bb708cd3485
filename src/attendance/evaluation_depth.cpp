#include "attendance/evaluation_depth.h"

namespace attendance {
namespace {

thread_local std::uint32_t depth = 0;
thread_local std::vector<CachedCloseSnapshot> cache;

}  // namespace

std::vector<CachedCloseSnapshot>& close_row_cache() { return cache; }

std::uint32_t evaluation_depth() { return depth; }

EvaluationDepth::EvaluationDepth() { ++depth; }

EvaluationDepth::~EvaluationDepth() {
  if (--depth == 0) cache.clear();
}

}  // namespace attendance
