// Small pieces shared by the console's card-machine operations: a card machine's parameters as
// the parameter page shows them, the family and name of a configured card machine, the machines
// whose event transport fails, and the key that compares a person's record on a card machine with
// the expected one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "protocol/device_params.h"
#include "protocol/persons.h"

namespace machine_console {

// The refusals of an operation whose card machine is not among the active ones: a write that was
// therefore not sent, and a choice the page must make again.
inline constexpr std::string_view kNotActiveNotSent = "指定卡機不在目前設定內，未傳送";
inline constexpr std::string_view kChooseActiveMachine = "請選擇使用中的卡機";

// The card machine's parameters: {"device","node","ok":false,"msg"} when the read fails, else
// the H-series or E-series form; the E form ends with `access`, the access-mode block as read
// (its three flags, `capacity`, `pin_mode`) or null. Never fails. The edit and general passwords are answered as null:
// no form sends them back and a secret is not shown. Runs on any thread (its own connection).
// The snapshot form also answers the master cards and the duress code as null: a snapshot is kept
// in every backup and is never written back.
enum class ParamsForm { page, snapshot };
// Not completed when the card machine could not be read.
base::Document read_device_params(const db::Connect& connect, std::string_view endpoint, std::uint8_t node,
                                  ParamsForm form = ParamsForm::page);
std::string read_device_params_json(const db::Connect& connect, std::string_view endpoint, std::uint8_t node,
                                    ParamsForm form = ParamsForm::page);

// The parameter page's entry of a card machine refused before its read: {"device","node","ok":false,"msg"},
// the device key the refusal's subject.
std::string params_refusal_entry(std::uint8_t node, const base::Refusal& refusal);

// Whether the configured card machine of that endpoint and node has model "H"; false on any error.
bool device_is_h_series(const db::Connect& connect, std::string_view endpoint, std::uint8_t node);
// Whether the configured model is exactly "E"; false otherwise and on any error.
bool device_model_of(const db::Connect& connect, std::string_view device_key);
// The configured name; the key itself when it cannot be read.
std::string device_name_of(const db::Connect& connect, std::string_view device_key);
// Device keys whose event transport is in "transport_error"; empty on any error.
std::set<std::string> transport_health_of_device(const db::Connect& connect);

// The door flags of the option block, each with its name: the member of the door's flag object
// in an answer, and after the door's prefix ("main_", "wg_") the field of the options form.
inline constexpr std::array<std::pair<std::string_view, bool protocol::DoorOptionFlags::*>, 10> kDoorFlagFields = {{
    {"antipassback", &protocol::DoorOptionFlags::antipassback},
    {"entry", &protocol::DoorOptionFlags::entry},
    {"force_open_alarm", &protocol::DoorOptionFlags::force_open_alarm},
    {"egress_button", &protocol::DoorOptionFlags::egress_button},
    {"skip_pin", &protocol::DoorOptionFlags::skip_pin},
    {"auto_lock", &protocol::DoorOptionFlags::auto_lock},
    {"attendance", &protocol::DoorOptionFlags::attendance},
    {"inhibit_keypad", &protocol::DoorOptionFlags::inhibit_keypad},
    {"fp_only", &protocol::DoorOptionFlags::fp_only},
    {"egress_beep", &protocol::DoorOptionFlags::egress_beep},
}};

}  // namespace machine_console
