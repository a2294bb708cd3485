#include "housekeeping/housekeeping.h"

namespace housekeeping {

// Filled by the housekeeping loop: no housekeeping pass runs yet.
void housekeeping_loop(db::Connect) {}

}  // namespace housekeeping
