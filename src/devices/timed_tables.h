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
#include "devices/console_helpers.h"
#include "devices/console_reply.h"

namespace devices {

// GET /api/params/duty (`device`, `index`, `records`)
ConsoleReply read_duty_params(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& query);
// POST /api/params/duty (`device`, `index`, `token`, `day`)
ConsoleReply save_duty_table(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& form);
// GET and POST /api/params/bell; `write` tells the POST.
ConsoleReply device_bell_api(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& params,
                             bool write);
// GET and POST /api/params/auto-open (POST `kind` "row" or "flags"); `write` tells the POST.
ConsoleReply handle_params_auto_open(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& params,
                                     bool write);

}  // namespace devices
