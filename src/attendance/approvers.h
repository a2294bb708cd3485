// Who approves whose attendance requests: the approver of each console account.
#pragma once

#include "auth/account_list.h"
#include "db/sqlite.h"

namespace attendance {

auth::ApproverMap approver_map(db::Db& db);

}  // namespace attendance
