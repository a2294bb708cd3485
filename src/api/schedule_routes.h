// Console routes of the weekly roster model: the shift catalogue, rosters and their assignments,
// company date exceptions, person schedules, and the schedule page's reads. The writing routes
// answer 200 with {"ok":…,"msg":…}, refusals included.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/attendance/shift/save and /shift/delete.
RouteResult save_catalogue_shift(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_catalogue_shift(const HttpRequest& req, RequestContext& ctx);

// POST /api/attendance/roster/save, /assign and /assignment/delete.
RouteResult save_weekly_roster(const HttpRequest& req, RequestContext& ctx);
RouteResult assign_weekly_roster(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_roster_assignment(const HttpRequest& req, RequestContext& ctx);

// POST /api/attendance/calendar/save (`date`, `kind`, `shift_id`, `name`) and /calendar/delete.
RouteResult save_calendar_exception(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_calendar_exception(const HttpRequest& req, RequestContext& ctx);

// POST /api/attendance/person-schedule/save, /delete, /copy-month and /save-month.
RouteResult save_person_day_for_people(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_person_day(const HttpRequest& req, RequestContext& ctx);
RouteResult copy_person_schedule_month(const HttpRequest& req, RequestContext& ctx);
RouteResult save_person_schedule_month(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/schedules: the schedule page's listing, or 500 on a failed read.
RouteResult list_schedules(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/roster-preview and /person-schedule/month: 200 with the document or with
// `ok` false and the refusal.
RouteResult preview_weekly_roster(const HttpRequest& req, RequestContext& ctx);
RouteResult read_person_schedule_month(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
