// Console handlers of the card-machine register: the device list and the serial ports, the rooms
// board with its long poll and its save, the position ledger and its scans. Each takes what the
// router read for it and returns the answer; the router writes the request's own audit rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/endpoints.h"
#include "http/answers.h"
#include "http/params.h"

namespace api {

// A long poll waits only while fewer connections than this are live, so that waiting requests
// cannot use up the connection slots.
inline constexpr std::uint64_t kLongPollConnectionLimit = 32;

// GET /api/devices.
http::HttpResponse get_devices(const std::string& db_path);
// GET /api/devices/serial-ports: {"ok":true,"ports":[…]}; opens no database.
http::HttpResponse get_serial_ports();
// GET /api/ledger.
http::HttpResponse get_ledger(const std::string& db_path);
// GET /api/rooms with an optional `wait_seq`; `live_connections` is the number now served.
http::HttpResponse get_rooms(const std::string& db_path, const http::ParamMap& query, std::uint64_t live_connections);
// POST /api/rooms/save with `key`, `floor`, `room`, `layout`; a save that went through also
// writes its "rooms_save" audit row for `actor` (a failure to write it changes nothing).
http::HttpResponse post_rooms_save(const std::string& db_path, const http::ParamMap& form, std::optional<std::int64_t> actor);

// POST /api/ledger/start (`device`), /api/ledger/step (`id`), /api/ledger/stop (`id`).
http::HttpResponse post_ledger_start(const std::string& db_path, const std::vector<devices::Endpoint>& active,
                               const http::ParamMap& form);
http::HttpResponse post_ledger_step(const std::string& db_path, const std::vector<devices::Endpoint>& active,
                              const http::ParamMap& form);
http::HttpResponse post_ledger_stop(const std::string& db_path, const http::ParamMap& form);

// The endpoint of a console device form: `transport` "tcp" (or empty) with `branch`, `host`,
// `port`, "serial" with `branch`, `com`; `node` for both.
devices::EndpointResult parse_device_transport(const http::ParamMap& form);

}  // namespace api
