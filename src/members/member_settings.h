// The member settings: plans and the words the console uses for members.
#pragma once

#include "base/json.h"
#include "db/sqlite.h"

namespace members {

// The member terms the console shows ("會員", "會員方案", "入會日", "到期日" by default).
base::json::Value member_terms(db::Db& db);

}  // namespace members
