// The edge of the card-machine routes: the console's forms read into the typed requests of
// devices, the machine console, access and fingerprints, each refused as the console's form is
// when a field does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/door_actions.h"
#include "base/refusal.h"
#include "devices/device_admin.h"
#include "devices/endpoints.h"
#include "http/params.h"
#include "machine_console/console_clock.h"
#include "machine_console/device_people.h"
#include "machine_console/lan_scan.h"
#include "machine_console/param_console.h"
#include "machine_console/timed_tables.h"

namespace api {

// `targets` split at commas, empty pieces dropped; the refusal when the field is missing.
base::Outcome<std::vector<std::string>> target_selection(const http::ParamMap& form);

devices::TransportForm transport_form(const http::ParamMap& form);
devices::DeviceForm device_form(const http::ParamMap& form);
devices::DoorFields door_fields(const http::ParamMap& form);
access_rights::DoorCommand door_command(const http::ParamMap& form);

// The search's port and station range, each none when it does not read.
machine_console::LanScan lan_scan(const http::ParamMap& form);
// `fields` (a comma list of "card", "pin", "alias") and `overwrite` ("1").
machine_console::DevicePeopleImport device_people_import(const http::ParamMap& form);
// `preview_at`, when sent, a whole number: else the refusal "校時預覽時間格式無效；未傳送卡機命令".
base::Outcome<machine_console::ClockSync> clock_sync(const http::ParamMap& form);
// The snapshot number `id`, or the refusal "快照編號無效".
base::Outcome<std::int64_t> snapshot_id(const http::ParamMap& form);

// The group `kind` of a card machine of that series, its fields read as the group takes them: a
// field left out keeps the machine's value; one sent that does not read, or lies outside the
// group's range, is refused by name, the first in the group's order.
base::Outcome<machine_console::ParamsWrite> params_write(const http::ParamMap& form, bool h_series);

// The timed tables' fields. Numbers are whole decimals taken as sent, without trimming.
machine_console::DutyRange duty_range(const http::ParamMap& query);
base::Outcome<machine_console::DutyRow> duty_row(const http::ParamMap& form);
base::Outcome<machine_console::BellRow> bell_row(const http::ParamMap& form);
base::Outcome<machine_console::AutoOpenRowWrite> auto_open_row_write(const http::ParamMap& form);
base::Outcome<machine_console::AutoOpenSwitches> auto_open_switches(const http::ParamMap& form);

}  // namespace api
