// Placeholder of the clock, time-zone, holiday and lift items until the lift work lands; no job
// builder creates those kinds before it.
#include "jobs/apply_executor.h"
#include "jobs/config_items.h"

namespace jobs {

ItemOutcome run_config_item(db::Db&, const ConfigItem&, const devices::ActiveDevice&, bool) {
  return {ApplyItemState::skipped, std::string(kUnknownItemText)};
}

}  // namespace jobs
