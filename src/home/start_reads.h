// The reads the first pages after a start need, made at the start so that the pages find them
// kept instead of waiting for them: everybody's card-machine sync states (the people list's
// reminder order and the home page's sync tally), the day board of the current work date, and
// the newest payroll month's review list and readiness checks.
#pragma once

#include "db/sqlite.h"

namespace home {

// A read that fails is left for the page to make again.
void make_start_reads(db::Db& db);

}  // namespace home
