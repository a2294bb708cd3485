#include "machine_console/timed_tables.h"
#include "machine_console/console_helpers.h"

#include <fmt/format.h>

#include <mutex>

#include "base/json.h"
#include "base/strings.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace machine_console {
namespace {

using base::json::Value;
using devices::ActiveDevice;
using protocol::Bytes;
using protocol::WriteCheck;

constexpr std::string_view kNotActive = "指定卡機不在目前設定內";
constexpr std::string_view kDutyReadNotE = "值班時段目前僅支援 E 系列";
constexpr std::string_view kDutyWriteNotE = "值班時段目前僅支援 E 系列；未傳送";
constexpr std::string_view kBellNotE = "定時鈴目前僅支援 E 系列；未傳送";
constexpr std::string_view kAutoOpenNotE = "開放時段目前僅支援 E 系列；未傳送";
constexpr std::string_view kDutyRange = "index 須 0~6，且 index+records 不超過 7";
constexpr std::string_view kDutyDayFailed = "讀取週{}失敗：{}";
constexpr std::string_view kDutyBadTime = "值班時段欄位無效（時刻須 00:00~23:59）；未寫入";
constexpr std::string_view kDutyChanged = "卡機值班時段已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kBellNoToken = "請先讀取定時鈴";
constexpr std::string_view kBellChanged = "卡機定時鈴已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kRowNoToken = "請先讀取時段表";
constexpr std::string_view kRowChanged = "卡機時段已變更，請重新讀取後再編輯；未寫入";
constexpr std::string_view kTypeUnknown = "無法確認控制器型別，未寫入";
constexpr std::string_view kTypeUnverified = "此控制器型別尚未驗證單門對應，未寫入";
constexpr std::string_view kFlagsNoToken = "請先讀取開放選項";
constexpr std::string_view kOptionsUnusable = "選項讀回失敗";
constexpr std::string_view kOptionsUnusableNotWritten = "選項讀回失敗，未寫入";
constexpr std::string_view kFlagsChanged = "卡機選項已變更，請重新讀取；未寫入";

// Only this controller type is known to map single-door periods to the right door.
constexpr std::uint8_t kSinglePortType = 0xC2;
constexpr std::size_t kBellTableBytes = 80;
constexpr std::size_t kTableRows = 16;

std::unexpected<base::Refusal> refused(base::RefusalKind kind, std::string_view text) { return base::refuse(kind, text); }
// A failed exchange with the card machine, in its own words.
std::unexpected<base::Refusal> unreachable(std::string_view text) { return refused(base::RefusalKind::unavailable, text); }
base::Sentence check_answer(WriteCheck check) {
  return base::Sentence{check == WriteCheck::Verified, std::string(protocol::write_check_text(check))};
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
  for (const DutySection& d : duty_sections(record)) {
    sections.push_back(base::json::ordered({{"sh", d.start_hour},
                                            {"sm", d.start_minute},
                                            {"eh", d.end_hour},
                                            {"em", d.end_minute},
                                            {"holiday", d.holiday},
                                            {"workday", d.workday}}));
  }
  return base::json::ordered(
      {{"weekday", weekday}, {"token", base::hex_lower(record)}, {"sections", std::move(sections)}});
}

bool duty_times_valid(const std::array<DutySection, 8>& sections) {
  for (const DutySection& d : sections) {
    const bool unused = d.start_hour == 0xFF && d.start_minute == 0xFF && d.end_hour == 0xFF && d.end_minute == 0xFF;
    if (!unused && (d.start_hour > 23 || d.start_minute > 59 || d.end_hour > 23 || d.end_minute > 59)) return false;
  }
  return true;
}

}  // namespace

base::Outcome<ActiveDevice> timed_table_machine(db::Db& db, const std::vector<ActiveDevice>& active,
                                                std::string_view device_key, TimedTable table) {
  auto device = devices::find_active_device(active, device_key);
  if (!device) return refused(base::RefusalKind::not_found, table == TimedTable::duty_read ? kNotActive : kNotActiveNotSent);
  auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", device_key);
  if (!model || !*model || **model != "E") {
    const std::string_view not_e = table == TimedTable::duty_read    ? kDutyReadNotE
                                   : table == TimedTable::duty_write ? kDutyWriteNotE
                                   : table == TimedTable::bell       ? kBellNotE
                                                                     : kAutoOpenNotE;
    return refused(base::RefusalKind::conflict, not_e);
  }
  return *device;
}

std::array<DutySection, 8> duty_sections(const std::vector<std::uint8_t>& record) {
  std::array<DutySection, 8> out{};
  for (std::size_t s = 0; s < out.size() && record.size() >= protocol::kDutyRecordBytes; ++s) {
    const std::uint8_t codes = record[32 + s];
    out[s] = {record[4 * s],     record[4 * s + 1],     record[4 * s + 2],
              record[4 * s + 3], static_cast<std::uint8_t>(codes >> 4), static_cast<std::uint8_t>(codes & 0x0F)};
  }
  return out;
}

std::vector<std::uint8_t> duty_record(const std::array<DutySection, 8>& sections) {
  Bytes out(protocol::kDutyRecordBytes, 0);
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const DutySection& d = sections[s];
    out[4 * s] = d.start_hour;
    out[4 * s + 1] = d.start_minute;
    out[4 * s + 2] = d.end_hour;
    out[4 * s + 3] = d.end_minute;
    out[32 + s] = static_cast<std::uint8_t>(d.holiday << 4 | (d.workday & 0x0F));
  }
  return out;
}

base::Outcome<base::Document> read_duty_params(const ActiveDevice& machine, DutyRange range) {
  const std::uint32_t index = range.index;
  const std::uint32_t records = range.records < 1 || range.records > 7 ? 7 : range.records;
  if (index > 6 || index + records > 7) return refused(base::RefusalKind::invalid_input, kDutyRange);
  base::json::Array days;
  std::string token;
  for (std::uint32_t w = index; w < index + records; ++w) {
    auto lock = protocol::device_session(machine.address);
    std::unique_lock hold(*lock);
    auto day = protocol::read_duty_table(machine.address, machine.node, static_cast<std::uint8_t>(w));
    hold.unlock();
    if (!day) return unreachable(fmt::format(kDutyDayFailed, w, day.error().message));
    token += base::hex_lower(day->bytes);
    days.push_back(duty_day(static_cast<std::uint8_t>(w), day->bytes));
  }
  return base::answer_with_ok(
      true, base::json::ordered({{"index", index}, {"records", records}, {"token", std::move(token)}, {"days", std::move(days)}}));
}

base::Outcome<base::Sentence> save_duty_table(const ActiveDevice& machine, const DutyRow& row) {
  if (!duty_times_valid(row.sections)) return refused(base::RefusalKind::invalid_input, kDutyBadTime);
  const Bytes record = duty_record(row.sections);
  auto lock = protocol::device_session(machine.address);
  std::lock_guard hold(*lock);
  auto current = protocol::read_duty_table(machine.address, machine.node, row.weekday);
  if (!current) return unreachable(current.error().message);
  if (base::hex_lower(current->bytes) != row.token) return refused(base::RefusalKind::conflict, kDutyChanged);
  auto reply = protocol::exchange_diagnosed(machine.address, protocol::encode_duty_write(machine.node, row.weekday, record));
  if (!reply || !protocol::is_ack_reply(*reply)) return check_answer(WriteCheck::NoAck);
  auto back = protocol::read_duty_table(machine.address, machine.node, row.weekday);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(back->bytes == record ? WriteCheck::Verified : WriteCheck::Mismatch);
}

base::Outcome<base::Document> read_bell_rows(const ActiveDevice& d) {
  auto lock = protocol::device_session(d.address);
  std::unique_lock hold(*lock);
  auto table = protocol::read_bell_table(d.address, d.node);
  hold.unlock();
  if (!table) return unreachable(table.error().message);
  const Bytes& t = *table;
  base::json::Array rows;
  for (std::size_t r = 0; r < kTableRows; ++r) {
    rows.push_back(base::json::ordered({{"start", t[2 * r] | t[2 * r + 1] << 8},
                                        {"active", t[32 + 2 * r] | t[33 + 2 * r] << 8},
                                        {"days", static_cast<std::uint8_t>(~t[64 + r])}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"token", base::hex_lower(t)}, {"rows", std::move(rows)}}));
}

base::Outcome<base::Sentence> write_bell_row(const ActiveDevice& d, const BellRow& in) {
  if (in.row > 15 || in.start > 1439 || in.active < 1 || in.active > 3600 || in.days > 255) {
    return refused(base::RefusalKind::invalid_input, kBellBadField);
  }
  if (in.token.size() != 2 * kBellTableBytes) return refused(base::RefusalKind::invalid_input, kBellNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto table = protocol::read_bell_table(d.address, d.node);
  if (!table) return unreachable(table.error().message);
  if (base::hex_lower(*table) != in.token) return refused(base::RefusalKind::conflict, kBellChanged);
  Bytes changed = *table;
  changed[2 * in.row] = static_cast<std::uint8_t>(in.start);
  changed[2 * in.row + 1] = static_cast<std::uint8_t>(in.start >> 8);
  changed[32 + 2 * in.row] = static_cast<std::uint8_t>(in.active);
  changed[33 + 2 * in.row] = static_cast<std::uint8_t>(in.active >> 8);
  changed[64 + in.row] = static_cast<std::uint8_t>(~in.days);
  send_unexamined(d, table_write(d, protocol::kBlockBell, changed));
  auto back = protocol::read_bell_table(d.address, d.node);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(*back == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

base::Outcome<base::Document> read_auto_open(const ActiveDevice& d) {
  auto lock = protocol::device_session(d.address);
  std::unique_lock hold(*lock);
  auto table = protocol::read_auto_open_table(d.address, d.node);
  if (!table) return unreachable(table.error().message);
  auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  if (!block) return unreachable(block.error().message);
  hold.unlock();
  auto options = protocol::decode_option_block(*block);
  if (!options) return unreachable(kOptionsUnusable);
  base::json::Array flags, rows;
  const AutoOpenFlags switches = *auto_open_flags(options->bytes);
  for (bool f : switches) flags.push_back(f);
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const auto row = auto_open_row(*table, r);
    rows.push_back(base::json::ordered({{"start", row.start}, {"stop", row.stop}, {"ports", row.ports}, {"days", row.days}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"single_port_supported", options->ctrl_type == kSinglePortType},
                                                        {"token", auto_open_token(*table)},
                                                        {"flag_token", *auto_open_flag_token(options->bytes)},
                                                        {"flags", std::move(flags)},
                                                        {"rows", std::move(rows)}}));
}

base::Outcome<base::Sentence> write_auto_open_row(const ActiveDevice& d, const AutoOpenRowWrite& in) {
  if (in.row > 15 || in.ports > 3 || in.stop > 1439 || in.start >= in.stop || in.days > 255) {
    return refused(base::RefusalKind::invalid_input, kRowBadField);
  }
  if (in.token.size() != 2 * kAutoOpenTableBytes) return refused(base::RefusalKind::invalid_input, kRowNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto table = protocol::read_auto_open_table(d.address, d.node);
  if (!table) return unreachable(table.error().message);
  if (auto_open_token(*table) != in.token) return refused(base::RefusalKind::conflict, kRowChanged);
  bool single_door = in.ports == 1 || in.ports == 2;
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const auto p = auto_open_row(*table, r).ports;
    single_door = single_door || p == 1 || p == 2;
  }
  if (single_door) {
    auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
    if (!block) return unreachable(block.error().message);
    auto options = protocol::decode_option_block(*block);
    if (!options) return unreachable(kTypeUnknown);
    if (options->ctrl_type != kSinglePortType) return refused(base::RefusalKind::conflict, kTypeUnverified);
  }
  Bytes changed = *table;
  set_auto_open_row(changed, in.row,
                    {static_cast<std::uint16_t>(in.start), static_cast<std::uint16_t>(in.stop),
                     static_cast<std::uint8_t>(in.ports), static_cast<std::uint8_t>(in.days)});
  send_unexamined(d, table_write(d, protocol::kBlockAutoOpen, changed));
  auto back = protocol::read_auto_open_table(d.address, d.node);
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(*back == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

base::Outcome<base::Sentence> write_auto_open_switches(const ActiveDevice& d, const AutoOpenSwitches& in) {
  if (in.token.size() != 8) return refused(base::RefusalKind::invalid_input, kFlagsNoToken);

  auto lock = protocol::device_session(d.address);
  std::lock_guard hold(*lock);
  auto block = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  if (!block) return unreachable(block.error().message);
  auto options = protocol::decode_option_block(*block);
  if (!options) return unreachable(kOptionsUnusableNotWritten);
  if (auto_open_flag_token(options->bytes) != in.token) return refused(base::RefusalKind::conflict, kFlagsChanged);
  Bytes changed = options->bytes;
  set_auto_open_flags(changed, in.flags);
  send_unexamined(d, protocol::encode_option_block_write(d.node, changed));
  auto again = protocol::read_param_block(d.address, d.node, protocol::kBlockOptions);
  auto back = again ? protocol::decode_option_block(*again) : std::nullopt;
  if (!back) return check_answer(WriteCheck::ReadbackFailed);
  return check_answer(back->bytes == changed ? WriteCheck::Verified : WriteCheck::Mismatch);
}

}  // namespace machine_console
