#include "machine_console/console_helpers.h"

#include <array>

#include <fmt/format.h>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"
#include "devices/endpoints.h"
#include "devices/live_state.h"
#include "machine_console/probes.h"
#include "protocol/device_clock.h"
#include "protocol/reply_check.h"

namespace machine_console {
namespace {

using base::json::Value;

using protocol::DoorOptionFlags;

// Hundredths of a second as seconds with one decimal, the tenth rounded half up.
Value seconds_one_decimal(std::uint16_t hundredths) {
  const unsigned tenths = (static_cast<unsigned>(hundredths) + 5) / 10;
  return base::json::fixed(tenths / 10.0, 1);
}

// The reading is also kept as the machine's last clock reading, so that the card-machine list
// shows the same figure as this page.
std::pair<Value, Value> clock_texts(const db::Connect& connect, std::string_view endpoint, std::uint8_t node) {
  auto record = protocol::read_device_clock(endpoint, node);
  if (!record) return {Value(), Value()};
  const auto& r = *record;
  std::string text = fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", r[0], r[1], r[2], r[3], r[4], r[5]);
  const auto drift = devices::device_clock_drift(r);
  // A failed record leaves the list on its older reading; the page still shows this one.
  if (auto db = connect())
    (void)devices::record_device_clock(*db, devices::format_device_key(endpoint, node), drift, protocol::clock_record_text(r));
  return {Value(std::move(text)), drift ? Value(*drift) : Value()};
}

// A machine's answer and its entry in a list carry "ok" after the machine's key and node.
constexpr std::size_t kOkAfterMachine = 2;

base::Document failure_form(std::string_view key, std::uint8_t node, std::string_view message) {
  return base::answer_with_ok(false, base::json::ordered({{"device", key}, {"node", static_cast<unsigned>(node)}, {"msg", message}}),
                              kOkAfterMachine);
}

// A master card in the layout of a person record's first eight bytes: the card code in bytes 4-7.
Value master_card(const std::array<std::uint8_t, 8>& slot) {
  bool empty = true;
  for (std::uint8_t b : slot) empty = empty && b == 0xFF;
  if (empty) return Value();
  const std::uint32_t code = (std::uint32_t{slot[4]} << 24) | (std::uint32_t{slot[5]} << 16) |
                             (std::uint32_t{slot[6]} << 8) | slot[7];
  return Value(base::card_code_text(code));
}

Value door_flags_object(const DoorOptionFlags& f) {
  base::json::Members out;
  for (const auto& [name, member] : kDoorFlagFields) out.emplace_back(std::string(name), f.*member);
  return base::json::ordered(std::move(out));
}

std::optional<std::string> configured_model(const db::Connect& connect, std::string_view key) {
  auto db = connect();
  if (!db) return std::nullopt;
  auto model = db->query_text("SELECT model FROM configured_devices WHERE device_key=?1", key);
  if (!model || !*model) return std::nullopt;
  return **model;
}

}  // namespace

bool device_is_h_series(const db::Connect& connect, std::string_view endpoint, std::uint8_t node) {
  return configured_model(connect, devices::format_device_key(endpoint, node)) == "H";
}

bool device_model_of(const db::Connect& connect, std::string_view device_key) {
  return configured_model(connect, device_key) == "E";
}

std::string device_name_of(const db::Connect& connect, std::string_view device_key) {
  auto db = connect();
  if (!db) return std::string(device_key);
  auto name = db->query_text("SELECT name FROM configured_devices WHERE device_key=?1", device_key);
  return name && *name ? **name : std::string(device_key);
}

std::set<std::string> transport_health_of_device(const db::Connect& connect) {
  auto db = connect();
  if (!db) return {};
  auto rows = db->query_rows("SELECT source_device FROM event_transport_health WHERE state='transport_error'");
  if (!rows) return {};
  std::set<std::string> out;
  for (const auto& r : *rows) out.insert(r[0].s);
  return out;
}

base::Document read_device_params(const db::Connect& connect, std::string_view endpoint, std::uint8_t node,
                                  ParamsForm form) {
  const bool secrets = form == ParamsForm::page;
  const std::string key = devices::format_device_key(endpoint, node);
  const Value node_value = static_cast<unsigned>(node);
  if (device_is_h_series(connect, endpoint, node)) {
    auto [clock, drift] = clock_texts(connect, endpoint, node);
    auto h = protocol::read_h_params(endpoint, node);
    if (!h) return failure_form(key, node, h.error().message);
    return base::answer_with_ok(true, base::json::ordered({{"device", key},
                                                                {"node", node_value},
                                                                {"family", "H"},
                                                                {"relay_main", seconds_one_decimal(h->relay_main)},
                                                                {"relay_alarm", seconds_one_decimal(h->relay_alarm)},
                                                                {"close_delay", seconds_one_decimal(h->close_delay)},
                                                                {"op_mode", static_cast<unsigned>(h->op_mode)},
                                                                {"edit_password", nullptr},
                                                                {"clock", std::move(clock)},
                                                                {"clock_drift", std::move(drift)}}),
                                kOkAfterMachine);
  }
  auto data = protocol::read_param_block_locked(endpoint, node, protocol::kBlockOptions);
  if (!data) return failure_form(key, node, data.error().message);
  auto base_fields = protocol::decode_option_block(*data);
  if (!base_fields) return failure_form(key, node, protocol::kOptionsTooShortText);
  // Without the relay block the door relays come from the option block's first two times.
  protocol::RelayTimes relays{base_fields->values[0], base_fields->values[1], 0, 0};
  if (auto r = protocol::read_relay_times(endpoint, node)) relays = *r;
  const auto access_read = protocol::read_device_access_mode(endpoint, node);
  const protocol::DeviceAccessMode access = access_read.value_or(protocol::DeviceAccessMode{});
  // The access group's form opens with the block as read, PIN mode and its own capacity byte
  // included; null when the block could not be read.
  Value access_block;
  if (access_read) {
    access_block = base::json::ordered({{"free_main", access.free_main},
                                        {"free_wg", access.free_wg},
                                        {"black_uid", access.black_uid},
                                        {"capacity", static_cast<unsigned>(access.capacity)},
                                        {"pin_mode", static_cast<unsigned>(access.pin_mode)}});
  }
  base::json::Array masters;
  auto cards = protocol::read_master_card(endpoint, node);
  for (std::size_t i = 0; i < 3; ++i) masters.push_back(cards && secrets ? master_card((*cards)[i]) : Value());
  auto [clock, drift] = clock_texts(connect, endpoint, node);
  Value options;
  if (auto o = protocol::read_device_options(endpoint, node)) {
    options = base::json::ordered({{"main", door_flags_object(o->main)},
                                   {"wg", door_flags_object(o->wg)},
                                   {"main_close_delay", static_cast<unsigned>(o->main_close_delay)},
                                   {"wg_close_delay", static_cast<unsigned>(o->wg_close_delay)},
                                   {"arm_delay", static_cast<unsigned>(o->arm_delay)},
                                   {"alarm_delay", static_cast<unsigned>(o->alarm_delay)},
                                   {"duress_code", secrets ? Value(static_cast<unsigned>(o->duress_code)) : Value()},
                                   {"max_error_lock", static_cast<unsigned>(o->max_error_lock)}});
  }
  const auto& b = *base_fields;
  return base::answer_with_ok(true, base::json::ordered({
      {"device", key},
      {"node", node_value},
      {"ctrl_type", static_cast<unsigned>(b.ctrl_type)},
      {"main_door", static_cast<unsigned>(b.main_door)},
      {"wg_door", static_cast<unsigned>(b.wg_door)},
      {"relay_main", seconds_one_decimal(relays.relay_main)},
      {"relay_wg", seconds_one_decimal(relays.relay_wg)},
      {"relay_alarm", seconds_one_decimal(relays.relay_alarm)},
      {"relay_lift", seconds_one_decimal(relays.relay_lift)},
      {"access_mode", static_cast<unsigned>(b.access_mode)},
      {"capacity_mode", static_cast<unsigned>(b.capacity_mode)},
      {"biometric_mode", fingerprint_mode_text(b.bio_mode)},
      {"free_main", access.free_main},
      {"free_wg", access.free_wg},
      {"black_uid", access.black_uid},
      {"antipassback_main", (b.main_flags & 0x80) != 0},
      {"egress_main", (b.main_flags & 0x10) != 0},
      {"edit_password", nullptr},
      {"general_password", nullptr},
      {"masters", std::move(masters)},
      {"clock", std::move(clock)},
      {"clock_drift", std::move(drift)},
      {"options", std::move(options)},
      {"access", std::move(access_block)},
  }), kOkAfterMachine);
}

std::string params_refusal_entry(std::uint8_t node, const base::Refusal& refusal) {
  return base::json::dump(failure_form(refusal.subject, node, refusal.text).body);
}

std::string read_device_params_json(const db::Connect& connect, std::string_view endpoint, std::uint8_t node,
                                    ParamsForm form) {
  return base::json::dump(read_device_params(connect, endpoint, node, form).body);
}

}  // namespace machine_console
