// The home page's parts that read folders above it: the to-do list of the overview and the own
// section's system block (backups and updates).
#pragma once

#include "auth/principal.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "home/home_overview.h"

namespace todos {

// Adds "todos", "snoozed" and "todo_failures" to the answer.
void add_home_todos(db::Db& db, const auth::AccountSession& session, const home::DeviceSide* side,
                    base::json::Object& answer);

// {backup, update}: each null when it cannot be read.
base::json::Value home_system_status(db::Db& db);

// Both, as home::overview_api takes them.
home::OverviewParts home_overview_parts();

}  // namespace todos
