#include "people/pending_deletions.h"

namespace people {

// Filled by the delayed deletion of people: no deletion waits yet.
void start_pending_deletion_worker(db::Connect) {}

}  // namespace people
