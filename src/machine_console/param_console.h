// The parameter page of the device console: every active card machine's parameters read at
// once (one thread per card machine), one parameter group written to one card machine and proven
// by reading it back, the option block of an E-series card machine copied to others, and the
// fingerprint-capable card machines. Every refusal comes before anything is sent; an unproven
// write is reported and never repeated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "devices/device_records.h"

namespace machine_console {

// The refusals of the groups' fields, each naming its field; the edge reads a field with the
// refusal its group gives a value out of range.
inline constexpr std::string_view kRelayRange = "開門/警報秒數須為 0~600";
inline constexpr std::string_view kCloseDelayRange = "關門延遲秒數須為 0~600";
inline constexpr std::string_view kHNotOpen = "此項目 H 系列尚未開放（格式未經實機驗證），未傳送";
inline constexpr std::string_view kCapacityRange = "容量模式須為 0/1/2";
inline constexpr std::string_view kPinModeRange = "PIN 模式須為 4 或 8";
inline constexpr std::string_view kEditPwNumber = "Edit 密碼須為數字";
inline constexpr std::string_view kDelayRange = "關門延遲／警戒／警報延遲須為 0~255 秒";
inline constexpr std::string_view kDuressNumber = "脅迫密碼須為數字";
inline constexpr std::string_view kErrorLockRange = "連續錯誤上鎖次數須為 0~255";
inline constexpr std::string_view kUnknownKind = "未知的參數類型";
// The word the person card refuses with: a master card is typed the same way.
inline constexpr std::string_view kBadMasterCard = "卡號無效";

// GET /api/params: {"ok":true,"controllers":[…]}, or the refusal "未設定卡機".
base::Outcome<base::Document> read_device_params_page(const db::Connect& connect,
                                                      const std::vector<devices::ActiveDevice>& active);

// The card machine a group write goes to, and whether it is configured as H series (which takes
// other groups and fields).
struct ParamsTarget {
  devices::ActiveDevice machine;
  bool h_series = false;
};
// The active card machine of that device key, or the refusal "指定卡機不在目前設定內，未傳送".
base::Outcome<ParamsTarget> params_target(const db::Connect& connect, const std::vector<devices::ActiveDevice>& active,
                                          std::string_view device_key);

// One group's fields as read; a field left out (none) keeps the card machine's value, read under
// the same hold of the endpoint's lock as the write. Times are in hundredths of a second.
struct RelayTimesWrite {  // "relay": E series all four, H series the main door and the alarm
  std::optional<std::uint16_t> main, wg, alarm, lift;
};
struct CloseDelayWrite {  // "closedelay", H series only
  std::uint16_t close_delay = 0;
};
struct AccessModeWrite {  // "access"
  std::optional<bool> free_main, free_wg, black_uid;
  std::optional<std::uint8_t> capacity;  // 0, 1 or 2
  std::optional<std::uint8_t> pin_mode;  // 4 or 8
};
struct EditPasswordWrite {  // "editpw"
  std::uint32_t password = 0;
};
struct MasterCardsWrite {  // "master": per slot, none to keep it; a card code, or none inside to empty it
  std::array<std::optional<std::optional<std::uint32_t>>, 3> slots;
};
struct DoorFlagsWrite {  // one door's flags, in the order of kDoorFlagFields
  std::array<std::optional<bool>, 10> flags;
};
struct OptionsWrite {  // "options"
  std::array<std::optional<std::uint8_t>, 4> delays;  // main and WG close delay, arm delay, alarm delay
  std::optional<std::uint16_t> duress_code;
  std::optional<std::uint8_t> max_error_lock;
  DoorFlagsWrite main, wg;
};
using ParamsWrite =
    std::variant<RelayTimesWrite, CloseDelayWrite, AccessModeWrite, EditPasswordWrite, MasterCardsWrite, OptionsWrite>;

// POST /api/params/apply: the sentence, done only when read back equal, or the refusal.
base::Outcome<base::Sentence> apply_device_params(const ParamsTarget& target, const ParamsWrite& write);

// POST /api/params/template/apply (`source`, `targets`): {"ok","applied","total","source","results"}
// or the refusal.
base::Outcome<base::Document> handle_params_template_apply(const db::Connect& connect,
                                                    const std::vector<devices::ActiveDevice>& active,
                                                    std::string_view source, std::string_view targets);

// GET /api/fingerprint/devices: {"ok":true,"devices":[…]}, one entry per active card machine.
base::Document fingerprint_devices(const db::Connect& connect, const std::vector<devices::ActiveDevice>& active);

// Hundredths of a second as the console's seconds with one decimal ("2.4").
std::string seconds_text(std::uint16_t hundredths);

}  // namespace machine_console
