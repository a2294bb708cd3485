// What the workbench page needs to edit plans and days: the newest version of every shift and
// plan family, the catalogue shifts offered as ready-made shifts (negative ids, `legacy` true),
// the card machines in service, the department list and the revision a later save must quote.
// The roster import reads its shift codes from the same answer.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// {"departments":[…],"devices":[{"key","name"}…],"ok":true,"plans":[…],"revision":n,"shifts":[…]};
// any failure ends the call without a partial answer.
base::Outcome<base::Document> workbench_config(db::Db& db);

// The distinct departments of staff with a current person, whatever their employment status,
// "未分部門" for people without one, in the database's text order.
db::Result<std::vector<std::string>> workbench_department_list(db::Db& db);

}  // namespace attendance
