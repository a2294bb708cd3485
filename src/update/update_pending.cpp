#include "update/update.h"

namespace update {

// Filled by cloud services and updates: no update is looked for or installed yet.
void update_worker(db::Connect) {}

}  // namespace update
