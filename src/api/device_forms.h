// The edge of the card-machine routes: the console's forms read into the typed requests of
// devices, access and fingerprints, and the two answer shapes their operations give.
#pragma once

#include <string>
#include <vector>

#include "access/door_actions.h"
#include "api/context.h"
#include "base/refusal.h"
#include "devices/console_helpers.h"
#include "devices/console_reply.h"
#include "devices/console_clock.h"
#include "devices/device_admin.h"
#include "devices/device_people.h"
#include "devices/endpoints.h"
#include "devices/lan_scan.h"
#include "devices/param_console.h"
#include "http/answers.h"
#include "http/params.h"

namespace api {

// 200 with the JSON body, or the refusal for the route's row to answer.
RouteResult body_answer(base::Outcome<std::string> r);
// 200 with {"ok":true,"msg":<sentence>}, or the refusal for the route's row to answer.
RouteResult sentence_answer(base::Outcome<std::string> r);
// The reply's document at 200; a sentence as {"ok":…,"msg":…}, with "field" after them when it
// names one.
RouteResult reply_answer(const devices::ConsoleReply& reply);
std::string reply_text(const devices::ConsoleReply& reply);

// The field as sent, or none when the form leaves it out.
std::optional<std::string> given_field(const http::ParamMap& form, std::string_view name);

// `targets` split at commas, empty pieces dropped; the refusal when the field is missing.
base::Outcome<std::vector<std::string>> target_selection(const http::ParamMap& form);

// Every field the form sent, as sent.
devices::SentFields sent_fields(const http::ParamMap& form);

devices::TransportForm transport_form(const http::ParamMap& form);
devices::DeviceForm device_form(const http::ParamMap& form);
devices::DoorFields door_fields(const http::ParamMap& form);
devices::ScanForm scan_form(const http::ParamMap& form);
devices::ParamsWrite params_write(const http::ParamMap& form);
devices::DeviceImportForm device_import_form(const http::ParamMap& form);
devices::ClockSyncForm clock_sync_form(const http::ParamMap& form);
access_rights::DoorCommand door_command(const http::ParamMap& form);

}  // namespace api
