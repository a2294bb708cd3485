// Small pieces shared by the console's card-machine handlers: a card machine's parameters as the
// parameter page shows them, the family and name of a configured card machine, the machines whose
// event transport fails, the readers of sent times, bytes and door flags, the key that
// compares a person's record on a card machine with the expected one, and the remembered
// held-open state of doors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "protocol/device_clock.h"
#include "protocol/device_params.h"
#include "protocol/persons.h"

namespace devices {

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

// Whether the configured card machine of that endpoint and node has model "H"; false on any error.
bool device_is_h_series(const db::Connect& connect, std::string_view endpoint, std::uint8_t node);
// Whether the configured model is exactly "E"; false otherwise and on any error.
bool device_model_of(const db::Connect& connect, std::string_view device_key);
// The configured name; the key itself when it cannot be read.
std::string device_name_of(const db::Connect& connect, std::string_view device_key);
// Device keys whose event transport is in "transport_error"; empty on any error.
std::set<std::string> transport_health_of_device(const db::Connect& connect);

// The card machine's clock minus the host's local time, whole seconds truncated toward zero;
// none when the record is no valid date and time.
std::optional<std::int64_t> device_clock_drift(const protocol::ClockRecord& record);

// The fields of a parameter group that a form sent, by the group's field names, each as sent; a
// field left out is absent (the card machine keeps its value).
using SentFields = std::map<std::string, std::string, std::less<>>;

// Seconds 0 to 600 with a fraction, as hundredths (half away from zero); none when missing or out
// of range.
std::optional<std::uint16_t> centiseconds_param(const SentFields& form, std::string_view name);
// A trimmed unsigned 8-bit decimal; none when missing or unreadable.
std::optional<std::uint8_t> optional_byte_param(const SentFields& form, std::string_view name);
// The door flags whose fields (`prefix` + flag name) the form carries, put over `flags`: on when
// the field is "1", "true" or "on", off otherwise. A flag without its field keeps its value.
void put_door_option_fields(const SentFields& form, std::string_view prefix, protocol::DoorOptionFlags& flags);
// The field as sent, or null when it was not.
const std::string* sent_field(const SentFields& form, std::string_view name);
// The field as sent; empty when it was not.
std::string_view sent_value(const SentFields& form, std::string_view name);
// Whether the field was sent as "1", "true" or "on".
bool sent_flag(const SentFields& form, std::string_view name);

// The comparison key of a person record: card in bits 0-31, PIN 32-47, the access mode's two
// low bits 48-49, anti-passback bit 55, zone 56-63.
std::uint64_t pack_device_user_key(const protocol::CtrlUser& user);

// The door routes remember each door's held-open state after reading it, for the held-door list.
struct DoorHoldState {
  bool held_open = false;
  std::string read_at;  // local "%Y-%m-%d %H:%M:%S"
};
void record_door_hold_state(std::string_view device_key, bool held_open);
std::map<std::string, DoorHoldState> door_hold_states();

}  // namespace devices
