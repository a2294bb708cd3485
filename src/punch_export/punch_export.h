// Punch files for outside payroll software, written on demand and automatically.
#pragma once

#include <string>

#include "db/connect.h"

namespace punch_export {

// Thread body, started with event collection: writes punch files for the changed punch dates
// (punches/changed_dates.h).
void auto_punch_export_worker(db::Connect connect);

}  // namespace punch_export
