#include "api/device_routes.h"

#include <optional>
#include <string>

#include "backup_restore/backups.h"
#include "api/device_forms.h"
#include "auth/audit.h"
#include "base/parse.h"
#include "devices/change_seq.h"
#include "devices/device_admin.h"
#include "jobs/devices_overview.h"
#include "jobs/sync_preview.h"
#include "event/access_events.h"
#include "devices/positions.h"
#include "devices/rooms.h"
#include "devices/slot_scans.h"
#include "machine_console/lan_scan.h"
#include "machine_console/reach_checks.h"
#include "protocol/transport.h"
#include "base/json.h"
#include "http/params.h"
#include "net/streams.h"

namespace api {
namespace {

constexpr const char* kRoomsSaveAuditAction = "rooms_save";
constexpr const char* kRoomsSaveAuditTarget = "房間設定";
constexpr const char* kRoomsSaveAuditOutcome = "調整樓層、房號或排列順序";

// A scan number: a whole number of at least 1, else 0 (which the scan refuses).
std::int64_t scan_id(const http::ParamMap& form) {
  auto id = base::parse_i64(http::query_value(form, "id"));
  return id && *id >= 1 ? *id : 0;
}

constexpr std::int64_t kDefaultOverviewHours = 24;

http::ParamMap body_form(const HttpRequest& req) { return http::parse_query(req.body_text); }

}  // namespace

RouteResult list_devices(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(devices::device_list_json(*ctx.db));
}

RouteResult list_serial_ports(const HttpRequest&, RequestContext&) {
  base::json::Array ports;
  for (auto& p : protocol::list_serial_ports()) ports.emplace_back(std::move(p));
  return base::answer_with_ok(true, base::json::Object{{"ports", std::move(ports)}});
}

RouteResult save_device_config(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(devices::save_device(*ctx.db, device_form(body_form(req)), ctx.actor()));
}

RouteResult save_device_door(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  return outcome_result(
      devices::save_door_settings(*ctx.db, http::query_value(form, "key"), door_fields(form), ctx.actor()));
}

RouteResult retire_or_restore_device(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  return outcome_result(devices::retire_device(*ctx.db, http::query_value(form, "action"), http::query_value(form, "key")));
}

RouteResult delete_retired_device(const HttpRequest& req, RequestContext& ctx) {
  const devices::SafetyBackup backup = [](db::Db& db, std::string_view label) {
    return backup_restore::create_backup(db, label, backup_restore::kKindRestoreGuard);
  };
  return outcome_result(devices::delete_device(*ctx.db, http::query_value(body_form(req), "key"), ctx.actor(), backup));
}

RouteResult probe_device_endpoint(const HttpRequest& req, RequestContext&) {
  return outcome_result(machine_console::probe_device(transport_form(body_form(req))));
}

RouteResult scan_lan_for_devices(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(machine_console::scan_subnet(lan_scan(body_form(req)), ctx.devices));
}

RouteResult ping_all_devices(const HttpRequest&, RequestContext& ctx) {
  return outcome_result(machine_console::ping_devices(*ctx.db, machine_console::system_pinger()));
}

RouteResult ping_one_device(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(machine_console::ping_device(*ctx.db, http::query_value(body_form(req), "device"),
                                                     machine_console::system_pinger(), machine_console::system_machine_ask()));
}

RouteResult test_device_connection(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(machine_console::test_device(*ctx.db, transport_form(body_form(req))));
}

RouteResult read_devices_overview(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  const std::int64_t hours = base::parse_i64(http::query_value(query, "hours")).value_or(kDefaultOverviewHours);
  return document_or_500(jobs::devices_overview(*ctx.db, hours));
}

RouteResult preview_device_sync(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  auto device = jobs::find_active_device(ctx.devices, http::query_value(query, "device"));
  if (!device) return base::Refusal{base::RefusalKind::not_found, std::string(jobs::kPickActiveText)};
  return document_or_500(jobs::sync_preview(*ctx.db, ctx.devices, *device));
}

RouteResult list_latest_events(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(event::list_access_events(*ctx.db));
}

RouteResult read_rooms_board(const HttpRequest& req, RequestContext& ctx) {
  const std::uint64_t live = net::live_connections().load();
  // A waiting poll holds no database connection; the board is read on one of its own.
  ctx.db.reset();
  const http::ParamMap query = http::parse_query(req.query);
  if (const std::string* wait = http::find_param(query, "wait_seq")) {
    if (auto seq = base::parse_u64(*wait)) {
      const bool moved =
          live < kLongPollConnectionLimit ? devices::wait_for_change(*seq) : devices::current_change_seq() != *seq;
      if (!moved) {
        return base::answer_with_ok(true,
                                    base::json::Object{{"seq", devices::current_change_seq()}, {"unchanged", true}});
      }
    }
  }
  auto db = ctx.connect();
  if (!db) return db::refused(db.error()).error();
  auto board = devices::list_rooms_live(*db);
  if (!board) return board.error();
  return std::move(*board);
}

RouteResult save_rooms(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const auto given = [&](std::string_view name) {
    const std::string* v = http::find_param(form, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  auto board = devices::save_rooms_layout(*ctx.db, {given("key"), given("floor"), given("room"), given("layout")});
  if (!board) return board.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kRoomsSaveAuditAction, kRoomsSaveAuditTarget,
                          auth::AuditOutcome::detail(kRoomsSaveAuditOutcome));
  return std::move(*board);
}

RouteResult read_ledger_status(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(devices::slot_scan_status(*ctx.db));
}

RouteResult start_ledger_scan(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  return outcome_result(devices::start_slot_scan(*ctx.db, ctx.devices, http::query_value(form, "device")));
}

RouteResult step_ledger_scan(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(devices::step_slot_scan(*ctx.db, ctx.devices, scan_id(http::parse_query(req.body_text))));
}

RouteResult stop_ledger_scan(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(devices::stop_slot_scan(*ctx.db, scan_id(http::parse_query(req.body_text))));
}

}  // namespace api
