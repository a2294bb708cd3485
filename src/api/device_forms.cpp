#include "api/device_forms.h"

#include <cmath>

#include "base/parse.h"
#include "base/strings.h"
#include "machine_console/console_helpers.h"
#include "machine_console/param_snapshots.h"

namespace api {
namespace {

namespace mc = machine_console;

constexpr std::string_view kNoTargetsText = "請選擇目標卡機";
constexpr double kMaxSeconds = 600.0;

std::string field(const http::ParamMap& form, std::string_view name) {
  return std::string(http::query_value(form, name));
}

std::unexpected<base::Refusal> refuse_field(std::string_view name, std::string_view text) {
  return std::unexpected(base::Refusal{base::RefusalKind::invalid_input, std::string(text), std::string(name)});
}

// A whole decimal number as sent, without trimming; none when missing or unreadable.
std::optional<std::uint32_t> number(const http::ParamMap& form, std::string_view name) {
  const std::string* v = http::find_param(form, name);
  return v ? base::parse_u32(*v) : std::nullopt;
}

// Blank or "0" is this site (0); a branch id of 1 or more; none for any other text.
std::optional<std::int64_t> branch_field(const http::ParamMap& form) {
  const std::string_view b = base::trim_space(http::query_value(form, "branch"));
  if (b.empty() || b == "0") return 0;
  auto id = base::parse_i64(b);
  if (!id || *id < 1) return std::nullopt;
  return id;
}

// Whether a sent flag field is on: "1", "true" or "on".
bool flag_on(std::string_view value) { return value == "1" || value == "true" || value == "on"; }

// Seconds 0 to 600 with a fraction, as hundredths (half away from zero); none when unreadable or
// out of range.
std::optional<std::uint16_t> hundredths(std::string_view text) {
  auto seconds = base::parse_real(base::trim_space(text));
  // Written as a range test that "nan" (which the number reader takes) fails too.
  if (!seconds || !(*seconds >= 0 && *seconds <= kMaxSeconds)) return std::nullopt;
  return static_cast<std::uint16_t>(std::round(*seconds * 100));
}

// A sent time field read into `out`; the refusal that names it when it does not read.
base::Outcome<void> read_time(const http::ParamMap& form, std::string_view name, std::string_view refusal,
                              std::optional<std::uint16_t>& out) {
  const std::string* v = http::find_param(form, name);
  if (!v) return {};
  out = hundredths(*v);
  if (!out) return refuse_field(name, refusal);
  return {};
}

// A sent byte field (trimmed decimal) read into `out`; the refusal that names it when it does not read.
base::Outcome<void> read_byte(const http::ParamMap& form, std::string_view name, std::string_view refusal,
                              std::optional<std::uint8_t>& out) {
  const std::string* v = http::find_param(form, name);
  if (!v) return {};
  out = base::parse_u8(base::trim_space(*v));
  if (!out) return refuse_field(name, refusal);
  return {};
}

base::Outcome<mc::ParamsWrite> h_group(const http::ParamMap& form, std::string_view kind) {
  if (kind == "relay") {
    mc::RelayTimesWrite w;
    if (auto r = read_time(form, "main", mc::kRelayRange, w.main); !r) return std::unexpected(r.error());
    if (auto r = read_time(form, "alarm", mc::kRelayRange, w.alarm); !r) return std::unexpected(r.error());
    return w;
  }
  if (kind == "closedelay") {
    // A group of one field: without it there is nothing to write.
    auto close = hundredths(http::query_value(form, "close_delay"));
    if (!http::find_param(form, "close_delay") || !close) return refuse_field("close_delay", mc::kCloseDelayRange);
    return mc::CloseDelayWrite{*close};
  }
  return base::refuse(base::RefusalKind::invalid_input, mc::kHNotOpen);
}

base::Outcome<mc::ParamsWrite> access_group(const http::ParamMap& form) {
  mc::AccessModeWrite w;
  for (auto [name, out] : {std::pair{"free_main", &w.free_main}, {"free_wg", &w.free_wg}, {"black_uid", &w.black_uid}}) {
    if (const std::string* v = http::find_param(form, name)) *out = flag_on(*v);
  }
  if (http::find_param(form, "capacity")) {
    auto capacity = number(form, "capacity");
    if (!capacity || *capacity > 2) return refuse_field("capacity", mc::kCapacityRange);
    w.capacity = static_cast<std::uint8_t>(*capacity);
  }
  if (http::find_param(form, "pin_mode")) {
    auto pin_mode = number(form, "pin_mode");
    if (!pin_mode || (*pin_mode != 4 && *pin_mode != 8)) return refuse_field("pin_mode", mc::kPinModeRange);
    w.pin_mode = static_cast<std::uint8_t>(*pin_mode);
  }
  return w;
}

base::Outcome<mc::ParamsWrite> master_group(const http::ParamMap& form) {
  mc::MasterCardsWrite w;
  for (std::size_t i = 0; std::string_view name : {"m0", "m1", "m2"}) {
    if (const std::string* v = http::find_param(form, name)) {
      // An emptied slot holds no card. A text that names no card, or a part the machine would
      // cut to 16 bits, would put another card than the one shown in the slot.
      const std::string_view text = base::trim_ascii(*v);
      if (text.empty()) {
        w.slots[i] = std::optional<std::uint32_t>();
      } else {
        const auto code = base::read_card_code(text);
        if (!code || *code == 0 || *code == 0xFFFFFFFFu) return refuse_field(name, mc::kBadMasterCard);
        w.slots[i] = std::optional<std::uint32_t>(*code);
      }
    }
    ++i;
  }
  return w;
}

void read_door_flags(const http::ParamMap& form, std::string_view prefix, mc::DoorFlagsWrite& out) {
  for (std::size_t i = 0; i < mc::kDoorFlagFields.size(); ++i) {
    const std::string name = std::string(prefix) + std::string(mc::kDoorFlagFields[i].first);
    if (const std::string* v = http::find_param(form, name)) out.flags[i] = flag_on(*v);
  }
}

base::Outcome<mc::ParamsWrite> options_group(const http::ParamMap& form) {
  mc::OptionsWrite w;
  for (std::size_t i = 0; std::string_view name : {"main_close_delay", "wg_close_delay", "arm_delay", "alarm_delay"}) {
    if (auto r = read_byte(form, name, mc::kDelayRange, w.delays[i++]); !r) return std::unexpected(r.error());
  }
  if (const std::string* v = http::find_param(form, "duress_code")) {
    const std::string_view duress = base::trim_ascii(*v);
    w.duress_code = duress.empty() ? std::optional<std::uint16_t>(0) : base::parse_u16(duress);
    if (!w.duress_code) return refuse_field("duress_code", mc::kDuressNumber);
  }
  if (auto r = read_byte(form, "max_error_lock", mc::kErrorLockRange, w.max_error_lock); !r) {
    return std::unexpected(r.error());
  }
  read_door_flags(form, "main_", w.main);
  read_door_flags(form, "wg_", w.wg);
  return w;
}

}  // namespace

base::Outcome<std::vector<std::string>> target_selection(const http::ParamMap& form) {
  const std::string* targets = http::find_param(form, "targets");
  if (!targets) return base::refuse(base::RefusalKind::invalid_input, kNoTargetsText);
  std::vector<std::string> out;
  for (std::string_view piece : base::split(*targets, ',')) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

devices::TransportForm transport_form(const http::ParamMap& form) {
  return {field(form, "transport"),
          branch_field(form),
          field(form, "host"),
          base::parse_u16(base::trim_space(http::query_value(form, "port"))),
          field(form, "com"),
          base::parse_u32(base::trim_space(http::query_value(form, "node")))};
}

devices::DoorFields door_fields(const http::ParamMap& form) {
  return {field(form, "door_name"), field(form, "direction")};
}

devices::DeviceForm device_form(const http::ParamMap& form) {
  devices::DeviceForm out;
  out.transport = transport_form(form);
  out.original = field(form, "original");
  out.model = field(form, "model");
  out.name = field(form, "name");
  out.area = field(form, "area");
  if (http::find_param(form, "power_saver")) out.power_saver = http::form_flag(form, "power_saver");
  if (http::find_param(form, "door_name") || http::find_param(form, "direction")) out.door = door_fields(form);
  return out;
}

access_rights::DoorCommand door_command(const http::ParamMap& form) {
  const std::string_view port = http::query_value(form, "port");
  std::optional<std::uint8_t> door = 0;
  if (!port.empty()) {
    door = base::parse_u8(port);
    if (door && std::to_string(*door) != port) door.reset();
  }
  return {field(form, "device"), field(form, "action"), door};
}

mc::LanScan lan_scan(const http::ParamMap& form) {
  return {field(form, "subnet"), base::parse_u16(http::query_value(form, "port")),
          base::parse_u8(http::query_value(form, "node_from")), base::parse_u8(http::query_value(form, "node_to"))};
}

mc::DevicePeopleImport device_people_import(const http::ParamMap& form) {
  mc::DevicePeopleImport out{field(form, "device")};
  for (std::string_view piece : base::split(http::query_value(form, "fields"), ',')) {
    out.card = out.card || piece == "card";
    out.pin = out.pin || piece == "pin";
    out.alias = out.alias || piece == "alias";
  }
  out.overwrite = http::query_value(form, "overwrite") == "1";
  return out;
}

base::Outcome<mc::ClockSync> clock_sync(const http::ParamMap& form) {
  mc::ClockSync out{field(form, "device"), std::nullopt};
  if (const std::string* at = http::find_param(form, "preview_at")) {
    out.preview_at = base::parse_i64(*at);
    if (!out.preview_at) return base::refuse(base::RefusalKind::invalid_input, mc::kPreviewInvalid);
  }
  return out;
}

base::Outcome<std::int64_t> snapshot_id(const http::ParamMap& form) {
  auto id = base::parse_i64(http::query_value(form, "id"));
  if (!id) return base::refuse(base::RefusalKind::invalid_input, mc::kBadSnapshotId);
  return *id;
}

base::Outcome<mc::ParamsWrite> params_write(const http::ParamMap& form, bool h_series) {
  const std::string_view kind = http::query_value(form, "kind");
  if (h_series) return h_group(form, kind);
  if (kind == "relay") {
    mc::RelayTimesWrite w;
    for (auto [name, out] : {std::pair{"main", &w.main}, {"wg", &w.wg}, {"alarm", &w.alarm}, {"lift", &w.lift}}) {
      if (auto r = read_time(form, name, mc::kRelayRange, *out); !r) return std::unexpected(r.error());
    }
    return w;
  }
  if (kind == "access") return access_group(form);
  if (kind == "editpw") {
    auto pw = base::parse_u32(base::trim_ascii(http::query_value(form, "pw")));
    if (!pw) return refuse_field("pw", mc::kEditPwNumber);
    return mc::EditPasswordWrite{*pw};
  }
  if (kind == "master") return master_group(form);
  if (kind == "options") return options_group(form);
  return base::refuse(base::RefusalKind::invalid_input, mc::kUnknownKind);
}

mc::DutyRange duty_range(const http::ParamMap& query) {
  return {number(query, "index").value_or(0), number(query, "records").value_or(7)};
}

base::Outcome<mc::DutyRow> duty_row(const http::ParamMap& form) {
  auto index = number(form, "index");
  if (!index || *index > 6) return base::refuse(base::RefusalKind::invalid_input, mc::kDutyBadWeekday);
  std::string token = field(form, "token");
  if (token.size() != 2 * protocol::kDutyRecordBytes) return base::refuse(base::RefusalKind::invalid_input, mc::kDutyNoToken);
  const std::string_view day = http::query_value(form, "day");
  auto record = day.size() == 2 * protocol::kDutyRecordBytes ? base::decode_hex(day) : std::nullopt;
  if (!record) return base::refuse(base::RefusalKind::invalid_input, mc::kDutyBadRecord);
  return mc::DutyRow{static_cast<std::uint8_t>(*index), std::move(token), mc::duty_sections(*record)};
}

base::Outcome<mc::BellRow> bell_row(const http::ParamMap& form) {
  auto row = number(form, "row"), start = number(form, "start"), on = number(form, "active"), days = number(form, "days");
  if (!row || !start || !on || !days) return base::refuse(base::RefusalKind::invalid_input, mc::kBellBadField);
  return mc::BellRow{*row, *start, *on, *days, field(form, "token")};
}

base::Outcome<mc::AutoOpenRowWrite> auto_open_row_write(const http::ParamMap& form) {
  auto row = number(form, "row"), start = number(form, "start"), stop = number(form, "stop"),
       ports = number(form, "ports"), days = number(form, "days");
  if (!row || !start || !stop || !ports || !days) return base::refuse(base::RefusalKind::invalid_input, mc::kRowBadField);
  return mc::AutoOpenRowWrite{*row, *start, *stop, *ports, *days, field(form, "token")};
}

base::Outcome<mc::AutoOpenSwitches> auto_open_switches(const http::ParamMap& form) {
  mc::AutoOpenSwitches out;
  for (std::size_t i = 0; i < out.flags.size(); ++i) {
    const std::string_view v = http::query_value(form, "flag" + std::to_string(i));
    if (v != "1" && v != "0") return base::refuse(base::RefusalKind::invalid_input, mc::kFlagsBadField);
    out.flags[i] = v == "1";
  }
  out.token = field(form, "token");
  return out;
}

}  // namespace api
