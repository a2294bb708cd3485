/*
 * Builds the summary by appending clauses to the queued count, which is shown even at zero: queued
 * 0, offline 1, unchanged 0 gives "已排入 0 台；1 台離線待套用".
 */
#include "base/strings.h"
#include "jobs/apply_counts.h"

#include <fmt/format.h>

namespace jobs {
namespace {

constexpr std::string_view kQueuedText = "已排入 {} 台";
constexpr std::string_view kUnchangedText = "{} 台無變更";
constexpr std::string_view kOfflineText = "{} 台離線待套用";

}  // namespace

std::string apply_counts_text(std::int64_t queued, std::int64_t offline, std::int64_t unchanged) {
  std::string out = fmt::format(kQueuedText, queued);
  if (unchanged != 0) out += fmt::format("{}{}", base::kClauseJoin, fmt::format(kUnchangedText, unchanged));
  if (offline != 0) out += fmt::format("{}{}", base::kClauseJoin, fmt::format(kOfflineText, offline));
  return out;
}

}  // namespace jobs
