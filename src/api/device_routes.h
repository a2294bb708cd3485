// Console handlers of the card-machine register: the device list and the serial ports, the rooms
// board with its long poll and its save, the position ledger and its scans.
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
