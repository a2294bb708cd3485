// The three timed tables of an E-series card machine, read and edited row by row from the
// console: the duty time table (one record per weekday), the timed bell table and the automatic
// door-open table with its six switches. A read hands out the table's bytes as a token; a write
// brings it back, and under the endpoint's lock the table is read again, the write refused when it
// changed meanwhile, one row changed, the whole table written and read back.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "http/params.h"

namespace devices {

// GET /api/params/duty (`device`, `index`, `records`)
std::string read_duty_params(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& query);
// POST /api/params/duty (`device`, `index`, `token`, `day`)
std::string save_duty_table(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& form);
// GET and POST /api/params/bell; `write` tells the POST.
std::string device_bell_api(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& params,
                            bool write);
// GET and POST /api/params/auto-open (POST `kind` "row" or "flags"); `write` tells the POST.
std::string handle_params_auto_open(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& params,
                                    bool write);

}  // namespace devices
