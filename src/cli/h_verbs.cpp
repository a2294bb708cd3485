#include "cli/h_verbs.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/device_verbs.h"
#include "cli/machine_admin_verbs.h"
#include "platform/clock.h"
#include "protocol/device_params.h"
#include "protocol/timezones_cmd.h"

namespace cli {
namespace {

constexpr std::uint16_t kLiftBase = 0x2500;
constexpr std::uint64_t kLiftLastPosition = 1023;
constexpr std::uint16_t kSelftestZoneBlock = 0x23E0;  // zone 11's 32 bytes
constexpr std::uint8_t kSelftestZone = 11;
constexpr std::size_t kHolidayArea = 240;
constexpr std::uint16_t kMainRelayAddress = 0x0012;

constexpr const char* kLiftRange = "用戶位置超出 0～1023";
constexpr const char* kLiftLine = "  用戶 {:>4}：{} [{}]\n";
constexpr const char* kNoFloors = "（無樓層）";
constexpr const char* kFloor = "FL{}";
constexpr const char* kEepromLine = "{:04X}: {}\n";
constexpr const char* kSlotLine = "位置 {}：卡號 {}:{:05} · 密碼 {} · 模式 0x{:02X} · 時段 {}\n";
constexpr const char* kZoneNotVerified = "未核對相符；未自動重送";
constexpr const char* kUsersDiffer = "位置 {} 不一致：逐筆讀到\n";
constexpr const char* kUsersSummary = "一次讀 {} 筆：{} ms；逐筆讀 {} 次：{} ms；兩種讀法{}\n";
constexpr const char* kUsersDisagree = "一次讀多筆與逐筆讀回不一致";
constexpr const char* kClearBefore = "清除前：";
constexpr const char* kClearAfter = "清除後：";
constexpr const char* kCleared = "已清除並讀回核對相符\n";
constexpr const char* kClearNotVerified = "未取得 ACK 或讀回不是全 0；未自動重送";

constexpr const char* kStepLine = "{}：{}\n";
constexpr const char* kZoneSaved = "時段 11 原值：{}\n";
constexpr const char* kStepZoneTest = "時段 11 寫入測試值（平日 08:00-18:00、假日可通行）";
constexpr const char* kStepZoneRestore = "時段 11 還原";
constexpr const char* kHolidaysSaved = "假日原有 {} 筆\n";
constexpr const char* kStepHolidayTest = "假日寫入測試（12/25、1/1）";
constexpr const char* kStepHolidayRestore = "假日還原";
constexpr const char* kParamsLine = "參數：開門 {:.1f}s · 警報 {:.1f}s · 關門延遲 {:.1f}s · 操作模式 {} · 主密碼 {}\n";
constexpr const char* kStepRelayTest = "開門時間 +1 秒";
constexpr const char* kStepRelayRestore = "開門時間還原";

// A write the device layer refused before sending is a mismatch: nothing the card machine holds
// matches what was asked.
protocol::WriteCheck outcome_of(const base::IoResult<protocol::WriteCheck>& r) {
  return r ? *r : protocol::WriteCheck::Mismatch;
}

std::string masked_pin4(std::uint16_t pin) { return pin == 0 ? "0000" : "****"; }

protocol::DeviceZone weekday_zone(std::uint16_t start, std::uint16_t end, std::uint8_t link, bool holiday_pass) {
  protocol::DeviceZone z;
  for (std::size_t d = 1; d <= 5; ++d) z.days[d] = {start, end};
  z.link = link;
  z.holiday_pass = holiday_pass;
  return z;
}

protocol::DeviceZone zone_from_block(const protocol::Bytes& b) {
  protocol::DeviceZone z;
  z.link = b[0] & 0x7F;
  z.holiday_pass = b[0] & 0x80;
  z.level = b[1];
  for (std::size_t d = 0; d < 7; ++d) {
    const std::size_t at = 2 + 4 * d;
    z.days[d] = {static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]), static_cast<std::uint16_t>(b[at + 2] << 8 | b[at + 3])};
  }
  return z;
}

// The master password lives at memory 14-17 and never prints in the clear.
constexpr std::uint64_t kPasswordFirst = 14, kPasswordEnd = 18;
std::string run_text(std::uint64_t start, protocol::ByteView run) {
  const std::uint64_t end = start + run.size();
  if (end <= kPasswordFirst || start >= kPasswordEnd) return bytes_text(run);
  const std::uint64_t from = std::max(start, kPasswordFirst);
  return bytes_text_masked(run, from - start, std::min(end, kPasswordEnd) - from);
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::steady_now() - since).count();
}

// Runs one self-test step, prints its line and remembers whether it was proven.
struct Steps {
  Io& io;
  bool all_verified = true;
  void note(const char* label, protocol::WriteCheck outcome) {
    fmt::print(io.out, kStepLine, label, protocol::write_check_text(outcome));
    all_verified = all_verified && outcome == protocol::WriteCheck::Verified;
  }
};

}  // namespace

std::string lift_floors_text(const std::uint8_t entry[4]) {
  const std::uint32_t word = std::uint32_t(entry[0]) | std::uint32_t(entry[1]) << 8 | std::uint32_t(entry[2]) << 16 |
                             std::uint32_t(entry[3]) << 24;
  std::string out;
  for (int bit : set_bit_positions(word)) out += (out.empty() ? "" : " ") + fmt::format(kFloor, bit + 1);
  return out.empty() ? std::string(kNoFloors) : out;
}

std::string h_slot_line(std::uint16_t position, const protocol::DeviceUserH& s) {
  return fmt::format(kSlotLine, position, s.card_tag >> 16, s.card_tag & 0xFFFF, masked_pin4(s.pin), s.mode, s.zone);
}

VerbResult get_lift_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto count = optional_number(rest, 3, 0xFFFF, 1);
  auto start = required_number(rest, 2, 0xFFFF);
  if (!start) return std::unexpected(start.error());
  if (count == 0 || *start + count - 1 > kLiftLastPosition) return std::unexpected(std::string(kLiftRange));
  auto bytes = protocol::read_device_eeprom(t->endpoint, t->node, static_cast<std::uint16_t>(kLiftBase + 4 * *start),
                                            4 * count);
  if (!bytes) return std::unexpected(bytes.error().message);
  for (std::size_t i = 0; i < count && 4 * i + 4 <= bytes->size(); ++i) {
    const std::uint8_t* entry = bytes->data() + 4 * i;
    fmt::print(io.out, kLiftLine, *start + i, lift_floors_text(entry), bytes_text(protocol::ByteView(entry, 4)));
  }
  return {};
}

VerbResult get_eeprom_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  std::string_view address_text = rest[2];
  if (address_text.starts_with("0x")) address_text.remove_prefix(2);
  auto address = parse_hex(address_text, 0xFFFF);
  if (!address) return std::unexpected(address.error());
  auto length = parse_decimal(rest[3], 0xFFFFFFFF);
  if (!length) return std::unexpected(length.error());
  auto bytes = protocol::read_device_eeprom(t->endpoint, t->node, static_cast<std::uint16_t>(*address), *length);
  if (!bytes) return std::unexpected(bytes.error().message);
  for (std::size_t at = 0; at < bytes->size(); at += 32) {
    const auto run = protocol::ByteView(*bytes).subspan(at, std::min<std::size_t>(32, bytes->size() - at));
    fmt::print(io.out, kEepromLine, *address + at, run_text(*address + at, run));
  }
  return {};
}

VerbResult set_timezone_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto zone = required_number(rest, 2, 0xFF);
  if (!zone) return std::unexpected(zone.error());
  auto start = required_number(rest, 3, 0xFFFF);
  if (!start) return std::unexpected(start.error());
  auto end = required_number(rest, 4, 0xFFFF);
  if (!end) return std::unexpected(end.error());
  std::uint8_t link = 127;
  if (rest.size() > 5) {
    auto l = required_number(rest, 5, 0xFF);
    if (!l) return std::unexpected(l.error());
    link = static_cast<std::uint8_t>(*l);
  }
  const auto record =
      weekday_zone(static_cast<std::uint16_t>(*start), static_cast<std::uint16_t>(*end), link, false);
  const auto outcome = outcome_of(protocol::write_timezone_h(t->endpoint, t->node, static_cast<std::uint8_t>(*zone), record));
  fmt::print(io.out, "{}\n", protocol::write_check_text(outcome));
  if (outcome != protocol::WriteCheck::Verified) return std::unexpected(std::string(kZoneNotVerified));
  return {};
}

VerbResult get_user_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  const auto pos = static_cast<std::uint16_t>(*position);
  auto slot = protocol::read_device_user(t->endpoint, t->node, pos);
  if (!slot) return std::unexpected(slot.error().message);
  fmt::print(io.out, "{}", h_slot_line(pos, *slot));
  return {};
}

VerbResult get_users_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto start = required_number(rest, 2, 0xFFFF);
  if (!start) return std::unexpected(start.error());
  auto count = required_number(rest, 3, 0xFF);
  if (!count) return std::unexpected(count.error());
  const auto first = static_cast<std::uint16_t>(*start);

  const auto batch_start = platform::steady_now();
  auto batch = protocol::read_device_users(t->endpoint, t->node, first, *count);
  if (!batch) return std::unexpected(batch.error().message);
  const auto batch_ms = elapsed_ms(batch_start);
  for (std::size_t i = 0; i < batch->size(); ++i)
    fmt::print(io.out, "{}", h_slot_line(static_cast<std::uint16_t>(first + i), (*batch)[i]));

  bool agree = true;
  const auto singles_start = platform::steady_now();
  for (std::size_t i = 0; i < batch->size(); ++i) {
    const auto pos = static_cast<std::uint16_t>(first + i);
    auto single = protocol::read_device_user(t->endpoint, t->node, pos);
    if (!single) return std::unexpected(single.error().message);
    if (*single == (*batch)[i]) continue;
    agree = false;
    fmt::print(io.out, kUsersDiffer, pos);
    fmt::print(io.out, "{}", h_slot_line(pos, *single));
  }
  fmt::print(io.out, kUsersSummary, *count, batch_ms, *count, elapsed_ms(singles_start), agree ? "一致" : "不一致");
  if (!agree) return std::unexpected(std::string(kUsersDisagree));
  return {};
}

VerbResult clear_user_h_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  const auto pos = static_cast<std::uint16_t>(*position);
  fmt::print(io.out, "{}", kClearBefore);
  auto before = protocol::read_device_user(t->endpoint, t->node, pos);
  if (!before) return std::unexpected(before.error().message);
  fmt::print(io.out, "{}", h_slot_line(pos, *before));
  auto verified = protocol::clear_device_user_slot(t->endpoint, t->node, pos);
  if (!verified) return std::unexpected(verified.error().message);
  fmt::print(io.out, "{}", kClearAfter);
  auto after = protocol::read_device_user(t->endpoint, t->node, pos);
  if (!after) return std::unexpected(after.error().message);
  fmt::print(io.out, "{}", h_slot_line(pos, *after));
  if (!*verified) return std::unexpected(std::string(kClearNotVerified));
  fmt::print(io.out, "{}", kCleared);
  return {};
}

VerbResult h_selftest_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto& ep = t->endpoint;
  const auto node = t->node;
  Steps steps{io};

  auto saved_zone = protocol::read_device_eeprom(ep, node, kSelftestZoneBlock, 32);
  if (!saved_zone) return std::unexpected(saved_zone.error().message);
  fmt::print(io.out, kZoneSaved, bytes_text(*saved_zone));
  steps.note(kStepZoneTest,
             outcome_of(protocol::write_timezone_h(ep, node, kSelftestZone, weekday_zone(480, 1080, 0, true))));
  // The restore runs whatever the test write gave.
  steps.note(kStepZoneRestore, outcome_of(protocol::write_timezone_h(ep, node, kSelftestZone, zone_from_block(*saved_zone))));

  auto saved_holidays = protocol::read_device_eeprom(ep, node, protocol::kHHolidayBase, kHolidayArea);
  if (!saved_holidays) return std::unexpected(saved_holidays.error().message);
  std::vector<protocol::HolidayDate> entries;
  for (const auto& [month, day] : nonzero_pairs(std::string_view(reinterpret_cast<const char*>(saved_holidays->data()),
                                                                 saved_holidays->size()),
                                                2))
    entries.emplace_back(month, day);
  fmt::print(io.out, kHolidaysSaved, entries.size());
  const protocol::HolidayDate test_dates[] = {{1, 1}, {12, 25}};
  steps.note(kStepHolidayTest, outcome_of(protocol::write_holiday_table(ep, node, test_dates)));
  steps.note(kStepHolidayRestore, outcome_of(protocol::write_holiday_table(ep, node, entries)));

  auto params = protocol::read_h_params(ep, node);
  if (!params) return std::unexpected(params.error().message);
  fmt::print(io.out, kParamsLine, params->relay_main / 100.0, params->relay_alarm / 100.0, params->close_delay / 100.0,
             params->op_mode, masked_secret(params->edit_password));
  const auto relay_bytes = [](std::uint16_t v) {
    return protocol::Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  steps.note(kStepRelayTest, outcome_of(protocol::write_param_block_verified(
                                 ep, node, kMainRelayAddress, relay_bytes(static_cast<std::uint16_t>(params->relay_main + 100)))));
  steps.note(kStepRelayRestore,
             outcome_of(protocol::write_param_block_verified(ep, node, kMainRelayAddress, relay_bytes(params->relay_main))));

  if (!steps.all_verified) return std::unexpected(std::string(kSomeNotVerified));
  fmt::print(io.out, "{}", kAllVerified);
  return {};
}

}  // namespace cli
