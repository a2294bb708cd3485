#include "attendance/approvers.h"

namespace attendance {

// Filled by the approval routing of attendance requests: nobody approves anyone yet.
auth::ApproverMap approver_map(db::Db&) { return {}; }

}  // namespace attendance
