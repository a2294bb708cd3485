#include "machine_console/param_console.h"

#include <fmt/format.h>

#include <array>
#include <expected>
#include <functional>
#include <mutex>
#include <set>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "machine_console/console_helpers.h"
#include "machine_console/probes.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace machine_console {
namespace {

using devices::ActiveDevice;
using protocol::Bytes;
using protocol::WriteCheck;

constexpr std::string_view kNoDevices = "未設定卡機";
constexpr std::string_view kHRelayLabel = "開門／警報時間";
constexpr std::string_view kHCloseLabel = "關門延遲";
constexpr std::string_view kERelayLabel = "開門時間";
constexpr std::string_view kHPrior = "（原值 開門{}s／警報{}s／關門延遲{}s）";
constexpr std::string_view kEPrior = "（原值 主{}s/WG{}s/警報{}s/電梯{}s）";
constexpr std::string_view kSourceNotActive = "來源卡機不在目前設定內";
constexpr std::string_view kSourceNotE = "參數範本僅支援 E 系列來源";
constexpr std::string_view kNoTargets = "請選擇至少一台目標卡機（不含來源）";
constexpr std::string_view kTargetNotE = "目標「{}」非 E 系列，未套用";
constexpr std::string_view kTargetNotActive = "目標卡機不在目前設定內";
constexpr std::string_view kSourceUnreadable = "來源選項讀取失敗：";
constexpr std::string_view kFingerprintOffline = "卡機離線，未讀取";
// A write of some fields of a group keeps the others as read; without that read nothing is sent.
constexpr std::string_view kCurrentUnreadable = "無法讀取卡機目前的參數，未送出任何寫入：";
constexpr std::string_view kCurrentTooShort = "卡機回覆的參數長度不足";

constexpr std::uint16_t kHRelayAddress = 18;
constexpr std::uint16_t kHCloseDelayAddress = 28;


base::Sentence check_answer(WriteCheck check, std::string_view prefix = {}) {
  return base::Sentence{check == WriteCheck::Verified, std::string(prefix) + std::string(protocol::write_check_text(check))};
}

std::unexpected<base::Refusal> refused(base::RefusalKind kind, std::string_view text) { return base::refuse(kind, text); }

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A thread body that answers null instead of letting a failure end the program.
std::function<std::string()> guarded(std::function<std::string()> body) {
  return [body = std::move(body)]() -> std::string {
    try {
      return body();
    } catch (...) {
      return "null";
    }
  };
}

// {"ok":true,"<name>":[…]} of entries whose JSON text is written already.
base::Document entries_document(std::string_view name, const std::vector<std::string>& entries) {
  base::json::Array written;
  written.reserve(entries.size());
  for (const std::string& e : entries) written.push_back(base::json::written(e));
  return base::answer_with_ok(true, base::json::ordered({{std::string(name), std::move(written)}}));
}

std::unexpected<base::Refusal> unreadable_answer(const base::IoError& error) {
  return refused(base::RefusalKind::unavailable, std::string(kCurrentUnreadable) + error.message);
}

// The bytes one field of a group covers in the group's content.
struct BlockField {
  std::size_t offset;
  Bytes bytes;
};

// The block write of the access, Edit password and master groups. The fields the form sent go
// over the block as the card machine holds it (read first unless they cover all of it), and the
// result is sent, acknowledged, read back and compared by `same`, all under one hold of the
// endpoint's lock, so that nothing another write put there in between is lost.
base::Outcome<base::Sentence> write_block_fields(const ActiveDevice& d, std::uint8_t block, std::size_t length,
                               const std::vector<BlockField>& fields,
                               const std::function<bool(const Bytes& content, const Bytes& reply_data)>& same) {
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  std::size_t covered = 0;
  for (const BlockField& f : fields) covered += f.bytes.size();
  Bytes content(length, 0);
  if (covered < length) {
    auto current = protocol::read_param_block(d.address, d.node, block);
    if (!current) return unreadable_answer(current.error());
    if (current->size() < length + 1) return unreadable_answer(base::invalid_data_error(std::string(kCurrentTooShort)));
    content.assign(current->begin() + 1, current->begin() + 1 + static_cast<std::ptrdiff_t>(length));
  }
  for (const BlockField& f : fields) {
    std::copy(f.bytes.begin(), f.bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(f.offset));
  }
  Bytes data{block};
  data.insert(data.end(), content.begin(), content.end());
  auto reply = protocol::exchange_diagnosed(d.address, protocol::encode_short_frame(d.node, protocol::kCmdParamWrite, data));
  if (!reply || !protocol::is_ack_reply(*reply)) return check_answer(WriteCheck::NoAck);
  auto back = protocol::read_param_block(d.address, d.node, block);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(same(content, *back) ? WriteCheck::Verified : WriteCheck::Mismatch);
}

base::Outcome<base::Sentence> apply_h(const ActiveDevice& d, const ParamsWrite& write) {
  using protocol::HParams;
  std::uint16_t address = 0;
  std::string_view label;
  std::vector<std::pair<std::optional<std::uint16_t>, std::uint16_t HParams::*>> values;
  if (const auto* relay = std::get_if<RelayTimesWrite>(&write)) {
    address = kHRelayAddress;
    label = kHRelayLabel;
    values = {{relay->main, &HParams::relay_main}, {relay->alarm, &HParams::relay_alarm}};
  } else if (const auto* close = std::get_if<CloseDelayWrite>(&write)) {
    address = kHCloseDelayAddress;
    label = kHCloseLabel;
    values = {{close->close_delay, &HParams::close_delay}};
  } else {
    return refused(base::RefusalKind::invalid_input, kHNotOpen);
  }
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto h = protocol::read_h_params_held(d.address, d.node);
  std::string prior;
  if (h) {
    prior = fmt::format(kHPrior, seconds_text(h->relay_main), seconds_text(h->relay_alarm), seconds_text(h->close_delay));
  }
  Bytes data;
  for (const auto& [value, member] : values) {
    if (!value && !h) return unreadable_answer(h.error());
    put_be16(data, value ? *value : (*h).*member);
  }
  auto check = protocol::write_param_block_verified_held(d.address, d.node, address, data);
  return check_answer(check.value_or(WriteCheck::Mismatch), std::string(label) + prior + "：");
}

base::Outcome<base::Sentence> apply_e_relay(const ActiveDevice& d, const RelayTimesWrite& write) {
  using protocol::RelayTimes;
  const std::array<std::pair<std::optional<std::uint16_t>, std::uint16_t RelayTimes::*>, 4> fields = {{
      {write.main, &RelayTimes::relay_main},
      {write.wg, &RelayTimes::relay_wg},
      {write.alarm, &RelayTimes::relay_alarm},
      {write.lift, &RelayTimes::relay_lift},
  }};
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto current = protocol::read_relay_times_held(d.address, d.node);
  std::string prior;
  if (current) {
    prior = fmt::format(kEPrior, seconds_text(current->relay_main), seconds_text(current->relay_wg),
                        seconds_text(current->relay_alarm), seconds_text(current->relay_lift));
  }
  RelayTimes times = current.value_or(RelayTimes{});
  for (const auto& [value, member] : fields) {
    if (value) {
      times.*member = *value;
    } else if (!current) {
      return unreadable_answer(current.error());
    }
  }
  return check_answer(protocol::write_relay_times_held(d.address, d.node, times), std::string(kERelayLabel) + prior + "：");
}

base::Outcome<base::Sentence> apply_e_access(const ActiveDevice& d, const AccessModeWrite& write) {
  std::vector<BlockField> fields;
  for (std::size_t at = 0; const std::optional<bool>& flag : {write.free_main, write.free_wg, write.black_uid}) {
    if (flag) fields.push_back({at, {static_cast<std::uint8_t>(*flag)}});
    ++at;
  }
  if (write.capacity) {
    if (*write.capacity > 2) return refused(base::RefusalKind::invalid_input, kCapacityRange);
    fields.push_back({3, {*write.capacity}});
  }
  if (write.pin_mode) {
    if (*write.pin_mode != 4 && *write.pin_mode != 8) return refused(base::RefusalKind::invalid_input, kPinModeRange);
    fields.push_back({4, {*write.pin_mode}});
  }
  return write_block_fields(d, protocol::kBlockAccessMode, 5, fields, [](const Bytes& c, const Bytes& r) {
    return r.size() >= 6 && (r[1] != 0) == (c[0] != 0) && (r[2] != 0) == (c[1] != 0) && (r[3] != 0) == (c[2] != 0) &&
           r[4] == c[3] && r[5] == c[4];
  });
}

base::Outcome<base::Sentence> apply_e_edit_password(const ActiveDevice& d, const EditPasswordWrite& write) {
  const std::uint32_t pw = write.password;
  const Bytes content{static_cast<std::uint8_t>(pw >> 24), static_cast<std::uint8_t>(pw >> 16),
                      static_cast<std::uint8_t>(pw >> 8), static_cast<std::uint8_t>(pw)};
  return write_block_fields(d, protocol::kBlockEditPassword, content.size(), {{0, content}},
                            [](const Bytes& c, const Bytes& r) {
                              return r.size() >= 5 && std::equal(c.begin(), c.end(), r.begin() + 1);
                            });
}

base::Outcome<base::Sentence> apply_e_master(const ActiveDevice& d, const MasterCardsWrite& write) {
  std::vector<BlockField> fields;
  for (std::size_t at = 0; const auto& slot_write : write.slots) {
    if (slot_write) {
      // An emptied slot holds no card; a card slot is four zero bytes and the card code.
      Bytes slot(8, 0xFF);
      if (const std::optional<std::uint32_t>& code = *slot_write) {
        // A code the machine keeps for "no card" would put another card than the one shown.
        if (*code == 0 || *code == 0xFFFFFFFFu) return refused(base::RefusalKind::invalid_input, kBadMasterCard);
        slot = {0, 0, 0, 0};
        for (int shift : {24, 16, 8, 0}) slot.push_back(static_cast<std::uint8_t>(*code >> shift));
      }
      fields.push_back({at, std::move(slot)});
    }
    at += 8;
  }
  return write_block_fields(d, protocol::kBlockMasterCards, 24, fields, [](const Bytes& c, const Bytes& r) {
    return r.size() > 24 && std::equal(c.begin(), c.end(), r.begin() + 1);
  });
}

void put_door_flags(const DoorFlagsWrite& write, protocol::DoorOptionFlags& flags) {
  for (std::size_t i = 0; i < kDoorFlagFields.size(); ++i) {
    if (write.flags[i]) flags.*kDoorFlagFields[i].second = *write.flags[i];
  }
}

base::Outcome<base::Sentence> apply_e_options(const ActiveDevice& d, const OptionsWrite& write) {
  using protocol::DeviceOptions;
  static constexpr std::array<std::uint8_t DeviceOptions::*, 4> kDelays = {
      &DeviceOptions::main_close_delay, &DeviceOptions::wg_close_delay, &DeviceOptions::arm_delay,
      &DeviceOptions::alarm_delay};
  auto check = protocol::change_controller_params(d.address, d.node, [&](DeviceOptions& o) {
    for (std::size_t i = 0; i < kDelays.size(); ++i) {
      if (write.delays[i]) o.*kDelays[i] = *write.delays[i];
    }
    if (write.duress_code) o.duress_code = *write.duress_code;
    if (write.max_error_lock) o.max_error_lock = *write.max_error_lock;
    put_door_flags(write.main, o.main);
    put_door_flags(write.wg, o.wg);
  });
  // An unreadable option block sent nothing, and the answer says so.
  if (!check) return refused(base::RefusalKind::unavailable, check.error().message);
  return check_answer(*check);
}

}  // namespace

std::string seconds_text(std::uint16_t hundredths) {
  const unsigned tenths = (static_cast<unsigned>(hundredths) + 5) / 10;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

base::Outcome<base::Document> read_device_params_page(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
  if (active.empty()) return refused(base::RefusalKind::not_found, kNoDevices);
  const std::set<std::string> offline = transport_health_of_device(connect);
  std::vector<std::function<std::string()>> bodies;
  bodies.reserve(active.size());
  for (const ActiveDevice& d : active) {
    const std::string key = devices::format_device_key(d);
    if (offline.contains(key)) {
      bodies.push_back(precomputed_answer(params_refusal_entry(d.node, offline_params_refusal(key))));
    } else {
      bodies.push_back(guarded([&connect, d] { return read_device_params_json(connect, d.address, d.node); }));
    }
  }
  return entries_document("controllers", run_probe_threads(bodies));
}

base::Outcome<ParamsTarget> params_target(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                          std::string_view device_key) {
  auto device = devices::find_active_device(active, device_key);
  if (!device) return refused(base::RefusalKind::not_found, kNotActiveNotSent);
  return ParamsTarget{*device, device_is_h_series(connect, device->address, device->node)};
}

base::Outcome<base::Sentence> apply_device_params(const ParamsTarget& target, const ParamsWrite& write) {
  const ActiveDevice& d = target.machine;
  if (target.h_series) return apply_h(d, write);
  if (const auto* w = std::get_if<RelayTimesWrite>(&write)) return apply_e_relay(d, *w);
  if (const auto* w = std::get_if<AccessModeWrite>(&write)) return apply_e_access(d, *w);
  if (const auto* w = std::get_if<EditPasswordWrite>(&write)) return apply_e_edit_password(d, *w);
  if (const auto* w = std::get_if<MasterCardsWrite>(&write)) return apply_e_master(d, *w);
  if (const auto* w = std::get_if<OptionsWrite>(&write)) return apply_e_options(d, *w);
  return refused(base::RefusalKind::invalid_input, kUnknownKind);
}

base::Outcome<base::Document> handle_params_template_apply(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                                    std::string_view source_key, std::string_view target_list) {
  auto source = devices::find_active_device(active, source_key);
  if (!source) return refused(base::RefusalKind::not_found, kSourceNotActive);
  if (!device_model_of(connect, source_key)) return refused(base::RefusalKind::conflict, kSourceNotE);
  std::vector<std::string> targets;
  for (std::string_view piece : base::split(target_list, ',')) {
    const std::string_view key = base::trim_ascii(piece);
    if (!key.empty() && key != source_key) targets.emplace_back(key);
  }
  if (targets.empty()) return refused(base::RefusalKind::invalid_input, kNoTargets);
  std::vector<ActiveDevice> machines;
  for (const std::string& key : targets) {
    if (!device_model_of(connect, key)) {
      return refused(base::RefusalKind::conflict, fmt::format(kTargetNotE, device_name_of(connect, key)));
    }
    auto d = devices::find_active_device(active, key);
    if (!d) return refused(base::RefusalKind::not_found, kTargetNotActive);
    machines.push_back(*d);
  }
  auto options = protocol::read_device_options(source->address, source->node);
  if (!options) return refused(base::RefusalKind::unavailable, std::string(kSourceUnreadable) + options.error().message);
  base::json::Array results;
  int applied = 0;
  for (std::size_t i = 0; i < machines.size(); ++i) {
    const WriteCheck check =
        protocol::write_controller_params(machines[i].address, machines[i].node, *options).value_or(WriteCheck::ReadbackFailed);
    if (check == WriteCheck::Verified) ++applied;
    results.push_back(base::json::ordered({{"device", targets[i]},
                                           {"name", device_name_of(connect, targets[i])},
                                           {"ok", check == WriteCheck::Verified},
                                           {"result", protocol::write_check_text(check)}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"applied", applied},
                                                        {"total", static_cast<int>(machines.size())},
                                                        {"source", device_name_of(connect, source_key)},
                                                        {"results", std::move(results)}}));
}

base::Document fingerprint_devices(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
  const std::set<std::string> offline = transport_health_of_device(connect);
  std::vector<std::function<std::string()>> bodies;
  bodies.reserve(active.size());
  for (const ActiveDevice& d : active) {
    const std::string key = devices::format_device_key(d);
    if (offline.contains(key)) {
      bodies.push_back(precomputed_answer(base::json::dump(base::json::ordered(
          {{"device", key}, {"ctrl_type", nullptr}, {"mode", kFingerprintOffline}, {"supported", false}, {"answered", false}}))));
    } else {
      bodies.push_back(guarded([d] { return fingerprint_capability_probe(d.address, d.node); }));
    }
  }
  return entries_document("devices", run_probe_threads(bodies));
}

}  // namespace machine_console
