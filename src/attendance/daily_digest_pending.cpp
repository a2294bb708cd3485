#include "attendance/daily_digest.h"

namespace attendance {

// Filled by attendance (exceptions): until then no digest is sent.
void send_daily_digest(const db::Connect&, const std::string&) {}

}  // namespace attendance
