#include "machine_console/probes.h"

#include "devices/endpoints.h"
#include "protocol/device_params.h"
#include "protocol/exchange.h"
#include "base/json.h"

namespace machine_console {
namespace {

constexpr const char* kOfflineParamsText = "卡機離線，未讀取參數";
constexpr std::uint8_t kFingerprint9000 = 1;
constexpr std::uint8_t kModeUndetermined = 4;

}  // namespace

std::function<std::string()> precomputed_answer(std::string text) {
  return [text = std::move(text)] { return text; };
}

base::Refusal offline_params_refusal(std::string_view device_key) {
  return base::Refusal{base::RefusalKind::unavailable, kOfflineParamsText, std::string(device_key)};
}

std::string_view fingerprint_mode_text(std::uint8_t mode) {
  switch (mode) {
    case 0: return "Fingerprint 3DO-1500";
    case 1: return "Fingerprint 9000";
    case 2: return "保留的 UART2 模式";
    case 3: return "其他 UART2 功能";
    default: return "無法判定";
  }
}

std::string fingerprint_capability_probe(std::string_view endpoint, std::uint8_t node) {
  const std::string key = devices::format_device_key(endpoint, node);
  // The basic option block, read under the endpoint's lock and decoded after it is released.
  auto data = protocol::read_param_block_locked(endpoint, node, protocol::kBlockOptions);
  auto options = data ? protocol::decode_option_block(*data) : std::nullopt;
  if (!options) {
    // A machine that answered without the block (the H series keeps none) is no machine that is off.
    const bool answered = data || !protocol::is_unanswered(data.error());
    return base::json::dump(base::json::ordered({{"device", key},
                                                 {"ctrl_type", nullptr},
                                                 {"mode", fingerprint_mode_text(kModeUndetermined)},
                                                 {"supported", false},
                                                 {"answered", answered}}));
  }
  return base::json::dump(base::json::ordered({{"device", key},
                                               {"ctrl_type", static_cast<unsigned>(options->ctrl_type)},
                                               {"mode", fingerprint_mode_text(options->bio_mode)},
                                               {"supported", options->bio_mode == kFingerprint9000},
                                               {"answered", true}}));
}

}  // namespace machine_console
