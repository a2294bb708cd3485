#include "api/param_routes.h"

#include "api/device_forms.h"
#include "devices/device_admin.h"
#include "devices/device_people.h"
#include "devices/param_console.h"
#include "devices/param_snapshots.h"
#include "devices/timed_tables.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kScansNotMarked = "無法更新卡機讀取紀錄，未寫入卡機參數";

http::ParamMap body_form(const HttpRequest& req) { return http::parse_query(req.body_text); }

}  // namespace

RouteResult read_device_params(const HttpRequest&, RequestContext& ctx) {
  return reply_answer(devices::read_device_params_page(ctx.connect, ctx.devices));
}

RouteResult apply_device_params(const HttpRequest& req, RequestContext& ctx) {
  // A parameter write may change what the card machine's positions mean: every ledger read so far
  // is stale before anything is sent, or nothing is sent.
  if (!devices::mark_all_device_scans_dirty(*ctx.db)) return base::Refusal{base::RefusalKind::invalid_input, std::string(kScansNotMarked)};
  return reply_answer(devices::apply_device_params(ctx.connect, ctx.devices, params_write(body_form(req))));
}

RouteResult apply_params_template(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  return reply_answer(devices::handle_params_template_apply(ctx.connect, ctx.devices, http::query_value(form, "source"),
                                                            http::query_value(form, "targets")));
}

RouteResult list_param_snapshots(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(devices::handle_params_snapshots(*ctx.db));
}

RouteResult save_param_snapshot(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  return reply_answer(devices::handle_params_snapshot_save(*ctx.db, ctx.connect, ctx.devices,
                                                           http::query_value(form, "device"), http::query_value(form, "name")));
}

RouteResult delete_param_snapshot(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::delete_param_snapshot(*ctx.db, http::query_value(body_form(req), "id")));
}

RouteResult read_duty_table(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::read_duty_params(*ctx.db, ctx.devices, sent_fields(http::parse_query(req.query))));
}

RouteResult save_duty_table(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::save_duty_table(*ctx.db, ctx.devices, sent_fields(body_form(req))));
}

RouteResult read_bell_table(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::device_bell_api(*ctx.db, ctx.devices, sent_fields(http::parse_query(req.query)), false));
}

RouteResult save_bell_row(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::device_bell_api(*ctx.db, ctx.devices, sent_fields(body_form(req)), true));
}

RouteResult read_auto_open_table(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(
      devices::handle_params_auto_open(*ctx.db, ctx.devices, sent_fields(http::parse_query(req.query)), false));
}

RouteResult save_auto_open(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::handle_params_auto_open(*ctx.db, ctx.devices, sent_fields(body_form(req)), true));
}

RouteResult list_device_people(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::handle_params_users(*ctx.db, ctx.devices, http::query_value(http::parse_query(req.query), "device")));
}

RouteResult import_device_people(const HttpRequest& req, RequestContext& ctx) {
  return reply_answer(devices::import_people_from_device(*ctx.db, ctx.devices, device_import_form(body_form(req))));
}

RouteResult list_fingerprint_devices(const HttpRequest&, RequestContext& ctx) {
  return base::document(devices::fingerprint_devices(ctx.connect, ctx.devices));
}

}  // namespace api
