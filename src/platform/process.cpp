#include "platform/process.h"

#include "base/once_cell.h"

namespace platform {

const std::optional<ChildJob>& child_process_job() {
  static base::OnceCell<std::optional<ChildJob>> job;
  return job.get_or_init([] { return create_child_job(); });
}

}  // namespace platform
