#include "devices/timed_tables.h"

#include <fmt/format.h>

#include <mutex>

#include "devices/auto_open.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "base/strings.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace devices {
namespace {

using base::json::Value;
using protocol::Bytes;
using protocol::WriteCheck;

constexpr std::string_view kNotActive = "指定卡機不在目前設定內";
constexpr std::string_view kNotActiveNotSent = "指定卡機不在目前設定內，未傳送";
constexpr std::string_view kDutyReadNotE = "值班時段目前僅支援 E 系列";
constexpr std::string_view kDutyWriteNotE = "值班時段目前僅支援 E 系列；未傳送";
constexpr std::string_view kBellNotE = "定時鈴目前僅支援 E 系列；未傳送";
constexpr std::string_view kAutoOpenNotE = "開放時段目前僅支援 E 系列；未傳送";
constexpr std::string_view kDutyRange = "index 須 0~6，且 index+records 不超過 7";
constexpr std::string_view kDutyDayFailed = "讀取週{}失敗：{}";
constexpr std::string_view kDutyBadWeekday = "星期無效（須 0~6）；未傳送";
constexpr std::string_view kDutyNoToken = "請先讀取值班時段";
constexpr std::string_view kDutyBadRecord = "值班時段資料格式錯誤；未傳送";
constexpr std::string_view kDutyBadTime = "值班時段欄位無效（時刻須 00:00~23:59）；未寫入";
constexpr std::string_view kDutyChanged = "卡機值班時段已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kBellBadField = "定時鈴欄位無效；未傳送";
constexpr std::string_view kBellNoToken = "請先讀取定時鈴";
constexpr std::string_view kBellChanged = "卡機定時鈴已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kAutoOpenBadKind = "未知的開放時段操作；未傳送";
constexpr std::string_view kRowBadField = "時段欄位無效；未傳送";
constexpr std::string_view kRowNoToken = "請先讀取時段表";
constexpr std::string_view kRowChanged = "卡機時段已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kTypeUnknown = "無法確認控制器型別，未寫入";
constexpr std::string_view kTypeUnverified = "此控制器型別尚未驗證單門對應，未寫入";
constexpr std::string_view kFlagsBadField = "開放選項欄位無效；未傳送";
constexpr std::string_view kFlagsNoToken = "請先讀取開放選項";
constexpr std::string_view kOptionsUnusable = "選項讀回失敗";
constexpr std::string_view kOptionsUnusableNotWritten = "選項讀回失敗，未寫入";
constexpr std::string_view kFlagsChanged = "卡機選項已變更，請重新讀取；未寫入";

// Only this controller type is known to map single-door periods to the right door.
constexpr std::uint8_t kSinglePortType = 0xC2;
constexpr std::size_t kBellTableBytes = 80;
constexpr std::size_t kTableRows = 16;

ConsoleReply refusal(std::string_view text) { return reply_refused(text); }
ConsoleReply check_answer(WriteCheck check) {
  return reply_said(check == WriteCheck::Verified, protocol::write_check_text(check));
}

// A whole decimal number as sent, without trimming.
std::optional<unsigned> number(const SentFields& m, std::string_view name) {
  if (!sent_field(m, name)) return std::nullopt;
  return base::parse_u32(sent_value(m, name));
}

// The card machine named by `device`, when it is active and configured as E series.
base::Outcome<ActiveDevice> e_series_target(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& m,
                                            std::string_view not_active, std::string_view not_e) {
  const std::string_view key = sent_value(m, "device");
  auto device = find_active_device(active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, not_active);
  auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", key);
  if (!model || !*model || **model != "E") return base::refuse(base::RefusalKind::conflict, not_e);
  return *device;
}

// Sends a table write whose reply is not looked at: the read-back alone decides.
void send_unexamined(const ActiveDevice& d, const Bytes& frame) { (void)protocol::exchange_diagnosed(d.address, frame); }

Bytes table_write(const ActiveDevice& d, std::uint8_t block, const Bytes& table) {
  Bytes data{block};
  data.insert(data.end(), table.begin(), table.end());
  return protocol::encode_short_frame(d.node, protocol::kCmdParamWrite, data);
}

Value duty_day(std::uint8_t weekday, const Bytes& record) {
  base::json::Array sections;
  for (std::size_t s = 0; s < 8; ++s) {
    const std::uint8_t codes = record[32 + s];
    sections.push_back(base::json::ordered({{"sh", record[4 * s]},
                                            {"sm", record[4 * s + 1]},
                                            {"eh", record[4 * s + 2]},
                                            {"em", record[4 * s + 3]},
                                            {"holiday", codes >> 4},
                                            {"workday", codes & 0x0F}}));
  }
  return base::json::ordered(
      {{"weekday", weekday}, {"token", base::hex_lower(record)}, {"sections", std::move(sections)}});
}

bool duty_times_valid(const Bytes& record) {
  for (std::size_t s = 0; s < 8; ++s) {
    const std::uint8_t* p = &record[4 * s];
    const bool unused = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
    if (!unused && (p[0] > 23 || p[1] > 59 || p[2] > 23 || p[3] > 59)) return false;
  }
  return true;
}

ConsoleReply auto_open_read(const ActiveDevice& d) {
  auto lock = protocol::device_session(d.address);
  std::unique_lock hold(*lock);
  auto table = protocol::read_auto_open_table(d.address, d.node);
  if (!table) return refusal(table.error().message);
  auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  if (!block) return refusal(block.error().message);
  hold.unlock();
  auto options = protocol::decode_option_block(*block);
  if (!options) return refusal(kOptionsUnusable);
  base::json::Array flags, rows;
  const AutoOpenFlags switches = *auto_open_flags(options->bytes);
  for (bool f : switches) flags.push_back(f);
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const auto row = auto_open_row(*table, r);
    rows.push_back(base::json::ordered({{"start", row.start}, {"stop", row.stop}, {"ports", row.ports}, {"days", row.days}}));
  }
  return reply_body(base::json::dump(base::json::ordered({{"ok", true},
                                               {"single_port_supported", options->ctrl_type == kSinglePortType},
                                               {"token", auto_open_token(*table)},
                                               {"flag_token", *auto_open_flag_token(options->bytes)},
                                               {"flags", std::move(flags)},
                                               {"rows", std::move(rows)}})));
}

ConsoleReply auto_open_write_row(const ActiveDevice& d, const SentFields& form) {
  auto row = number(form, "row"), start = number(form, "start"), stop = number(form, "stop"),
       ports = number(form, "ports"), days = number(form, "days");
  if (!row || !start || !stop || !ports || !days || *row > 15 || *ports > 3 || *stop > 1439 || *start >= *stop ||
      *days > 255) {
    return refusal(kRowBadField);
  }
  const std::string_view token = sent_value(form, "token");
  if (token.size() != 2 * kAutoOpenTableBytes) return refusal(kRowNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto table = protocol::read_auto_open_table(d.address, d.node);
  if (!table) return refusal(table.error().message);
  if (auto_open_token(*table) != token) return refusal(kRowChanged);
  bool single_door = *ports == 1 || *ports == 2;
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const auto p = auto_open_row(*table, r).ports;
    single_door = single_door || p == 1 || p == 2;
  }
  if (single_door) {
    auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
    if (!block) return refusal(block.error().message);
    auto options = protocol::decode_option_block(*block);
    if (!options) return refusal(kTypeUnknown);
    if (options->ctrl_type != kSinglePortType) return refusal(kTypeUnverified);
  }
  Bytes changed = *table;
  set_auto_open_row(changed, *row,
                                   {static_cast<std::uint16_t>(*start), static_cast<std::uint16_t>(*stop),
                                    static_cast<std::uint8_t>(*ports), static_cast<std::uint8_t>(*days)});
  send_unexamined(d, table_write(d, protocol::kBlockAutoOpen, changed));
  auto back = protocol::read_auto_open_table(d.address, d.node);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(*back == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

ConsoleReply auto_open_write_flags(const ActiveDevice& d, const SentFields& form) {
  AutoOpenFlags flags{};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const std::string_view v = sent_value(form, fmt::format("flag{}", i));
    if (v != "1" && v != "0") return refusal(kFlagsBadField);
    flags[i] = v == "1";
  }
  const std::string_view token = sent_value(form, "token");
  if (token.size() != 8) return refusal(kFlagsNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  if (!block) return refusal(block.error().message);
  auto options = protocol::decode_option_block(*block);
  if (!options) return refusal(kOptionsUnusableNotWritten);
  if (auto_open_flag_token(options->bytes) != token) return refusal(kFlagsChanged);
  Bytes changed = options->bytes;
  set_auto_open_flags(changed, flags);
  send_unexamined(d, protocol::encode_option_block_write(d.node, changed));
  auto again = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  auto back = again ? protocol::decode_option_block(*again) : std::nullopt;
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(back->bytes == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

}  // namespace

ConsoleReply read_duty_params(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& query) {
  auto device = e_series_target(db, active, query, kNotActive, kDutyReadNotE);
  if (!device) return refusal(device.error().text);
  const unsigned index = number(query, "index").value_or(0);
  unsigned records = number(query, "records").value_or(7);
  if (records < 1 || records > 7) records = 7;
  if (index > 6 || index + records > 7) return refusal(kDutyRange);
  base::json::Array days;
  std::string token;
  for (unsigned w = index; w < index + records; ++w) {
    auto lock = protocol::device_session(device->address);
    std::unique_lock hold(*lock);
    auto day = protocol::read_duty_table(device->address, device->node, static_cast<std::uint8_t>(w));
    hold.unlock();
    if (!day) return refusal(fmt::format(kDutyDayFailed, w, day.error().message));
    token += base::hex_lower(day->bytes);
    days.push_back(duty_day(static_cast<std::uint8_t>(w), day->bytes));
  }
  return reply_body(base::json::dump(base::json::ordered(
      {{"ok", true}, {"index", index}, {"records", records}, {"token", std::move(token)}, {"days", std::move(days)}})));
}

ConsoleReply save_duty_table(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& form) {
  auto device = e_series_target(db, active, form, kNotActiveNotSent, kDutyWriteNotE);
  if (!device) return refusal(device.error().text);
  auto index = number(form, "index");
  if (!index || *index > 6) return refusal(kDutyBadWeekday);
  const std::string_view token = sent_value(form, "token");
  if (token.size() != 2 * protocol::kDutyRecordBytes) return refusal(kDutyNoToken);
  const std::string_view day_text = sent_value(form, "day");
  auto record = day_text.size() == 2 * protocol::kDutyRecordBytes ? base::decode_hex(day_text) : std::nullopt;
  if (!record) return refusal(kDutyBadRecord);
  if (!duty_times_valid(*record)) return refusal(kDutyBadTime);

  const auto weekday = static_cast<std::uint8_t>(*index);
  auto lock = protocol::device_session(device->address);
  std::lock_guard hold(*lock);
  auto current = protocol::read_duty_table(device->address, device->node, weekday);
  if (!current) return refusal(current.error().message);
  if (base::hex_lower(current->bytes) != token) return refusal(kDutyChanged);
  auto reply = protocol::exchange_diagnosed(device->address, protocol::encode_duty_write(device->node, weekday, *record));
  if (!reply || !protocol::is_ack_reply(*reply)) return check_answer(WriteCheck::NoAck);
  auto back = protocol::read_duty_table(device->address, device->node, weekday);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(back->bytes == *record ? WriteCheck::Verified : WriteCheck::Mismatch);
}

ConsoleReply device_bell_api(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& params,
                             bool write) {
  auto device = e_series_target(db, active, params, kNotActiveNotSent, kBellNotE);
  if (!device) return refusal(device.error().text);
  const ActiveDevice& d = *device;
  if (!write) {
    auto lock = protocol::device_session(d.address);
    std::unique_lock hold(*lock);
    auto table = protocol::read_bell_table(d.address, d.node);
    hold.unlock();
    if (!table) return refusal(table.error().message);
    const Bytes& t = *table;
    base::json::Array rows;
    for (std::size_t r = 0; r < kTableRows; ++r) {
      rows.push_back(base::json::ordered({{"start", t[2 * r] | t[2 * r + 1] << 8},
                                          {"active", t[32 + 2 * r] | t[33 + 2 * r] << 8},
                                          {"days", static_cast<std::uint8_t>(~t[64 + r])}}));
    }
    return reply_body(base::json::dump(base::json::ordered({{"ok", true}, {"token", base::hex_lower(t)}, {"rows", std::move(rows)}})));
  }
  auto row = number(params, "row"), start = number(params, "start"), on = number(params, "active"),
       days = number(params, "days");
  if (!row || !start || !on || !days || *row > 15 || *start > 1439 || *on < 1 || *on > 3600 || *days > 255) {
    return refusal(kBellBadField);
  }
  const std::string_view token = sent_value(params, "token");
  if (token.size() != 2 * kBellTableBytes) return refusal(kBellNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto table = protocol::read_bell_table(d.address, d.node);
  if (!table) return refusal(table.error().message);
  if (base::hex_lower(*table) != token) return refusal(kBellChanged);
  Bytes changed = *table;
  changed[2 * *row] = static_cast<std::uint8_t>(*start);
  changed[2 * *row + 1] = static_cast<std::uint8_t>(*start >> 8);
  changed[32 + 2 * *row] = static_cast<std::uint8_t>(*on);
  changed[33 + 2 * *row] = static_cast<std::uint8_t>(*on >> 8);
  changed[64 + *row] = static_cast<std::uint8_t>(~*days);
  send_unexamined(d, table_write(d, protocol::kBlockBell, changed));
  auto back = protocol::read_bell_table(d.address, d.node);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(*back == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

ConsoleReply handle_params_auto_open(db::Db& db, const std::vector<ActiveDevice>& active, const SentFields& params,
                                     bool write) {
  auto device = e_series_target(db, active, params, kNotActiveNotSent, kAutoOpenNotE);
  if (!device) return refusal(device.error().text);
  if (!write) return auto_open_read(*device);
  const std::string_view kind = sent_value(params, "kind");
  if (kind == "row") return auto_open_write_row(*device, params);
  if (kind == "flags") return auto_open_write_flags(*device, params);
  return refusal(kAutoOpenBadKind);
}

}  // namespace devices
