// The parameter page of the device console: every active card machine's parameters read at
// once (one thread per card machine), one parameter group written to one card machine and proven
// by reading it back, the option block of an E-series card machine copied to others, and the
// fingerprint-capable card machines. Every refusal comes before anything is sent; an unproven
// write is reported and never repeated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connect.h"
#include "devices/device_records.h"
#include "devices/console_helpers.h"
#include "devices/console_reply.h"

namespace devices {

// GET /api/params: {"ok":true,"controllers":[…]}, or the refusal "未設定卡機".
ConsoleReply read_device_params_page(const db::Connect& connect, const std::vector<ActiveDevice>& active);

// POST /api/params/apply (`device`, `kind` and the group's fields): the sentence, done only when
// read back equal. A field the form leaves out keeps the card machine's value, read under the
// same hold of the endpoint's lock as the write; a flag field sent is on for "1", "true" or "on"
// and off otherwise. A refused field is named: {"ok":false,"msg",…,"field":<its name>}.
struct ParamsWrite {
  std::string device, kind;
  SentFields fields;  // the group's fields the form sent
};
ConsoleReply apply_device_params(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                 const ParamsWrite& write);

// POST /api/params/template/apply (`source`, `targets`): {"ok","applied","total","source","results"}
// or the refusal.
ConsoleReply handle_params_template_apply(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                          std::string_view source, std::string_view targets);

// GET /api/fingerprint/devices: {"ok":true,"devices":[…]}, one entry per active card machine.
std::string fingerprint_devices(const db::Connect& connect, const std::vector<ActiveDevice>& active);

// Hundredths of a second as the console's seconds with one decimal ("2.4").
std::string seconds_text(std::uint16_t hundredths);

}  // namespace devices
