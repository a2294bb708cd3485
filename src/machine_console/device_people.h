// The parameter view's people: what one card machine holds at the positions of the register's
// first 500 people, listed beside the register, and copied back into the register on request.
// The import changes only the register, never a card machine or an access right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "base/answer.h"
#include "base/refusal.h"

namespace machine_console {

// GET /api/params/users (`device`): {"ok":true,"model","users":[…]} or the refusal.
base::Outcome<base::Document> handle_params_users(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                                 std::string_view device);

// POST /api/params/users/import (`device`, `fields`, `overwrite`): the summary sentence, or the refusal.
// Everything is read from the card machine first; the register is then changed in one
// transaction, so a failure leaves it as it was. A card or PIN another person holds is skipped.
struct DevicePeopleImport {
  std::string device;                       // its device key
  bool card = false, pin = false, alias = false;  // what is copied back
  bool overwrite = false;                   // also over what the register holds already
};
base::Outcome<base::Sentence> import_people_from_device(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                                        const DevicePeopleImport& request);

}  // namespace machine_console
