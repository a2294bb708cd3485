// Employee self-service payslips. The person is only ever the one linked to the session's
// account, never one named in the query.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/self/payslips: the published payslips of the linked person; 403 for an account
// without a linked person, 400 with a failure.
RouteResult list_own_payslips(const HttpRequest& req, RequestContext& ctx);

// GET /api/self/payslip (`run_id`): one payslip, its first opening recorded; 403 and 400 as above.
RouteResult open_own_payslip(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
