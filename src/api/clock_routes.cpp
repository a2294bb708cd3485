/*
 * Saves and reads the clock schedule through the scheduler and sends a one-off sync to the machine
 * console; a refusal from the form check, the save or the sync goes back for the common exit to
 * answer.
 */
#include "api/clock_routes.h"

#include "api/device_forms.h"
#include "base/strings.h"
#include "machine_console/console_clock.h"
#include "http/params.h"
#include "scheduler/clock_schedule.h"

namespace api {
namespace {

constexpr std::string_view kOn = "1";

}  // namespace

RouteResult read_clock_schedule(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(scheduler::clock_schedule_api(*ctx.db));
}

RouteResult save_clock_schedule(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // Only exactly "1" switches on: "true" from an old page switches off.
  const bool enabled = http::find_param(form, "enabled") && http::query_value(form, "enabled") == kOn;
  // A field that is not sent counts as off, so a form has to send both switches on each save.
  const bool at_startup = http::find_param(form, "at_startup") && http::query_value(form, "at_startup") == kOn;
  std::vector<std::string> times;
  // Blank pieces are dropped: "08:00, ,12:30" gives the two times 08:00 and 12:30. Order and
  // repeats are kept as sent.
  for (std::string_view piece : base::split(http::query_value(form, "times"), ',')) {
    piece = base::trim_ascii(piece);
    if (!piece.empty()) times.emplace_back(piece);
  }
  auto saved = scheduler::save_clock_schedule(*ctx.db, std::move(times), enabled, at_startup);
  if (!saved) return saved.error();
  return base::said(scheduler::kScheduleSavedText);
}

RouteResult sync_device_clock(const HttpRequest& req, RequestContext& ctx) {
  auto request = clock_sync(http::parse_query(req.body_text));
  // A form that does not pass ends here, before clock_sync_apply is called.
  if (!request) return request.error();
  return outcome_result(machine_console::clock_sync_apply(*ctx.db, ctx.devices, *request));
}

}  // namespace api
