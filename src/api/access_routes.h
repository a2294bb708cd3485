// Console handlers of access time zones, door groups and the access overview. Each works on the
// request's connection, reads its own parameters from the form body or query text, and answers
// "200 OK" with JSON unless it says otherwise.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/timezones: the zone list, or 500 with the standard read-failure answer.
RouteResult list_time_zones(const HttpRequest& req, RequestContext& ctx);

// POST /api/timezone/save: checks and stores one zone (`idx`, `name`, `holiday_pass`, `link`,
// `level`, `days`); nothing reaches a card machine.
RouteResult save_time_zone(const HttpRequest& req, RequestContext& ctx);

// POST /api/access/group/save: creates (`id` empty) or replaces a door group with its card
// machines (`devices`, each one in current use) and their doors (`doors:<device key>`).
RouteResult save_door_group(const HttpRequest& req, RequestContext& ctx);

// POST /api/access/group/add-device: adds one card machine (`device`) with every door to a group
// (`group_id`); with `apply` "1" also queues the group's people for that card machine.
RouteResult add_door_group_device(const HttpRequest& req, RequestContext& ctx);

// POST /api/access/group/delete: deletes a door group (`id`); its people move to the built-in
// group.
RouteResult delete_door_group(const HttpRequest& req, RequestContext& ctx);

// GET /api/access: door groups, card machines in current use, user capacity and zones.
RouteResult read_access_overview(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/rule-impact: how many people and card machines a change of zone `idx`
// (`kind` "timezone") or of the holiday rule (`kind` "holiday") reaches.
RouteResult count_rule_impact(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/diagnose (`user_no`, `device`, `door`, `at` as "YYYY-MM-DDTHH:MM"): the
// read-only check, line by line, of whether the person could pass that door at that minute.
RouteResult diagnose_access(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/diagnose-options: every person and the card machines in current use.
RouteResult list_diagnosis_options(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
