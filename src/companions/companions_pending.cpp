#include "companions/companions.h"

namespace companions {

// Filled by the companion files refresh: no companion file is written yet.
void refresh_companions() {}

}  // namespace companions
