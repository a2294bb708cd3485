// Console handlers of access time zones, door groups and the access overview. Each opens its own
// connection from the database path, reads its own parameters from the form body or query
// text, and answers "200 OK" with JSON unless it says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_records.h"
#include "jobs/apply_queue.h"
#include "http/answers.h"

namespace api {

// GET /api/timezones: the zone list, or 500 with the standard read-failure answer.
http::HttpResponse timezones_list(const std::string& db_path);

// POST /api/timezone/save: checks and stores one zone (`idx`, `name`, `holiday_pass`, `link`,
// `level`, `days`); nothing reaches a card machine.
http::HttpResponse handle_timezone_save(const std::string& db_path, std::string_view body);

// POST /api/access/group/save: creates (`id` empty) or replaces a door group with its card
// machines (`devices`, each one of `active`) and their doors (`doors:<device key>`).
http::HttpResponse save_access_group(const std::string& db_path, std::string_view body,
                               const std::vector<devices::ActiveDevice>& active);

// POST /api/access/group/add-device: adds one card machine (`device`) with every door to a group
// (`group_id`); with `apply` "1" also queues the group's people for that card machine through
// `create_job`.
http::HttpResponse add_group_device(const std::string& db_path, std::string_view body, std::optional<std::int64_t> account,
                              const jobs::PeopleApplyJobFn& create_job = jobs::create_people_apply_job);

// POST /api/access/group/delete: deletes a door group (`id`); its people move to the built-in
// group.
http::HttpResponse handle_access_group_delete(const std::string& db_path, std::string_view body,
                                        std::optional<std::int64_t> account);

// GET /api/access: door groups, card machines in current use, user capacity and zones.
http::HttpResponse access_overview(const std::string& db_path, const std::vector<devices::ActiveDevice>& active);

// GET /api/access/rule-impact: how many people and card machines a change of zone `idx`
// (`kind` "timezone") or of the holiday rule (`kind` "holiday") reaches.
http::HttpResponse access_rule_impact(const std::string& db_path, std::string_view query, std::size_t active_devices);

}  // namespace api
