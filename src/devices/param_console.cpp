#include "devices/param_console.h"

#include <fmt/format.h>

#include <array>
#include <expected>
#include <functional>
#include <mutex>
#include <set>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/console_helpers.h"
#include "devices/probes.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace devices {
namespace {

using protocol::Bytes;
using protocol::WriteCheck;

constexpr std::string_view kNoDevices = "未設定卡機";
constexpr std::string_view kNotActiveNotSent = "指定卡機不在目前設定內，未傳送";
constexpr std::string_view kRelayRange = "開門/警報秒數須為 0~600";
constexpr std::string_view kCloseDelayRange = "關門延遲秒數須為 0~600";
constexpr std::string_view kHNotOpen = "此項目 H 系列尚未開放（格式未經實機驗證），未傳送";
constexpr std::string_view kCapacityRange = "容量模式須為 0/1/2";
constexpr std::string_view kPinModeRange = "PIN 模式須為 4 或 8";
constexpr std::string_view kEditPwNumber = "Edit 密碼須為數字";
constexpr std::string_view kDelayRange = "關門延遲／警戒／警報延遲須為 0~255 秒";
constexpr std::string_view kDuressNumber = "脅迫密碼須為數字";
constexpr std::string_view kErrorLockRange = "連續錯誤上鎖次數須為 0~255";
constexpr std::string_view kUnknownKind = "未知的參數類型";
// The word the person card refuses with: a master card is typed the same way.
constexpr std::string_view kBadMasterCard = "卡號無效";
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


ConsoleReply answer(bool ok, std::string_view text) { return reply_said(ok, text); }

ConsoleReply check_answer(WriteCheck check, std::string_view prefix = {}) {
  return answer(check == WriteCheck::Verified, std::string(prefix) + std::string(protocol::write_check_text(check)));
}

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A number taken as sent, without trimming.
std::optional<unsigned> untrimmed_number(const SentFields& form, std::string_view name) {
  if (!sent_field(form, name)) return std::nullopt;
  return base::parse_u32(sent_value(form, name));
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
std::string entries_document(std::string_view name, const std::vector<std::string>& entries) {
  std::string out;
  base::json::Writer w(out);
  w.open_object().member("ok", true).open_array(name);
  for (const std::string& e : entries) w.json(e);
  w.close_array().close_object();
  return out;
}

// A refusal of one field, named so that the form can mark it.
ConsoleReply field_refusal(std::string_view field, std::string_view text) { return reply_field_refused(field, text); }

ConsoleReply unreadable_answer(const base::IoError& error) {
  return answer(false, std::string(kCurrentUnreadable) + error.message);
}

bool sent(const SentFields& form, std::string_view field) { return sent_field(form, field) != nullptr; }

// The values of the fields the form sends, in the order of `fields`, each read by `read` (none for
// a field left out); or the refusal that names the first field sent that does not read.
template <typename Value, typename Member, std::size_t N>
std::expected<std::array<std::optional<Value>, N>, ConsoleReply> sent_values(
    const SentFields& form, const std::array<std::pair<std::string_view, Member>, N>& fields,
    std::optional<Value> (*read)(const SentFields&, std::string_view), std::string_view refusal) {
  std::array<std::optional<Value>, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!sent(form, fields[i].first)) continue;
    values[i] = read(form, fields[i].first);
    if (!values[i]) return std::unexpected(field_refusal(fields[i].first, refusal));
  }
  return values;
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
ConsoleReply write_block_fields(const ActiveDevice& d, std::uint8_t block, std::size_t length,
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

// One H-series group: a run of 16-bit times in memory, each field with its place in HParams.
struct HGroup {
  std::uint16_t address;
  std::vector<std::pair<std::string_view, std::uint16_t protocol::HParams::*>> fields;
  std::string_view range_text;
  std::string_view label;
  bool field_required;  // a group of one field: without it there is nothing to write
};

ConsoleReply apply_h(const ActiveDevice& d, std::string_view kind, const SentFields& form) {
  using protocol::HParams;
  static const HGroup kRelay{kHRelayAddress, {{"main", &HParams::relay_main}, {"alarm", &HParams::relay_alarm}},
                             kRelayRange, kHRelayLabel, false};
  static const HGroup kCloseDelay{kHCloseDelayAddress, {{"close_delay", &HParams::close_delay}}, kCloseDelayRange,
                                  kHCloseLabel, true};
  const HGroup* group = kind == "relay" ? &kRelay : kind == "closedelay" ? &kCloseDelay : nullptr;
  if (!group) return answer(false, kHNotOpen);
  std::vector<std::optional<std::uint16_t>> values;
  for (const auto& [name, member] : group->fields) {
    const bool wanted = group->field_required || sent(form, name);
    values.push_back(wanted ? centiseconds_param(form, name) : std::nullopt);
    if (wanted && !values.back()) return field_refusal(name, group->range_text);
  }
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto h = protocol::read_h_params_held(d.address, d.node);
  std::string prior;
  if (h) {
    prior = fmt::format(kHPrior, seconds_text(h->relay_main), seconds_text(h->relay_alarm), seconds_text(h->close_delay));
  }
  Bytes data;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] && !h) return unreadable_answer(h.error());
    put_be16(data, values[i] ? *values[i] : (*h).*(group->fields[i].second));
  }
  auto check = protocol::write_param_block_verified_held(d.address, d.node, group->address, data);
  return check_answer(check.value_or(WriteCheck::Mismatch), std::string(group->label) + prior + "：");
}

ConsoleReply apply_e_relay(const ActiveDevice& d, const SentFields& form) {
  using protocol::RelayTimes;
  static constexpr std::array<std::pair<std::string_view, std::uint16_t RelayTimes::*>, 4> kFields = {{
      {"main", &RelayTimes::relay_main},
      {"wg", &RelayTimes::relay_wg},
      {"alarm", &RelayTimes::relay_alarm},
      {"lift", &RelayTimes::relay_lift},
  }};
  auto read = sent_values(form, kFields, centiseconds_param, kRelayRange);
  if (!read) return read.error();
  const auto& values = *read;
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto current = protocol::read_relay_times_held(d.address, d.node);
  std::string prior;
  if (current) {
    prior = fmt::format(kEPrior, seconds_text(current->relay_main), seconds_text(current->relay_wg),
                        seconds_text(current->relay_alarm), seconds_text(current->relay_lift));
  }
  RelayTimes times = current.value_or(RelayTimes{});
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (values[i]) {
      times.*kFields[i].second = *values[i];
    } else if (!current) {
      return unreadable_answer(current.error());
    }
  }
  return check_answer(protocol::write_relay_times_held(d.address, d.node, times), std::string(kERelayLabel) + prior + "：");
}

ConsoleReply apply_e_access(const ActiveDevice& d, const SentFields& form) {
  std::vector<BlockField> fields;
  for (std::size_t at = 0; std::string_view flag : {"free_main", "free_wg", "black_uid"}) {
    if (sent(form, flag)) fields.push_back({at, {static_cast<std::uint8_t>(sent_flag(form, flag))}});
    ++at;
  }
  if (sent(form, "capacity")) {
    auto capacity = untrimmed_number(form, "capacity");
    if (!capacity || *capacity > 2) return field_refusal("capacity", kCapacityRange);
    fields.push_back({3, {static_cast<std::uint8_t>(*capacity)}});
  }
  if (sent(form, "pin_mode")) {
    auto pin_mode = untrimmed_number(form, "pin_mode");
    if (!pin_mode || (*pin_mode != 4 && *pin_mode != 8)) return field_refusal("pin_mode", kPinModeRange);
    fields.push_back({4, {static_cast<std::uint8_t>(*pin_mode)}});
  }
  return write_block_fields(d, protocol::kBlockAccessMode, 5, fields, [](const Bytes& c, const Bytes& r) {
    return r.size() >= 6 && (r[1] != 0) == (c[0] != 0) && (r[2] != 0) == (c[1] != 0) && (r[3] != 0) == (c[2] != 0) &&
           r[4] == c[3] && r[5] == c[4];
  });
}

ConsoleReply apply_e_edit_password(const ActiveDevice& d, const SentFields& form) {
  auto pw = base::parse_u32(base::trim_ascii(sent_value(form, "pw")));
  if (!pw) return field_refusal("pw", kEditPwNumber);
  const Bytes content{static_cast<std::uint8_t>(*pw >> 24), static_cast<std::uint8_t>(*pw >> 16),
                      static_cast<std::uint8_t>(*pw >> 8), static_cast<std::uint8_t>(*pw)};
  return write_block_fields(d, protocol::kBlockEditPassword, content.size(), {{0, content}},
                            [](const Bytes& c, const Bytes& r) {
                              return r.size() >= 5 && std::equal(c.begin(), c.end(), r.begin() + 1);
                            });
}

ConsoleReply apply_e_master(const ActiveDevice& d, const SentFields& form) {
  std::vector<BlockField> fields;
  for (std::size_t at = 0; std::string_view field : {"m0", "m1", "m2"}) {
    if (sent(form, field)) {
      // An emptied slot holds no card; a card slot is four zero bytes and the card code.
      const std::string_view text = base::trim_ascii(sent_value(form, field));
      Bytes slot(8, 0xFF);
      if (!text.empty()) {
        // A text that names no card, or a part the machine would cut to 16 bits, would put
        // another card than the one shown in the slot.
        const auto code = base::read_card_code(text);
        if (!code || *code == 0 || *code == 0xFFFFFFFFu) return field_refusal(field, kBadMasterCard);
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

ConsoleReply apply_e_options(const ActiveDevice& d, const SentFields& form) {
  using protocol::DeviceOptions;
  static constexpr std::array<std::pair<std::string_view, std::uint8_t DeviceOptions::*>, 4> kDelays = {{
      {"main_close_delay", &DeviceOptions::main_close_delay},
      {"wg_close_delay", &DeviceOptions::wg_close_delay},
      {"arm_delay", &DeviceOptions::arm_delay},
      {"alarm_delay", &DeviceOptions::alarm_delay},
  }};
  auto read = sent_values(form, kDelays, optional_byte_param, kDelayRange);
  if (!read) return read.error();
  const auto& delays = *read;
  std::optional<std::uint16_t> duress_code;
  if (sent(form, "duress_code")) {
    const std::string_view duress = base::trim_ascii(sent_value(form, "duress_code"));
    duress_code = duress.empty() ? std::optional<std::uint16_t>(0) : base::parse_u16(duress);
    if (!duress_code) return field_refusal("duress_code", kDuressNumber);
  }
  std::optional<std::uint8_t> error_lock;
  if (sent(form, "max_error_lock")) {
    error_lock = optional_byte_param(form, "max_error_lock");
    if (!error_lock) return field_refusal("max_error_lock", kErrorLockRange);
  }
  auto check = protocol::change_controller_params(d.address, d.node, [&](DeviceOptions& o) {
    for (std::size_t i = 0; i < kDelays.size(); ++i) {
      if (delays[i]) o.*kDelays[i].second = *delays[i];
    }
    if (duress_code) o.duress_code = *duress_code;
    if (error_lock) o.max_error_lock = *error_lock;
    put_door_option_fields(form, "main_", o.main);
    put_door_option_fields(form, "wg_", o.wg);
  });
  // An unreadable option block sent nothing, and the answer says so.
  if (!check) return answer(false, check.error().message);
  return check_answer(*check);
}

}  // namespace

std::string seconds_text(std::uint16_t hundredths) {
  const unsigned tenths = (static_cast<unsigned>(hundredths) + 5) / 10;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

ConsoleReply read_device_params_page(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
  if (active.empty()) return answer(false, kNoDevices);
  const std::set<std::string> offline = transport_health_of_device(connect);
  std::vector<std::function<std::string()>> bodies;
  bodies.reserve(active.size());
  for (const ActiveDevice& d : active) {
    const std::string key = format_device_key(d);
    if (offline.contains(key)) {
      bodies.push_back(precomputed_answer(offline_params_answer(key, d.node)));
    } else {
      bodies.push_back(guarded([&connect, d] { return read_device_params_json(connect, d.address, d.node); }));
    }
  }
  return reply_body(entries_document("controllers", run_probe_threads(bodies)));
}

ConsoleReply apply_device_params(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                 const ParamsWrite& write) {
  auto device = find_active_device(active, write.device);
  if (!device) return answer(false, kNotActiveNotSent);
  const std::string_view kind = write.kind;
  const SentFields& form = write.fields;
  if (device_is_h_series(connect, device->address, device->node)) return apply_h(*device, kind, form);
  if (kind == "relay") return apply_e_relay(*device, form);
  if (kind == "access") return apply_e_access(*device, form);
  if (kind == "editpw") return apply_e_edit_password(*device, form);
  if (kind == "master") return apply_e_master(*device, form);
  if (kind == "options") return apply_e_options(*device, form);
  return answer(false, kUnknownKind);
}

ConsoleReply handle_params_template_apply(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                          std::string_view source_key, std::string_view target_list) {
  auto source = find_active_device(active, source_key);
  if (!source) return answer(false, kSourceNotActive);
  if (!device_model_of(connect, source_key)) return answer(false, kSourceNotE);
  std::vector<std::string> targets;
  for (std::string_view piece : base::split(target_list, ',')) {
    const std::string_view key = base::trim_ascii(piece);
    if (!key.empty() && key != source_key) targets.emplace_back(key);
  }
  if (targets.empty()) return answer(false, kNoTargets);
  std::vector<ActiveDevice> devices;
  for (const std::string& key : targets) {
    if (!device_model_of(connect, key)) return answer(false, fmt::format(kTargetNotE, device_name_of(connect, key)));
    auto d = find_active_device(active, key);
    if (!d) return answer(false, kTargetNotActive);
    devices.push_back(*d);
  }
  auto options = protocol::read_device_options(source->address, source->node);
  if (!options) return answer(false, std::string(kSourceUnreadable) + options.error().message);
  base::json::Array results;
  int applied = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const WriteCheck check =
        protocol::write_controller_params(devices[i].address, devices[i].node, *options).value_or(WriteCheck::ReadbackFailed);
    if (check == WriteCheck::Verified) ++applied;
    results.push_back(base::json::ordered({{"device", targets[i]},
                                           {"name", device_name_of(connect, targets[i])},
                                           {"ok", check == WriteCheck::Verified},
                                           {"result", protocol::write_check_text(check)}}));
  }
  return reply_body(base::json::dump(base::json::ordered({{"ok", true},
                                               {"applied", applied},
                                               {"total", static_cast<int>(devices.size())},
                                               {"source", device_name_of(connect, source_key)},
                                               {"results", std::move(results)}})));
}

std::string fingerprint_devices(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
  const std::set<std::string> offline = transport_health_of_device(connect);
  std::vector<std::function<std::string()>> bodies;
  bodies.reserve(active.size());
  for (const ActiveDevice& d : active) {
    const std::string key = format_device_key(d);
    if (offline.contains(key)) {
      bodies.push_back(precomputed_answer(base::json::dump(base::json::ordered(
          {{"device", key}, {"ctrl_type", nullptr}, {"mode", kFingerprintOffline}, {"supported", false}, {"answered", false}}))));
    } else {
      bodies.push_back(guarded([d] { return fingerprint_capability_probe(d.address, d.node); }));
    }
  }
  return entries_document("devices", run_probe_threads(bodies));
}

}  // namespace devices
