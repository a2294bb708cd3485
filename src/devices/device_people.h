// The parameter view's people: what one card machine holds at the positions of the register's
// first 500 people, listed beside the register, and copied back into the register on request.
// The import changes only the register, never a card machine or an access right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/console_reply.h"

namespace devices {

// GET /api/params/users (`device`): {"ok":true,"model","users":[…]} or the refusal.
ConsoleReply handle_params_users(db::Db& db, const std::vector<ActiveDevice>& active, std::string_view device);

// POST /api/params/users/import (`device`, `fields`, `overwrite`): the summary sentence, or the refusal.
// Everything is read from the card machine first; the register is then changed in one
// transaction, so a failure leaves it as it was. A card or PIN another person holds is skipped.
struct DeviceImportForm {
  std::string device, fields, overwrite;  // each as sent; empty when not given
};
ConsoleReply import_people_from_device(db::Db& db, const std::vector<ActiveDevice>& active,
                                       const DeviceImportForm& form);

}  // namespace devices
