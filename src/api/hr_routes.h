// Console routes of the organisation (departments, positions, assignments) and of a person's HR
// profile and employment history. Every write needs `people` on top of the route table.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/hr/department/save (`id`, `name`, `code`, `active`, `parent_id`, `manager_user_no`,
// `approvers`; absent keys keep what is stored).
RouteResult save_department(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/department/delete (`id`).
RouteResult delete_department(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/department/move (`id`, `parent_id`, `order`: the new sibling order).
RouteResult move_department(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/position/save (`id`, `name`, `active`).
RouteResult save_hr_position(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/position/delete (`id`).
RouteResult delete_hr_position(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/assignment/save (`user_no`, `department_id`, `position_id`, `effective_from`).
RouteResult save_hr_assignment(const HttpRequest& req, RequestContext& ctx);

// POST /api/hr/assignment/batch (`user_nos`, `department_id`, `position_id`), effective today.
RouteResult assign_people_in_batch(const HttpRequest& req, RequestContext& ctx);

// GET /api/hr/organization (`page`, `q`): 500 on a failed read.
RouteResult read_organisation(const HttpRequest& req, RequestContext& ctx);

// GET /api/people/profile (`user_no`): 500 on a failed read.
RouteResult read_person_profile(const HttpRequest& req, RequestContext& ctx);

// GET /api/user/employment-history (`user_no`): always 200; every failure is
// {"ok":false,"history":[]}.
RouteResult list_employment_history(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
