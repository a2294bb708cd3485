// Console routes of the weekly roster model: the shift catalogue, rosters and their assignments,
// company date exceptions, person schedules, and the schedule page's reads. The writing routes
// answer 200 with {"ok":…,"msg":…}, refusals included.
#pragma once

#include "api/context.h"
#include "attendance/roster/person_schedules.h"
#include "attendance/roster/rosters.h"
#include "attendance/roster/schedule_views.h"
#include "attendance/roster/shift_catalogue.h"
#include "http/params.h"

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

// The forms of these routes as the domain's requests. A shift's `id` that is no number is refused
// here ("編號無效"), as are the graces' ("late_grace 無效"), in the order the save meets them.
base::Outcome<attendance::ShiftForm> read_shift_form(const http::ParamMap& form);
base::Outcome<attendance::RosterForm> read_roster_form(const http::ParamMap& form);
attendance::AssignmentForm read_assignment_form(const http::ParamMap& form);
attendance::PersonMonthForm read_person_month_form(const http::ParamMap& form);
attendance::MonthCopyForm read_month_copy_form(const http::ParamMap& form);
attendance::PersonDayBatchForm read_person_day_batch_form(const http::ParamMap& form);
attendance::PersonDayForm read_person_day_form(const http::ParamMap& form);
attendance::RosterPreviewQuery read_roster_preview_query(const http::ParamMap& query);
// The form's `id` as a number, none when it is not one.
std::optional<std::int64_t> form_id(const http::ParamMap& form);

}  // namespace api
