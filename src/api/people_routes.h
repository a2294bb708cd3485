// Console routes of the person register: the person save and the people list reads.
#pragma once

#include <string_view>

#include "api/context.h"
#include "http/params.h"
#include "people/people_directory.h"

namespace api {

// The list filters of the people pages, from the query as decoded (not trimmed); `employment`
// falls back to `employment_default`.
people::PeopleListQuery people_list_query(const http::ParamMap& params, bool with_access,
                                          std::string_view employment_default);
// The directory download's filters (`employment` falling back to "active") and columns (`cols`).
people::DirectoryRequest directory_request(const http::ParamMap& params, bool with_access);

// POST /api/user/save: every answer is "200 OK" JSON. Success is
// {"ok":true,"msg":…,"user_no":N,"person":{position status}|null}.
RouteResult save_person(const HttpRequest& req, RequestContext& ctx);

// GET /api/users: every person; PINs only for an account with `people`.
RouteResult list_people(const HttpRequest& req, RequestContext& ctx);
// POST /api/user/copy-range: source, from, to, items, apply ("1" writes; anything else previews).
RouteResult copy_person_to_range(const HttpRequest& req, RequestContext& ctx);

// GET /api/users/page (`page`, `q`, `employment`, `access`, `from`, `to`, `dept`, `depts`,
// `sort`, `desc`): one page of 100 people.
RouteResult read_people_page(const HttpRequest& req, RequestContext& ctx);

// GET /api/users/selection: the positions of every matching person; needs `people` or `access`.
RouteResult select_people(const HttpRequest& req, RequestContext& ctx);

// GET /api/users/summary: {"ok":true,"total":N}.
RouteResult count_people(const HttpRequest& req, RequestContext& ctx);

// POST /api/users/batch-access: needs `access` ("403 Forbidden" otherwise); {"ok","msg"}.
RouteResult save_access_in_batch(const HttpRequest& req, RequestContext& ctx);

// POST /api/users/batch-hr: needs `people` ("403 Forbidden" otherwise); {"ok","msg"}.
RouteResult save_hr_in_batch(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
