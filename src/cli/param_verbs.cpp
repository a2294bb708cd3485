#include "cli/param_verbs.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/parse.h"
#include "cli/args.h"
#include "cli/device_verbs.h"
#include "platform/clock.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/fingerprint_templates.h"
#include "protocol/timezones_cmd.h"

namespace cli {
namespace {

constexpr const char* kParamsHead = "控制器站號 {}（{}, type 0x{:02X}）\n";
constexpr const char* kParamsDoors = "  門數：主門 {} / WG門 {}\n";
constexpr const char* kParamsRelays = "  開門(繼電器)時間：主門 {} · WG {} · 警報 {}\n";
constexpr const char* kParamsCloseDelay = "  關門延遲：主門 {}s · WG {}s\n";
constexpr const char* kParamsSameCard = "  拒同卡間隔：{}\n";
constexpr const char* kParamsModes = "  存取模式：{}（{}）· 容量模式：{}\n";
constexpr const char* kParamsBio = "  UART2／生物模組設定：{}\n";
constexpr const char* kParamsFlags = "  反潛回(主門)：{} · Egress按鈕(主門)：{}\n";
constexpr const char* kParamsPasswords = "  Edit密碼：{} · 一般密碼：{}\n";
constexpr const char* kRelayReadFailed = "  [16H] 讀取失敗: {}\n";
constexpr const char* kRelayRecheck = "  [16H 複核] 開門時間 主 {} · WG {} · 警報 {} · 電梯 {}\n";
constexpr const char* kMasterFailed = "  主卡讀取失敗: {}\n";
constexpr const char* kMasterLine = "  主卡{}：{}\n";
constexpr const char* kMasterUnset = "（未設）";

constexpr const char* kRelayBackup = "寫前現值(備份)：主 {:.1f}s · WG {:.1f}s · 警報 {:.1f}s · 電梯 {:.1f}s\n";
constexpr const char* kRelayWrite = "⚠️ 寫入 0x20/16H：主 {:.1f}s · WG {:.1f}s · 警報 {:.1f}s · 電梯 {:.1f}s\n";
constexpr const char* kRelayCheck = "讀回核對：{} · {}\n";
constexpr const char* kRelayVerified = "✓ 相符";
constexpr const char* kRelayNotVerified = "✗ 未相符";
constexpr const char* kRelayRefused = "繼電器時間寫入未通過讀回核對";
constexpr const char* kNotANumber = "invalid float literal";

constexpr const char* kZoneHead = "  時段 {} · 假日可通行={} · 連結={} · 等級={}\n";
constexpr const char* kZoneDay = "    週{} {} ~ {}\n";
constexpr const char* kDayNames[7] = {"日", "一", "二", "三", "四", "五", "六"};
constexpr const char* kNoHolidays = "  （無假日）\n";
constexpr const char* kHolidayLine = "  假日 {:02}/{:02}\n";

constexpr const char* kClockLine = "站號 {} 時鐘：{} 星期碼 {} {}\n";
constexpr const char* kClockInvalid = "（卡機時間無效）";
constexpr const char* kClockAgainstHost = "（卡機比主機{} {} 秒）";
constexpr const char* kClockInfoLine = "站號 {} 時鐘：{}；韌體版本原始碼 0x{:02X}；韌體識別碼 0x{:02X}；控制器型別 0x{:02X}\n";
constexpr const char* kClockInfoShort = "時鐘回覆沒有完整的韌體／型別欄位";
constexpr std::size_t kClockInfoData = 13;

constexpr const char* kSyncBefore = "校時前：{}\n";
constexpr const char* kSyncBeforeFailed = "校時前：讀取失敗\n";
constexpr const char* kSyncWritten = "寫入：{}（星期碼 {}）\n";
constexpr const char* kSyncReadBack = "讀回：{}\n";
constexpr const char* kSyncResult = "結果：{}\n";
constexpr const char* kSyncOutOfRange = "主機時間超出卡機可表示範圍（2000～2099）";
constexpr const char* kSyncOffsetTooLarge = "偏移秒數超出可表示的時間範圍";
constexpr const char* kSyncRefused = "校時未核對相符";
// Far beyond the years a card machine holds, well inside what a time point can carry.
constexpr std::int64_t kMaxClockOffset = 4'000'000'000;

constexpr const char* kFpCountLine = "{}：該位置模板 {} 枚；全機模板 {} 枚\n";
constexpr const char* kFpAllPositions = "全部位置";
constexpr const char* kFpPosition = "位置 {}";
constexpr const char* kFpAllWord = "all";
constexpr const char* kFpReadLine =
    "位置 {}：讀取 {} 枚 FMR；記錄長度 {} bytes；區塊總長 {} bytes。資料只在記憶體中並於離開時清除。\n";
constexpr const char* kFpCopyLine = "位置 {} → {}：複製並讀回核對相符；FMR 長度 {} bytes。\n";
constexpr const char* kFpSameLine = "位置 {} 與 {}：範本逐位元組相符，FMR 長度 {} bytes。\n";
constexpr const char* kFpDiffer = "兩位置範本讀回不相符";

std::string_view model_label(std::uint8_t ctrl_type) {
  switch (ctrl_type) {
    case 0xC0: return "AR-881E";
    case 0xC1: return "AR-725Ev2";
    case 0xC2: return "AR-829Ev5/837E";
    case 0xC3: return "AR-821EFv5";
    default: return "未知";
  }
}

std::string_view access_mode_label(std::uint8_t mode) {
  switch (mode) {
    case 8: return "僅4碼PIN";
    case 4: return "位址+4碼PIN";
    default: return "其他";
  }
}

std::string_view capacity_label(std::uint8_t mode) {
  switch (mode) {
    case 0: return "16384/64樓";
    case 1: return "32768/32樓";
    case 2: return "65536/16樓";
    default: return "?";
  }
}

std::string_view biometric_label(std::uint8_t mode) {
  switch (mode) {
    case 0: return "Fingerprint 3DO-1500";
    case 1: return "Fingerprint 9000";
    case 2: return "保留的 UART2 模式";
    default: return "其他 UART2 功能";
  }
}

std::string_view on_off(bool set) { return set ? "開" : "關"; }

std::expected<std::uint32_t, std::string> position_arg(const Args& rest, std::size_t index) {
  auto v = required_number(rest, index, 0xFFFFFFFF);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

std::string lengths_text(const std::vector<std::uint64_t>& lengths) { return fmt::format("{}", lengths); }

platform::LocalTime local_of(const protocol::DeviceTime& t) {
  platform::LocalTime lt;
  lt.year = static_cast<int>(t.date.year());
  lt.month = static_cast<int>(static_cast<unsigned>(t.date.month()));
  lt.day = static_cast<int>(static_cast<unsigned>(t.date.day()));
  lt.hour = static_cast<int>(t.seconds_of_day / 3600);
  lt.minute = static_cast<int>(t.seconds_of_day / 60 % 60);
  lt.second = static_cast<int>(t.seconds_of_day % 60);
  return lt;
}

std::optional<protocol::ClockRecord> clock_of(platform::WallTime t) {
  const auto lt = platform::to_local(t);
  const std::chrono::year_month_day date{std::chrono::year(lt.year), std::chrono::month(static_cast<unsigned>(lt.month)),
                                         std::chrono::day(static_cast<unsigned>(lt.day))};
  return protocol::encode_device_clock(date, static_cast<std::uint32_t>(lt.hour * 3600 + lt.minute * 60 + lt.second));
}

}  // namespace

std::uint16_t hundredths_of(double seconds) {
  const double h = std::round(seconds * 100.0);
  return static_cast<std::uint16_t>(std::clamp(h, 0.0, 65535.0));
}

std::string clock_comparison_text(const protocol::ClockRecord& clock, std::chrono::system_clock::time_point host) {
  auto time = protocol::parse_device_time(clock);
  if (!time) return kClockInvalid;
  const auto difference = platform::from_local(local_of(*time)) - host;
  const bool ahead = difference >= std::chrono::system_clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ahead ? difference : -difference).count();
  return fmt::format(kClockAgainstHost, ahead ? "快" : "慢", seconds);
}

bool clock_write_holds(const protocol::ClockRecord& written, const protocol::ClockRecord& read_back) {
  auto later = protocol::clock_seconds_between(written, read_back);
  return later && *later >= 0 && *later < 6 && written[6] == read_back[6];
}

VerbResult get_params_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto o = protocol::read_basic_device_options(t->endpoint, t->node);
  if (!o) return std::unexpected(o.error().message);
  // The option block carries the same-card interval and the three relay times at 23, 25, 27, 29.
  const auto& v = o->values;
  fmt::print(io.out, kParamsHead, t->node, model_label(o->ctrl_type), o->ctrl_type);
  fmt::print(io.out, kParamsDoors, o->main_door, o->wg_door);
  fmt::print(io.out, kParamsRelays, relay_seconds_text(v[1]), relay_seconds_text(v[2]), relay_seconds_text(v[3]));
  fmt::print(io.out, kParamsCloseDelay, o->main_close_delay, o->wg_close_delay);
  fmt::print(io.out, kParamsSameCard, relay_seconds_text(v[0]));
  fmt::print(io.out, kParamsModes, access_mode_label(o->access_mode), o->access_mode, capacity_label(o->capacity_mode));
  fmt::print(io.out, kParamsBio, biometric_label(o->bio_mode));
  fmt::print(io.out, kParamsFlags, on_off(o->main_flags & 0x80), on_off(o->main_flags & 0x10));
  fmt::print(io.out, kParamsPasswords, masked_secret(o->edit_password), masked_secret(o->general_password));

  if (auto relays = protocol::read_relay_times(t->endpoint, t->node); !relays) {
    fmt::print(io.out, kRelayReadFailed, relays.error().message);
  } else {
    fmt::print(io.out, kRelayRecheck, relay_seconds_text(relays->relay_main), relay_seconds_text(relays->relay_wg),
               relay_seconds_text(relays->relay_alarm), relay_seconds_text(relays->relay_lift));
  }
  if (auto masters = protocol::read_master_card(t->endpoint, t->node); !masters) {
    fmt::print(io.out, kMasterFailed, masters.error().message);
  } else {
    for (std::size_t k = 0; k < masters->size(); ++k) {
      const auto& entry = (*masters)[k];
      const bool unset = std::all_of(entry.begin(), entry.end(), [](std::uint8_t b) { return b == 0xFF; });
      fmt::print(io.out, kMasterLine, k + 1, unset ? std::string(kMasterUnset) : bytes_text(entry));
    }
  }
  return {};
}

VerbResult set_relay_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  double typed[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = base::parse_real(rest[2 + i]);
    if (!v) return std::unexpected(std::string(kNotANumber));
    typed[i] = *v;
  }
  if (auto backup = protocol::read_relay_times(t->endpoint, t->node)) {
    fmt::print(io.out, kRelayBackup, backup->relay_main / 100.0, backup->relay_wg / 100.0, backup->relay_alarm / 100.0,
               backup->relay_lift / 100.0);
  }
  const protocol::RelayTimes times{hundredths_of(typed[0]), hundredths_of(typed[1]), hundredths_of(typed[2]),
                                   hundredths_of(typed[3])};
  fmt::print(io.out, kRelayWrite, typed[0], typed[1], typed[2], typed[3]);
  const auto outcome = protocol::write_relay_times(t->endpoint, t->node, times);
  const bool verified = outcome == protocol::WriteCheck::Verified;
  fmt::print(io.out, kRelayCheck, verified ? kRelayVerified : kRelayNotVerified, protocol::write_check_text(outcome));
  if (!verified) return std::unexpected(std::string(kRelayRefused));
  return {};
}

VerbResult get_timezone_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto zone = required_number(rest, 2, 0xFF);
  if (!zone) return std::unexpected(zone.error());
  auto record = protocol::read_device_time_zone(t->endpoint, t->node, static_cast<std::uint8_t>(*zone));
  if (!record) return std::unexpected(record.error().message);
  fmt::print(io.out, kZoneHead, *zone, record->holiday_pass, record->link, record->level);
  for (std::size_t d = 0; d < record->days.size(); ++d)
    fmt::print(io.out, kZoneDay, kDayNames[d], minutes_text(record->days[d].start), minutes_text(record->days[d].end));
  return {};
}

VerbResult get_holidays_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto count = static_cast<std::uint8_t>(optional_number(rest, 2, 0xFF, 16));
  auto dates = protocol::read_device_holidays(t->endpoint, t->node, count);
  if (!dates) return std::unexpected(dates.error().message);
  if (dates->empty()) fmt::print(io.out, "{}", kNoHolidays);
  for (const auto& [month, day] : *dates) fmt::print(io.out, kHolidayLine, month, day);
  return {};
}

VerbResult get_clock_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto clock = protocol::read_device_clock(t->endpoint, t->node);
  if (!clock) return std::unexpected(clock.error().message);
  const auto host = platform::wall_now();
  fmt::print(io.out, kClockLine, t->node, protocol::clock_record_text(*clock), (*clock)[6],
             clock_comparison_text(*clock, host));
  return {};
}

VerbResult get_clock_info_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto lock = protocol::device_session(t->endpoint);
  std::unique_lock hold(*lock);
  auto data = protocol::read_clock_reply(t->endpoint, t->node);
  hold.unlock();
  if (!data) return std::unexpected(data.error().message);
  if (data->size() < kClockInfoData) return std::unexpected(std::string(kClockInfoShort));
  const auto& d = *data;
  const protocol::ClockRecord clock{d[7], d[6], d[5], d[3], d[2], d[1], d[4]};
  fmt::print(io.out, kClockInfoLine, t->node, protocol::clock_record_text(clock), d[8], d[11], d[12]);
  return {};
}

VerbResult sync_clock_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  std::int64_t offset = 0;
  if (rest.size() > 2) {
    auto v = parse_signed(rest[2]);
    if (!v) return std::unexpected(v.error());
    offset = *v;
  }
  if (offset > kMaxClockOffset || offset < -kMaxClockOffset) return std::unexpected(std::string(kSyncOffsetTooLarge));

  using protocol::WriteCheck;
  std::optional<protocol::ClockRecord> before, after;
  protocol::ClockRecord written{};
  WriteCheck outcome = WriteCheck::NoAck;
  {
    // One hold from the first read to the read-back: no other exchange of this process between.
    auto lock = protocol::device_session(t->endpoint);
    std::lock_guard hold(*lock);
    if (auto b = protocol::fetch_device_clock(t->endpoint, t->node)) before = *b;
    auto target = clock_of(platform::wall_now() + std::chrono::seconds(offset));
    if (!target) return std::unexpected(std::string(kSyncOutOfRange));
    written = *target;
    auto reply = protocol::exchange_diagnosed(t->endpoint, protocol::encode_set_clock(t->node, written));
    if (reply && protocol::is_ack_reply(*reply)) {
      if (auto a = protocol::fetch_device_clock(t->endpoint, t->node)) {
        after = *a;
        outcome = clock_write_holds(written, *a) ? WriteCheck::Verified : WriteCheck::Mismatch;
      } else {
        outcome = WriteCheck::ReadbackFailed;
      }
    }
  }
  if (before) fmt::print(io.out, kSyncBefore, protocol::clock_record_text(*before));
  else fmt::print(io.out, "{}", kSyncBeforeFailed);
  fmt::print(io.out, kSyncWritten, protocol::clock_record_text(written), written[6]);
  if (after) fmt::print(io.out, kSyncReadBack, protocol::clock_record_text(*after));
  fmt::print(io.out, kSyncResult, protocol::write_check_text(outcome));
  if (outcome != WriteCheck::Verified) return std::unexpected(std::string(kSyncRefused));
  return {};
}

VerbResult get_fingerprint_count_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  std::uint32_t position = protocol::kAllPositions;
  const bool all = rest.size() < 3 || rest[2] == kFpAllWord;
  if (!all) {
    auto p = position_arg(rest, 2);
    if (!p) return std::unexpected(p.error());
    position = *p;
  }
  auto counts = protocol::count_fingerprint_templates(t->endpoint, t->node, position);
  if (!counts) return std::unexpected(counts.error().message);
  fmt::print(io.out, kFpCountLine, all ? std::string(kFpAllPositions) : fmt::format(kFpPosition, position),
             counts->count, counts->second);
  return {};
}

VerbResult read_fingerprint_memory_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = position_arg(rest, 2);
  if (!position) return std::unexpected(position.error());
  auto templates = protocol::read_fingerprint_templates(t->endpoint, t->node, *position);
  if (!templates) return std::unexpected(templates.error().message);
  fmt::print(io.out, kFpReadLine, *position, templates->record_lengths.size(), lengths_text(templates->record_lengths),
             templates->template_blob.get().size());
  protocol::drop_fingerprint_template(*templates);
  return {};
}

VerbResult copy_fingerprint_memory_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto from = position_arg(rest, 2);
  if (!from) return std::unexpected(from.error());
  auto to = position_arg(rest, 3);
  if (!to) return std::unexpected(to.error());
  // The shared copy keeps a record at its own position (the console copies a person between
  // machines); this verb copies between positions, so the record read is addressed to the target.
  auto record = protocol::read_fingerprint_templates(t->endpoint, t->node, *from);
  if (!record) return std::unexpected(record.error().message);
  record->user_addr = *to;
  auto lengths = protocol::write_fingerprint_templates(t->endpoint, t->node, *to, *record);
  protocol::drop_fingerprint_template(*record);
  if (!lengths) return std::unexpected(lengths.error().message);
  fmt::print(io.out, kFpCopyLine, *from, *to, lengths_text(*lengths));
  return {};
}

VerbResult compare_fingerprint_memory_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto a = position_arg(rest, 2);
  if (!a) return std::unexpected(a.error());
  auto b = position_arg(rest, 3);
  if (!b) return std::unexpected(b.error());
  auto first = protocol::read_fingerprint_templates(t->endpoint, t->node, *a);
  if (!first) return std::unexpected(first.error().message);
  auto second = protocol::read_fingerprint_templates(t->endpoint, t->node, *b);
  if (!second) return std::unexpected(second.error().message);
  const bool same = protocol::same_templates(*first, *second);
  if (same) fmt::print(io.out, kFpSameLine, *a, *b, lengths_text(first->record_lengths));
  protocol::drop_fingerprint_template(*first);
  protocol::drop_fingerprint_template(*second);
  if (!same) return std::unexpected(std::string(kFpDiffer));
  return {};
}

}  // namespace cli
