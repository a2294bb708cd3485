#include "devices/param_console.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <mutex>
#include <set>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/console_helpers.h"
#include "devices/probes.h"
#include "http/answers.h"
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

constexpr std::uint16_t kHRelayAddress = 18;
constexpr std::uint16_t kHCloseDelayAddress = 28;


std::string answer(bool ok, std::string_view text) { return http::json_error(ok, text); }

std::string check_answer(WriteCheck check, std::string_view prefix = {}) {
  return answer(check == WriteCheck::Verified, std::string(prefix) + std::string(protocol::write_check_text(check)));
}

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A number taken as sent, without trimming.
std::optional<unsigned> untrimmed_number(const http::ParamMap& form, std::string_view name) {
  if (!http::find_param(form, name)) return std::nullopt;
  return base::parse_u32(http::query_value(form, name));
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

std::string joined_entries(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i];
  }
  return out;
}

// The block write of the access, Edit password and master groups: sent, acknowledged, the same
// block read back under one hold of the endpoint's lock, and compared by `same`.
WriteCheck write_block_verified(const ActiveDevice& d, std::uint8_t block, const Bytes& content,
                                const std::function<bool(const Bytes& reply_data)>& same) {
  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  Bytes data{block};
  data.insert(data.end(), content.begin(), content.end());
  auto reply = protocol::exchange_diagnosed(d.address, protocol::encode_short_frame(d.node, protocol::kCmdParamWrite, data));
  if (!reply || !protocol::is_ack_reply(*reply)) return WriteCheck::NoAck;
  auto back = protocol::read_param_block(d.address, d.node, block);
  if (!back) return WriteCheck::ReadbackFailed;
  return same(*back) ? WriteCheck::Verified : WriteCheck::Mismatch;
}

std::string apply_h(const ActiveDevice& d, std::string_view kind, const http::ParamMap& form) {
  Bytes data;
  std::uint16_t address = 0;
  std::string_view label;
  if (kind == "relay") {
    auto main = centiseconds_param(form, "main"), alarm = centiseconds_param(form, "alarm");
    if (!main || !alarm) return answer(false, kRelayRange);
    put_be16(data, *main);
    put_be16(data, *alarm);
    address = kHRelayAddress;
    label = kHRelayLabel;
  } else if (kind == "closedelay") {
    auto delay = centiseconds_param(form, "close_delay");
    if (!delay) return answer(false, kCloseDelayRange);
    put_be16(data, *delay);
    address = kHCloseDelayAddress;
    label = kHCloseLabel;
  } else {
    return answer(false, kHNotOpen);
  }
  std::string prior;
  if (auto h = protocol::read_h_params(d.address, d.node)) {
    prior = fmt::format(kHPrior, seconds_text(h->relay_main), seconds_text(h->relay_alarm), seconds_text(h->close_delay));
  }
  auto check = protocol::write_param_block_verified(d.address, d.node, address, data);
  return check_answer(check.value_or(WriteCheck::Mismatch), std::string(label) + prior + "：");
}

std::string apply_e_relay(const ActiveDevice& d, const http::ParamMap& form) {
  std::array<std::optional<std::uint16_t>, 4> v{centiseconds_param(form, "main"), centiseconds_param(form, "wg"),
                                                centiseconds_param(form, "alarm"), centiseconds_param(form, "lift")};
  for (const auto& x : v) {
    if (!x) return answer(false, kRelayRange);
  }
  std::string prior;
  if (auto r = protocol::read_relay_times(d.address, d.node)) {
    prior = fmt::format(kEPrior, seconds_text(r->relay_main), seconds_text(r->relay_wg), seconds_text(r->relay_alarm),
                        seconds_text(r->relay_lift));
  }
  const WriteCheck check = protocol::write_relay_times(d.address, d.node, {*v[0], *v[1], *v[2], *v[3]});
  return check_answer(check, std::string(kERelayLabel) + prior + "：");
}

std::string apply_e_access(const ActiveDevice& d, const http::ParamMap& form) {
  auto capacity = untrimmed_number(form, "capacity");
  if (!capacity || *capacity > 2) return answer(false, kCapacityRange);
  auto pin_mode = untrimmed_number(form, "pin_mode");
  if (!pin_mode || (*pin_mode != 4 && *pin_mode != 8)) return answer(false, kPinModeRange);
  const Bytes content{static_cast<std::uint8_t>(http::form_flag(form, "free_main")),
                      static_cast<std::uint8_t>(http::form_flag(form, "free_wg")),
                      static_cast<std::uint8_t>(http::form_flag(form, "black_uid")), static_cast<std::uint8_t>(*capacity),
                      static_cast<std::uint8_t>(*pin_mode)};
  return check_answer(write_block_verified(d, protocol::kBlockAccessMode, content, [&](const Bytes& r) {
    return r.size() >= 6 && (r[1] != 0) == (content[0] != 0) && (r[2] != 0) == (content[1] != 0) &&
           (r[3] != 0) == (content[2] != 0) && r[4] == content[3] && r[5] == content[4];
  }));
}

std::string apply_e_edit_password(const ActiveDevice& d, const http::ParamMap& form) {
  auto pw = base::parse_u32(base::trim_ascii(http::query_value(form, "pw")));
  if (!pw) return answer(false, kEditPwNumber);
  const Bytes content{static_cast<std::uint8_t>(*pw >> 24), static_cast<std::uint8_t>(*pw >> 16),
                      static_cast<std::uint8_t>(*pw >> 8), static_cast<std::uint8_t>(*pw)};
  return check_answer(write_block_verified(d, protocol::kBlockEditPassword, content, [&](const Bytes& r) {
    return r.size() >= 5 && std::equal(content.begin(), content.end(), r.begin() + 1);
  }));
}

std::string apply_e_master(const ActiveDevice& d, const http::ParamMap& form) {
  Bytes content;
  for (std::string_view field : {"m0", "m1", "m2"}) {
    const std::string_view text = base::trim_ascii(http::query_value(form, field));
    if (text.empty()) {
      content.insert(content.end(), 8, 0xFF);
      continue;
    }
    const std::uint32_t code = base::parse_card_number(text);
    content.insert(content.end(), 4, 0x00);
    for (int shift : {24, 16, 8, 0}) content.push_back(static_cast<std::uint8_t>(code >> shift));
  }
  return check_answer(write_block_verified(d, protocol::kBlockMasterCards, content, [&](const Bytes& r) {
    return r.size() > 24 && std::equal(content.begin(), content.end(), r.begin() + 1);
  }));
}

std::string apply_e_options(const ActiveDevice& d, const http::ParamMap& form) {
  protocol::DeviceOptions o;
  auto main_close = optional_byte_param(form, "main_close_delay"), wg_close = optional_byte_param(form, "wg_close_delay"),
       arm = optional_byte_param(form, "arm_delay"), alarm = optional_byte_param(form, "alarm_delay");
  if (!main_close || !wg_close || !arm || !alarm) return answer(false, kDelayRange);
  const std::string_view duress = base::trim_ascii(http::query_value(form, "duress_code"));
  std::optional<std::uint16_t> duress_code = duress.empty() ? std::optional<std::uint16_t>(0) : base::parse_u16(duress);
  if (!duress_code) return answer(false, kDuressNumber);
  auto error_lock = optional_byte_param(form, "max_error_lock");
  if (!error_lock) return answer(false, kErrorLockRange);
  o.main = door_option_flags(form, "main_");
  o.wg = door_option_flags(form, "wg_");
  o.duress_code = *duress_code;
  o.main_close_delay = *main_close;
  o.wg_close_delay = *wg_close;
  o.arm_delay = *arm;
  o.alarm_delay = *alarm;
  o.max_error_lock = *error_lock;
  // An unreadable option block sends nothing; the write is then reported as not verified.
  return check_answer(protocol::write_controller_params(d.address, d.node, o).value_or(WriteCheck::ReadbackFailed));
}

}  // namespace

std::string seconds_text(std::uint16_t hundredths) {
  const unsigned tenths = (static_cast<unsigned>(hundredths) + 5) / 10;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string read_device_params_page(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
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
  return "{\"ok\":true,\"controllers\":[" + joined_entries(run_probe_threads(bodies)) + "]}";
}

std::string apply_device_params(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                const http::ParamMap& form) {
  auto device = find_active_device(active, http::query_value(form, "device"));
  if (!device) return answer(false, kNotActiveNotSent);
  const std::string_view kind = http::query_value(form, "kind");
  if (device_is_h_series(connect, device->address, device->node)) return apply_h(*device, kind, form);
  if (kind == "relay") return apply_e_relay(*device, form);
  if (kind == "access") return apply_e_access(*device, form);
  if (kind == "editpw") return apply_e_edit_password(*device, form);
  if (kind == "master") return apply_e_master(*device, form);
  if (kind == "options") return apply_e_options(*device, form);
  return answer(false, kUnknownKind);
}

std::string handle_params_template_apply(const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                         const http::ParamMap& form) {
  const std::string_view source_key = http::query_value(form, "source");
  auto source = find_active_device(active, source_key);
  if (!source) return answer(false, kSourceNotActive);
  if (!device_model_of(connect, source_key)) return answer(false, kSourceNotE);
  std::vector<std::string> targets;
  for (std::string_view piece : base::split(http::query_value(form, "targets"), ',')) {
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
  return base::json::dump(base::json::ordered({{"ok", true},
                                               {"applied", applied},
                                               {"total", static_cast<int>(devices.size())},
                                               {"source", device_name_of(connect, source_key)},
                                               {"results", std::move(results)}}));
}

std::string fingerprint_devices(const db::Connect& connect, const std::vector<ActiveDevice>& active) {
  const std::set<std::string> offline = transport_health_of_device(connect);
  std::vector<std::function<std::string()>> bodies;
  bodies.reserve(active.size());
  for (const ActiveDevice& d : active) {
    const std::string key = format_device_key(d);
    if (offline.contains(key)) {
      bodies.push_back(precomputed_answer(base::json::dump(base::json::ordered(
          {{"device", key}, {"ctrl_type", nullptr}, {"mode", kFingerprintOffline}, {"supported", false}}))));
    } else {
      bodies.push_back(guarded([d] { return fingerprint_capability_probe(d.address, d.node); }));
    }
  }
  return "{\"ok\":true,\"devices\":[" + joined_entries(run_probe_threads(bodies)) + "]}";
}

}  // namespace devices
