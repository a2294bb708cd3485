// Punch files for outside payroll software, written on demand and automatically.
#pragma once

#include <string>

#include "db/connect.h"

namespace punch_export {

// Thread body, started by event collection: writes punch files for the changed punch dates.
void auto_punch_export_worker(db::Connect connect);

// Adds a date ("YYYY-MM-DD") to the changed punch dates that the worker above reads.
void queue_punch_export_date(std::string date);

}  // namespace punch_export
