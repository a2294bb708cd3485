// Console handlers of the organisation (departments, positions, assignments) and of a person's
// HR profile and employment history. Each opens its own connection from the database path and
// reads its own form fields or query; the router has already applied the permission gates.
#pragma once

#include <string>
#include <string_view>

#include "http/answers.h"

namespace api {

// POST /api/hr/department/save (`id`, `name`, `code`, `active`, `parent_id`, `manager_user_no`,
// `approvers`; absent keys keep what is stored).
http::HttpResponse save_department(const std::string& db_path, std::string_view body);

// POST /api/hr/department/delete, /api/hr/position/delete, /api/hr/department/move and
// /api/hr/assignment/batch, told apart by `path`.
http::HttpResponse hr_assignment_batch(const std::string& db_path, std::string_view path, std::string_view body,
                                 std::string_view username);

// POST /api/hr/position/save (`id`, `name`, `active`).
http::HttpResponse save_hr_position(const std::string& db_path, std::string_view body);

// POST /api/hr/assignment/save (`user_no`, `department_id`, `position_id`, `effective_from`).
http::HttpResponse save_hr_assignment(const std::string& db_path, std::string_view body, std::string_view username);

// GET /api/hr/organization (`page`, `q`): 500 on a failed read.
http::HttpResponse hr_organization(const std::string& db_path, std::string_view query);

// GET /api/people/profile (`user_no`): 500 on a failed read.
http::HttpResponse people_profile(const std::string& db_path, std::string_view query);

// GET /api/user/employment-history (`user_no`): always 200; every failure is
// {"ok":false,"history":[]}.
http::HttpResponse handle_user_employment_history(const std::string& db_path, std::string_view query);

}  // namespace api
