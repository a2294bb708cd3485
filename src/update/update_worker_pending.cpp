#include "update/update.h"

namespace update {

// Filled by the update worker: until then no update is looked for or installed on its own.
void update_worker(db::Connect) {}

}  // namespace update
