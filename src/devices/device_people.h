// The parameter view's people: what one card machine holds at the positions of the register's
// first 500 people, listed beside the register, and copied back into the register on request.
// The import changes only the register, never a card machine or an access right.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "http/params.h"

namespace devices {

// GET /api/params/users (`device`): {"ok":true,"model","users":[…]} or the refusal.
std::string handle_params_users(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& query);

// POST /api/params/users/import (`device`, `fields`, `overwrite`): json_error with the summary.
// Everything is read from the card machine first; the register is then changed in one
// transaction, so a failure leaves it as it was. A card or PIN another person holds is skipped.
std::string import_people_from_device(db::Db& db, const std::vector<ActiveDevice>& active, const http::ParamMap& form);

}  // namespace devices
