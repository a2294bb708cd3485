// The lift page's one read: cars with their floors, the card machines that may control a car,
// every person with the floor text and the cars the person may use, the configured floor names,
// the active departments and the remembered user range. From the database alone.
#pragma once

#include <string>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace lift {

// The answer, or the first database error's text.
base::Outcome<base::Document> lift_overview(db::Db& db);

}  // namespace lift
