#include "protocol/device_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/json.h"
#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace protocol {
namespace {

constexpr const char* kParamWrongSource = "參數讀回來源站號不符";
constexpr const char* kEepromBadReply = "EEPROM 讀回格式不符";
constexpr const char* kRelayTooShort = "繼電器時間讀回長度不足";
constexpr const char* kAccessModeTooShort = "存取模式讀回長度不足";
constexpr const char* kMasterTooShort = "主卡讀回長度不足";
constexpr const char* kBellBadReply = "定時鈴回應長度或來源不符";
constexpr const char* kAutoOpenBadReply = "開放時段回應長度或來源不符";
constexpr const char* kDutyWrongSource = "值班時段讀回來源站號不符";
constexpr const char* kDutyBadReply = "值班時段回應長度或來源不符";
constexpr const char* kHStatusBadReply = "H 系列狀態回應長度或來源不符";
constexpr const char* kOtherSoftware = "其他軟體";
// Refusals before anything is sent.
constexpr const char* kMemoryLengthRange = "參數記憶體寫入長度須為 1~32 bytes；未送出任何資料";
constexpr std::string_view kOptionsUnreadable = "無法讀取卡機目前的選項參數，未送出任何寫入：";

constexpr std::size_t kOptionReplyMin = 51;  // node + 50 block bytes
constexpr std::size_t kDeviceOptionsMin = 46;


std::uint16_t be16(const Bytes& d, std::size_t at) { return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]); }
std::uint32_t be32(const Bytes& d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}
bool bit(std::uint8_t b, int n) { return (b >> n) & 1; }
std::uint8_t with_bit(bool on, int n) { return static_cast<std::uint8_t>(on ? 1u << n : 0u); }

// One request, checked as a data reply from the node: up to 3 tries, 80 ms apart.
base::IoResult<DeviceFrame> read_data_reply(std::string_view endpoint, std::uint8_t node, const Bytes& request,
                                      const char* wrong_source) {
  return retry_read([&]() -> base::IoResult<DeviceFrame> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = check_param_reply(*reply);
    if (!frame) return frame;
    if (frame->data.empty() || frame->data[0] != node) return std::unexpected(base::invalid_data_error(wrong_source));
    return frame;
  });
}

// Block 22 from its reply data (source node first).
base::IoResult<RelayTimes> decode_relay_times(const Bytes& d) {
  if (d.size() < 9) return std::unexpected(base::invalid_data_error(kRelayTooShort));
  return RelayTimes{be16(d, 1), be16(d, 3), be16(d, 5), be16(d, 7)};
}

std::uint8_t bio_mode_code(std::uint8_t uart2) {
  static constexpr std::uint8_t kCodes[4] = {0, 3, 2, 1};
  return kCodes[uart2 & 0x03];
}

}  // namespace

// --- Door flags -------------------------------------------------------------------------------

DoorOptionFlags decode_door_flags(std::uint8_t a, std::uint8_t b) {
  DoorOptionFlags f;
  f.antipassback = bit(a, 7);
  f.entry = bit(a, 6);
  f.force_open_alarm = bit(a, 5);
  f.egress_button = bit(a, 4);
  f.skip_pin = bit(a, 3);
  f.auto_lock = bit(a, 1);
  f.attendance = bit(a, 0);
  f.inhibit_keypad = bit(b, 2);
  f.fp_only = bit(b, 1);
  f.egress_beep = bit(b, 0);
  return f;
}

std::uint8_t door_flags_byte_a(const DoorOptionFlags& f, std::uint8_t old) {
  return static_cast<std::uint8_t>(with_bit(f.antipassback, 7) | with_bit(f.entry, 6) | with_bit(f.force_open_alarm, 5) |
                                   with_bit(f.egress_button, 4) | with_bit(f.skip_pin, 3) | (old & 0x04) |
                                   with_bit(f.auto_lock, 1) | with_bit(f.attendance, 0));
}

std::uint8_t door_flags_byte_b(const DoorOptionFlags& f, std::uint8_t old) {
  return static_cast<std::uint8_t>((old & 0xF8) | with_bit(f.inhibit_keypad, 2) | with_bit(f.fp_only, 1) |
                                   with_bit(f.egress_beep, 0));
}

// --- Blocks -----------------------------------------------------------------------------------

base::IoResult<Bytes> read_param_block(std::string_view endpoint, std::uint8_t node, std::uint8_t block) {
  auto frame = read_data_reply(endpoint, node, encode_param_read(node, block), kParamWrongSource);
  if (!frame) return std::unexpected(frame.error());
  return std::move(frame->data);
}

base::IoResult<Bytes> read_param_block_locked(std::string_view endpoint, std::uint8_t node, std::uint8_t block) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_param_block(endpoint, node, block);
}

std::optional<OptionBlock> decode_option_block(const Bytes& data) {
  if (data.size() < kOptionReplyMin) return std::nullopt;
  OptionBlock o;
  o.bytes.assign(data.begin() + 1, data.end());
  const Bytes& b = o.bytes;
  o.ctrl_type = b[0];
  o.main_door = b[1];
  o.wg_door = b[2];
  o.edit_password = be32(b, 3);
  o.general_password = be16(b, 15);
  for (std::size_t i = 0; i < o.values.size(); ++i) o.values[i] = be16(b, 23 + 2 * i);
  o.main_flags = b[31];
  o.wg_flags = b[32];
  o.main_close_delay = b[35];
  o.wg_close_delay = b[36];
  o.access_mode = b[38];
  o.bio_mode = bio_mode_code(b[42]);
  o.capacity_mode = b[48];
  return o;
}

std::optional<DeviceOptions> decode_device_options(const Bytes& b) {
  if (b.size() < kDeviceOptionsMin) return std::nullopt;
  DeviceOptions o;
  o.duress_code = be16(b, 17);
  o.main = decode_door_flags(b[31], b[33]);
  o.wg = decode_door_flags(b[32], b[34]);
  o.main_close_delay = b[35];
  o.wg_close_delay = b[36];
  o.arm_delay = b[40];
  o.alarm_delay = b[41];
  o.max_error_lock = b[45];
  return o;
}

namespace {

// Block 0 decoded both ways; the caller holds the lock.
base::IoResult<std::pair<OptionBlock, DeviceOptions>> fetch_options(std::string_view endpoint, std::uint8_t node) {
  auto data = read_param_block(endpoint, node, kBlockOptions);
  if (!data) return std::unexpected(data.error());
  auto block = decode_option_block(*data);
  if (!block) return std::unexpected(base::invalid_data_error(kOptionsTooShortText));
  auto options = decode_device_options(block->bytes);
  if (!options) return std::unexpected(base::invalid_data_error(kOptionsTooShortText));
  return std::pair{std::move(*block), *options};
}

}  // namespace

base::IoResult<DeviceOptions> read_device_options(std::string_view endpoint, std::uint8_t node) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  auto read = fetch_options(endpoint, node);
  if (!read) return std::unexpected(read.error());
  return read->second;
}

base::IoResult<RelayTimes> read_relay_times(std::string_view endpoint, std::uint8_t node) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_relay_times_held(endpoint, node);
}

base::IoResult<RelayTimes> read_relay_times_held(std::string_view endpoint, std::uint8_t node) {
  auto data = read_param_block(endpoint, node, kBlockRelayTimes);
  if (!data) return std::unexpected(data.error());
  return decode_relay_times(*data);
}

base::IoResult<DeviceAccessMode> read_device_access_mode(std::string_view endpoint, std::uint8_t node) {
  auto data = read_param_block_locked(endpoint, node, kBlockAccessMode);
  if (!data) return std::unexpected(data.error());
  if (data->size() < 6) return std::unexpected(base::invalid_data_error(kAccessModeTooShort));
  const Bytes& d = *data;
  return DeviceAccessMode{d[1] != 0, d[2] != 0, d[3] != 0, d[4], d[5]};
}

base::IoResult<MasterCards> read_master_card(std::string_view endpoint, std::uint8_t node) {
  auto data = read_param_block_locked(endpoint, node, kBlockMasterCards);
  if (!data) return std::unexpected(data.error());
  if (data->size() <= 24) return std::unexpected(base::invalid_data_error(kMasterTooShort));
  MasterCards cards{};
  for (std::size_t c = 0; c < cards.size(); ++c) {
    for (std::size_t i = 0; i < 8; ++i) cards[c][i] = (*data)[1 + 8 * c + i];
  }
  return cards;
}

namespace {

// A table block whose data must be exactly the node and `length` bytes.
base::IoResult<Bytes> read_fixed_table(std::string_view endpoint, std::uint8_t node, std::uint8_t block, std::size_t length,
                                 const char* bad_reply) {
  auto data = read_param_block(endpoint, node, block);
  if (!data) return std::unexpected(data.error());
  if (data->size() != length + 1 || (*data)[0] != node) return std::unexpected(base::invalid_data_error(bad_reply));
  return Bytes(data->begin() + 1, data->end());
}

}  // namespace

base::IoResult<Bytes> read_bell_table(std::string_view endpoint, std::uint8_t node) {
  return read_fixed_table(endpoint, node, kBlockBell, 80, kBellBadReply);
}

base::IoResult<Bytes> read_auto_open_table(std::string_view endpoint, std::uint8_t node) {
  return read_fixed_table(endpoint, node, kBlockAutoOpen, 96, kAutoOpenBadReply);
}

Bytes encode_duty_read(std::uint8_t node, std::uint8_t index) {
  const std::uint8_t data[] = {kDutyArea, index, 0x01};
  return encode_short_frame(node, kCmdParamRead, data);
}

Bytes encode_duty_write(std::uint8_t node, std::uint8_t index, ByteView record) {
  Bytes data{kDutyArea, index, 0x01};
  data.insert(data.end(), record.begin(), record.end());
  return encode_short_frame(node, kCmdParamWrite, data);
}

base::IoResult<DutyTable> read_duty_table(std::string_view endpoint, std::uint8_t node, std::uint8_t index) {
  // A reply of the wrong length is an answer: it is not asked again.
  auto frame = read_data_reply(endpoint, node, encode_duty_read(node, index), kDutyWrongSource);
  if (!frame) return std::unexpected(frame.error());
  return decode_duty_reply(frame->data, node, index);
}

base::IoResult<DutyTable> decode_duty_reply(const Bytes& data, std::uint8_t node, std::uint8_t index) {
  if (data.size() != 41 || data[0] != node) return std::unexpected(base::invalid_data_error(kDutyBadReply));
  return DutyTable{Bytes(data.begin() + 1, data.end()), index};
}

// --- Memory -----------------------------------------------------------------------------------

std::optional<Bytes> check_data_reply(const DeviceFrame& reply, std::uint8_t node, std::size_t length) {
  const Bytes& d = reply.data;
  if (reply.destination() != 0x00 || reply.code() != kReplyData || d.empty() || d[0] != node || d.size() != length + 1) {
    return std::nullopt;
  }
  return Bytes(d.begin() + 1, d.end());
}

base::IoResult<Bytes> read_eeprom_range(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                  std::size_t length) {
  Bytes out;
  out.reserve(length);
  while (out.size() < length) {
    const auto chunk = static_cast<std::uint8_t>(std::min(kMemoryChunk, length - out.size()));
    const auto at = static_cast<std::uint16_t>(address + out.size());
    const Bytes request = encode_eeprom_read(node, at, chunk);
    auto bytes = retry_read([&]() -> base::IoResult<Bytes> {
      auto reply = exchange_diagnosed(endpoint, request);
      if (!reply) return std::unexpected(reply.error());
      auto frame = decode_short_frame(*reply);
      if (!frame) return std::unexpected(frame_io_error(frame.error()));
      auto data = check_data_reply(*frame, node, chunk);
      if (!data) return std::unexpected(base::invalid_data_error(kEepromBadReply));
      return std::move(*data);
    });
    if (!bytes) return std::unexpected(bytes.error());
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

base::IoResult<Bytes> read_device_eeprom(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                   std::size_t length) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_eeprom_range(endpoint, node, address, length);
}

base::IoResult<HParams> read_h_params(std::string_view endpoint, std::uint8_t node) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_h_params_held(endpoint, node);
}

base::IoResult<HParams> read_h_params_held(std::string_view endpoint, std::uint8_t node) {
  auto mem = read_eeprom_range(endpoint, node, 0, 32);
  if (!mem) return std::unexpected(mem.error());
  const Bytes& m = *mem;
  return HParams{m[11], be32(m, 14), be16(m, 18), be16(m, 20), be16(m, 28)};
}

// --- Door status ------------------------------------------------------------------------------

std::optional<IoStatus> parse_io_status(const DeviceFrame& frame, std::uint8_t node) {
  const Bytes& d = frame.data;
  // An event frame may share the data reply's code 3; its length tells it apart.
  if (frame.code() != kReplyData || d.size() < 8 || d[0] != node || is_event_sized(frame)) return std::nullopt;
  IoStatus s;
  s.fw = d[1];
  s.main_egress = !bit(d[2], 0);
  s.main_sensor = !bit(d[2], 1);
  s.wg_egress = !bit(d[2], 2);
  s.wg_sensor = !bit(d[2], 3);
  s.main_relay = bit(d[3], 0);
  s.wg_relay = bit(d[3], 4);
  s.alarm_relay = bit(d[3], 7);
  s.main_armed = bit(d[7], 0);
  s.wg_armed = bit(d[7], 1);
  return s;
}

base::IoResult<IoStatus> read_io_status(std::string_view endpoint, std::uint8_t node) {
  const std::uint8_t req[] = {0x00, 0x00};
  const Bytes request = encode_short_frame(node, kCmdIoStatus, req);
  return retry_read([&]() -> base::IoResult<IoStatus> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = check_param_reply(*reply);
    if (!frame) return std::unexpected(frame.error());
    auto status = parse_io_status(*frame, node);
    if (!status) return std::unexpected(base::invalid_data_error(kIoBadReplyText));
    return *status;
  });
}

namespace {

// The first status reply of the node among the frames in the buffer; acknowledgements, other
// nodes, undecodable bytes and event frames (which may share code 3) are passed over.
std::optional<DeviceFrame> find_h_status_frame(const Bytes& buf, std::uint8_t node) {
  for (std::size_t e = 0; e < buf.size(); ++e) {
    if (buf[e] != kShortStart || e + 1 >= buf.size()) continue;
    const std::size_t len = buf[e + 1];
    if (len < 4 || e + len + 2 > buf.size()) continue;
    auto frame = decode_frame(ByteView(buf).subspan(e, len + 2));
    if (!frame || frame->destination() != 0x00 || frame->code() != kReplyData || frame->data.empty() ||
        frame->data[0] != node || is_event_sized(*frame)) {
      continue;
    }
    return std::move(*frame);
  }
  return std::nullopt;
}

}  // namespace

base::IoResult<std::uint8_t> read_h_door_status(std::string_view endpoint, std::uint8_t node) {
  const std::uint8_t req[] = {0x00};
  const Bytes request = encode_short_frame(node, kCmdIoStatus, req);
  return retry_read([&]() -> base::IoResult<std::uint8_t> {
    auto reply = branch_tunnel_exchange(endpoint, request, kExchangeTimeout, ReplyEnd::h_open(node));
    if (!reply) return std::unexpected(reply.error());
    if (reply->end == TransportReply::End::Failed && reply->bytes.empty()) {
      return std::unexpected(base::io_error(reply->kind, std::move(reply->message)));
    }
    auto frame = find_h_status_frame(reply->bytes, node);
    if (!frame || frame->data.size() < 5) return std::unexpected(base::invalid_data_error(kHStatusBadReply));
    return frame->data[2];
  });
}

base::json::Value io_status_value(const IoStatus& s) {
  return base::json::ordered({{"fw", s.fw},
                                               {"main_egress", s.main_egress},
                                               {"main_sensor", s.main_sensor},
                                               {"wg_egress", s.wg_egress},
                                               {"wg_sensor", s.wg_sensor},
                                               {"main_relay", s.main_relay},
                                               {"wg_relay", s.wg_relay},
                                               {"alarm_relay", s.alarm_relay},
                                               {"main_armed", s.main_armed},
                                               {"wg_armed", s.wg_armed}});
}

base::json::Value relay_status_value(std::uint8_t status) {
  return base::json::ordered({{"h", true}, {"raw", status}, {"latched", bit(status, 6)}, {"armed", bit(status, 4)}});
}

std::string relay_status_json(std::uint8_t status) { return base::json::dump(relay_status_value(status)); }

bool mentions_other_software(std::string_view error_text) {
  return error_text.find(kOtherSoftware) != std::string_view::npos;
}

bool held_by_other_software(std::string_view error_text) {
  return mentions_other_software(error_text) && error_text != kNoResponseText;
}

// --- Verified writes --------------------------------------------------------------------------

Bytes encode_option_block_write(std::uint8_t node, const Bytes& block) {
  Bytes data;
  data.reserve(block.size() + 1);
  data.push_back(kBlockOptions);
  data.push_back(node);
  if (!block.empty()) data.insert(data.end(), block.begin() + 1, block.end());
  return encode_short_frame(node, kCmdParamWrite, data);
}

base::IoResult<WriteCheck> write_controller_params(std::string_view endpoint, std::uint8_t node, const DeviceOptions& want) {
  return change_controller_params(endpoint, node, [&want](DeviceOptions& options) { options = want; });
}

base::IoResult<WriteCheck> change_controller_params(std::string_view endpoint, std::uint8_t node,
                                                    const std::function<void(DeviceOptions&)>& change) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  auto before = fetch_options(endpoint, node);
  if (!before) {
    base::IoError e = before.error();
    e.message = std::string(kOptionsUnreadable) + e.message;
    e.source.reset();
    return std::unexpected(std::move(e));
  }
  DeviceOptions want = before->second;
  change(want);
  Bytes block = before->first.bytes;
  block[31] = door_flags_byte_a(want.main, block[31]);
  block[33] = door_flags_byte_b(want.main, block[33]);
  block[32] = door_flags_byte_a(want.wg, block[32]);
  block[34] = door_flags_byte_b(want.wg, block[34]);
  block[35] = want.main_close_delay;
  block[36] = want.wg_close_delay;
  block[40] = want.arm_delay;
  block[41] = want.alarm_delay;
  block[17] = static_cast<std::uint8_t>(want.duress_code >> 8);
  block[18] = static_cast<std::uint8_t>(want.duress_code);
  block[45] = want.max_error_lock;
  if (!send_acknowledged(endpoint, encode_option_block_write(node, block))) return WriteCheck::NoAck;
  auto after = fetch_options(endpoint, node);
  if (!after) return WriteCheck::ReadbackFailed;
  // DeviceOptions holds exactly the delays, codes and ten flags of each door: the bits the write
  // left as read are not compared.
  return after->second == want ? WriteCheck::Verified : WriteCheck::Mismatch;
}

WriteCheck write_relay_times(std::string_view endpoint, std::uint8_t node, const RelayTimes& t) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return write_relay_times_held(endpoint, node, t);
}

WriteCheck write_relay_times_held(std::string_view endpoint, std::uint8_t node, const RelayTimes& t) {
  Bytes data{kBlockRelayTimes};
  for (std::uint16_t v : {t.relay_main, t.relay_wg, t.relay_alarm, t.relay_lift}) {
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
  }
  if (!send_acknowledged(endpoint, encode_short_frame(node, kCmdParamWrite, data))) return WriteCheck::NoAck;
  auto back = read_param_block(endpoint, node, kBlockRelayTimes);
  if (!back) return WriteCheck::ReadbackFailed;
  auto got = decode_relay_times(*back);
  if (!got) return WriteCheck::ReadbackFailed;
  return *got == t ? WriteCheck::Verified : WriteCheck::Mismatch;
}

base::IoResult<WriteCheck> write_param_block_verified(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                                ByteView bytes) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return write_param_block_verified_held(endpoint, node, address, bytes);
}

base::IoResult<WriteCheck> write_param_block_verified_held(std::string_view endpoint, std::uint8_t node,
                                                           std::uint16_t address, ByteView bytes) {
  if (bytes.empty() || bytes.size() > kMemoryChunk) {
    return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kMemoryLengthRange));
  }
  Bytes data{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
             static_cast<std::uint8_t>(bytes.size())};
  data.insert(data.end(), bytes.begin(), bytes.end());
  if (!send_acknowledged(endpoint, encode_short_frame(node, kCmdParamWrite, data))) return WriteCheck::NoAck;
  auto back = read_eeprom_range(endpoint, node, address, bytes.size());
  if (!back) return WriteCheck::ReadbackFailed;
  return std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()) ? WriteCheck::Verified
                                                                             : WriteCheck::Mismatch;
}

}  // namespace protocol
