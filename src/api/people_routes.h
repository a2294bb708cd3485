// Console handlers of the person register: the person save and the people list reads. Each opens
// its own connection from the database path and reads its own form body or query text; the
// router has already applied the permission gates.
#pragma once

#include <string>
#include <string_view>

#include "people/people_list.h"
#include "http/answers.h"

namespace api {

// POST /api/user/save: the person save; every answer is "200 OK" JSON. Success is
// {"ok":true,"msg":…,"user_no":N,"person":{position status}|null}.
http::HttpResponse save_person(const std::string& db_path, std::string_view body, std::string_view username);

// GET /api/users: every person; PINs only for an account with `people`.
http::HttpResponse users_list(const std::string& db_path, bool has_people);

// GET /api/users/page (`page`, `q`, `employment`, `access`, `from`, `to`, `dept`, `depts`,
// `sort`, `desc`): one page of 100 people.
http::HttpResponse users_page(const std::string& db_path, std::string_view query, bool has_people, bool has_access,
                        const people::SyncStateLoader& load_states = {});

// GET /api/users/selection: the positions of every matching person.
http::HttpResponse users_selection(const std::string& db_path, std::string_view query, bool has_access,
                             const people::SyncStateLoader& load_states = {});

// GET /api/users/summary: {"ok":true,"total":N}.
http::HttpResponse users_summary(const std::string& db_path);

}  // namespace api
