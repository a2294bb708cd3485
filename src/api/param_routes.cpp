/*
 * Turns console requests about card machines into calls on machine_console and converts what comes
 * back, a document or a refusal, into a route result. Reads take their fields from the query and
 * writes from the body. The duty, bell and auto-open handlers first settle the machine through
 * table_machine, then read their fields, and stop at the first refusal. Nothing is kept here
 * between requests: the database and the devices come from the RequestContext.
 */
#include "api/param_routes.h"

#include "api/device_forms.h"
#include "devices/device_admin.h"
#include "http/params.h"
#include "machine_console/device_people.h"
#include "machine_console/param_console.h"
#include "machine_console/param_snapshots.h"
#include "machine_console/timed_tables.h"

namespace api {
namespace {

namespace mc = machine_console;

constexpr std::string_view kScansNotMarked = "無法更新卡機讀取紀錄，未寫入卡機參數";

http::ParamMap body_form(const HttpRequest& req) { return http::parse_query(req.body_text); }

// The card machine a timed table request names, found first: a machine that is not active or not
// E series is refused before any field is read.
base::Outcome<devices::ActiveDevice> table_machine(RequestContext& ctx, const http::ParamMap& form, mc::TimedTable table) {
  return mc::timed_table_machine(*ctx.db, ctx.devices, http::query_value(form, "device"), table);
}

}  // namespace

RouteResult read_device_params(const HttpRequest&, RequestContext& ctx) {
  return outcome_result(mc::read_device_params_page(ctx.connect, ctx.devices));
}

RouteResult apply_device_params(const HttpRequest& req, RequestContext& ctx) {
  // A parameter write may change what the card machine's positions mean: every ledger read so far
  // is stale before anything is sent, or nothing is sent.
  if (!devices::mark_all_device_scans_dirty(*ctx.db)) return base::Refusal{base::RefusalKind::invalid_input, std::string(kScansNotMarked)};
  const http::ParamMap form = body_form(req);
  // The target is settled before the fields because params_write needs its h_series flag to read
  // them. A refusal from either step ends the request, though the scans are already marked dirty
  // by then.
  auto target = mc::params_target(ctx.connect, ctx.devices, http::query_value(form, "device"));
  if (!target) return target.error();
  auto write = params_write(form, target->h_series);
  if (!write) return write.error();
  return outcome_result(mc::apply_device_params(*target, *write));
}

RouteResult apply_params_template(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  // Both values go on as the text that was sent; splitting `targets` and finding the machines is
  // left to the handler called here.
  return outcome_result(mc::handle_params_template_apply(ctx.connect, ctx.devices, http::query_value(form, "source"),
                                                  http::query_value(form, "targets")));
}

RouteResult list_param_snapshots(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(mc::handle_params_snapshots(*ctx.db));
}

RouteResult save_param_snapshot(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  return outcome_result(mc::handle_params_snapshot_save(*ctx.db, ctx.connect, ctx.devices, http::query_value(form, "device"),
                                                http::query_value(form, "name")));
}

RouteResult delete_param_snapshot(const HttpRequest& req, RequestContext& ctx) {
  // The id is read before the database is used, so an unreadable one deletes nothing.
  auto id = snapshot_id(body_form(req));
  if (!id) return id.error();
  return outcome_result(mc::delete_param_snapshot(*ctx.db, *id));
}

RouteResult read_duty_table(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  // The read and the save pass different values, duty_read and duty_write, so the machine check
  // can answer differently for the two. The bell and auto-open handlers pass one value for both
  // directions.
  auto machine = table_machine(ctx, query, mc::TimedTable::duty_read);
  if (!machine) return machine.error();
  return outcome_result(mc::read_duty_params(*machine, duty_range(query)));
}

RouteResult save_duty_table(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  auto machine = table_machine(ctx, form, mc::TimedTable::duty_write);
  if (!machine) return machine.error();
  auto row = duty_row(form);
  if (!row) return row.error();
  return outcome_result(mc::save_duty_table(*machine, *row));
}

RouteResult read_bell_table(const HttpRequest& req, RequestContext& ctx) {
  // The parsed query is a temporary that lives until this statement ends, which is long enough for
  // the lookup; a view taken from it must not be kept for later lines.
  auto machine = table_machine(ctx, http::parse_query(req.query), mc::TimedTable::bell);
  if (!machine) return machine.error();
  return outcome_result(mc::read_bell_rows(*machine));
}

RouteResult save_bell_row(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  auto machine = table_machine(ctx, form, mc::TimedTable::bell);
  if (!machine) return machine.error();
  auto row = bell_row(form);
  if (!row) return row.error();
  return outcome_result(mc::write_bell_row(*machine, *row));
}

RouteResult read_auto_open_table(const HttpRequest& req, RequestContext& ctx) {
  auto machine = table_machine(ctx, http::parse_query(req.query), mc::TimedTable::auto_open);
  if (!machine) return machine.error();
  return outcome_result(mc::read_auto_open(*machine));
}

RouteResult save_auto_open(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  auto machine = table_machine(ctx, form, mc::TimedTable::auto_open);
  if (!machine) return machine.error();
  // Selects both the fields that are read and the write that is made. The comparison is exact, and
  // it comes after the machine check, so a refused machine is reported ahead of a wrong kind.
  const std::string_view kind = http::query_value(form, "kind");
  if (kind == "row") {
    auto row = auto_open_row_write(form);
    if (!row) return row.error();
    return outcome_result(mc::write_auto_open_row(*machine, *row));
  }
  if (kind == "flags") {
    auto switches = auto_open_switches(form);
    if (!switches) return switches.error();
    return outcome_result(mc::write_auto_open_switches(*machine, *switches));
  }
  // An absent, empty or differently spelled kind ends here, with nothing sent to the machine.
  return base::Refusal{base::RefusalKind::invalid_input, std::string(mc::kAutoOpenBadKind)};
}

RouteResult list_device_people(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(
      mc::handle_params_users(*ctx.db, ctx.devices, http::query_value(http::parse_query(req.query), "device")));
}

RouteResult import_device_people(const HttpRequest& req, RequestContext& ctx) {
  // The form is not checked here, so a complaint about its fields has to come back from the import
  // itself.
  return outcome_result(mc::import_people_from_device(*ctx.db, ctx.devices, device_people_import(body_form(req))));
}

RouteResult list_fingerprint_devices(const HttpRequest&, RequestContext& ctx) {
  return mc::fingerprint_devices(ctx.connect, ctx.devices);
}

}  // namespace api
