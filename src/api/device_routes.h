// Console handlers of the card-machine register: the device list and the serial ports, adding,
// editing, retiring and deleting card machines, probing, scanning and pinging them, their overview
// and sync preview, the latest events, the rooms board with its long poll and its save, the
// position ledger and its scans.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace api {

// A long poll waits only while fewer connections than this are live, so that waiting requests
// cannot use up the connection slots.
inline constexpr std::uint64_t kLongPollConnectionLimit = 32;

// GET /api/devices
RouteResult list_devices(const HttpRequest& req, RequestContext& ctx);
// GET /api/devices/serial-ports: {"ok":true,"ports":[…]}; reads no database.
RouteResult list_serial_ports(const HttpRequest& req, RequestContext& ctx);
// POST /api/device/save, /api/device/door, /api/device/retire, /api/device/delete.
RouteResult save_device_config(const HttpRequest& req, RequestContext& ctx);
RouteResult save_device_door(const HttpRequest& req, RequestContext& ctx);
RouteResult retire_or_restore_device(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_retired_device(const HttpRequest& req, RequestContext& ctx);
// POST /api/device/probe, /api/devices/scan: read-only model probes, no database.
RouteResult probe_device_endpoint(const HttpRequest& req, RequestContext& ctx);
RouteResult scan_lan_for_devices(const HttpRequest& req, RequestContext& ctx);
// POST /api/devices/ping, /api/device/ping, /api/device/test.
RouteResult ping_all_devices(const HttpRequest& req, RequestContext& ctx);
RouteResult ping_one_device(const HttpRequest& req, RequestContext& ctx);
RouteResult test_device_connection(const HttpRequest& req, RequestContext& ctx);
// GET /api/devices/overview with `hours` (24 when absent or no whole number).
RouteResult read_devices_overview(const HttpRequest& req, RequestContext& ctx);
// GET /api/devices/sync-preview with `device`.
RouteResult preview_device_sync(const HttpRequest& req, RequestContext& ctx);
// GET /api/events: the newest access events and door commands.
RouteResult list_latest_events(const HttpRequest& req, RequestContext& ctx);
// GET /api/rooms with an optional `wait_seq`: holds no database connection while it waits.
RouteResult read_rooms_board(const HttpRequest& req, RequestContext& ctx);
// POST /api/rooms/save with `key`, `floor`, `room`, `layout`; a save that went through also
// writes its "rooms_save" audit row (a failure to write it changes nothing).
RouteResult save_rooms(const HttpRequest& req, RequestContext& ctx);
// GET /api/ledger
RouteResult read_ledger_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/ledger/start (`device`), /api/ledger/step (`id`), /api/ledger/stop (`id`).
RouteResult start_ledger_scan(const HttpRequest& req, RequestContext& ctx);
RouteResult step_ledger_scan(const HttpRequest& req, RequestContext& ctx);
RouteResult stop_ledger_scan(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
