// Parameter blocks (command 0x12 with a block number), the byte-addressed parameter memory (0x12
// with an address and a length), their writes (0x20) proven by reading back, the blocks the
// console shows (options, relay times, access mode, master cards, bell, auto-open and duty
// tables, H-series parameters) and the door I/O status (0x21).
//
// Operations marked "locked" take the endpoint's lock (device_session) for their whole run; the
// others expect the caller to hold it. A verified write runs its write and read-back under one
// hold, and is never repeated: its outcome is a WriteCheck.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "base/io_error.h"
#include "base/json.h"

namespace protocol {

inline constexpr std::uint8_t kCmdParamWrite = 0x20;
inline constexpr std::uint8_t kCmdIoStatus = 0x21;
inline constexpr std::uint8_t kBlockOptions = 0x00;
inline constexpr std::uint8_t kBlockAutoOpen = 0x01;
inline constexpr std::uint8_t kBlockBell = 0x02;
inline constexpr std::uint8_t kBlockMasterCards = 0x04;
inline constexpr std::uint8_t kBlockRelayTimes = 0x16;
inline constexpr std::uint8_t kBlockEditPassword = 0x18;
inline constexpr std::uint8_t kBlockAccessMode = 0x19;
// The duty time table: one 40-byte record per weekday in parameter area 3.
inline constexpr std::uint8_t kDutyArea = 0x03;
inline constexpr std::size_t kDutyRecordBytes = 40;
// A memory read or write moves at most this many bytes per request.
inline constexpr std::size_t kMemoryChunk = 32;

// The flags of one door, from its two flag bytes in the option block.
struct DoorOptionFlags {
  bool antipassback = false;      // first byte bit 7
  bool entry = false;             // bit 6
  bool force_open_alarm = false;  // bit 5
  bool egress_button = false;     // bit 4
  bool skip_pin = false;          // bit 3
  bool auto_lock = false;         // bit 1
  bool attendance = false;        // bit 0
  bool inhibit_keypad = false;    // second byte bit 2
  bool fp_only = false;           // bit 1
  bool egress_beep = false;       // bit 0
  bool operator==(const DoorOptionFlags&) const = default;
};

DoorOptionFlags decode_door_flags(std::uint8_t first, std::uint8_t second);
// The first flag byte from the flags, keeping bit 2 of `old`.
std::uint8_t door_flags_byte_a(const DoorOptionFlags& flags, std::uint8_t old);
// The second flag byte from the flags, keeping bits 7-3 of `old`.
std::uint8_t door_flags_byte_b(const DoorOptionFlags& flags, std::uint8_t old);

// The writable door options of block 0.
struct DeviceOptions {
  DoorOptionFlags main;
  DoorOptionFlags wg;
  std::uint16_t duress_code = 0;  // block offsets 17-18
  std::uint8_t main_close_delay = 0;  // 35
  std::uint8_t wg_close_delay = 0;    // 36
  std::uint8_t arm_delay = 0;         // 40
  std::uint8_t alarm_delay = 0;       // 41
  std::uint8_t max_error_lock = 0;    // 45
  bool operator==(const DeviceOptions&) const = default;
};

// Option block 0 as read, with a copy of all its bytes (block offsets from 0).
struct OptionBlock {
  std::uint8_t ctrl_type = 0;
  std::uint8_t main_door = 0;
  std::uint8_t wg_door = 0;
  std::uint32_t edit_password = 0;
  std::uint16_t general_password = 0;
  std::array<std::uint16_t, 4> values{};  // offsets 23, 25, 27, 29; meaning not used here
  std::uint8_t main_flags = 0;            // offset 31, raw
  std::uint8_t wg_flags = 0;              // offset 32, raw
  std::uint8_t main_close_delay = 0;      // offset 35, raw
  std::uint8_t wg_close_delay = 0;        // offset 36, raw
  std::uint8_t access_mode = 0;           // offset 38
  // From the low two bits of offset 42: 0 "Fingerprint 3DO-1500", 1 "Fingerprint 9000",
  // 2 "保留的 UART2 模式", 3 "其他 UART2 功能".
  std::uint8_t bio_mode = 0;
  std::uint8_t capacity_mode = 0;  // offset 48: 0, 1, 2 for 16384, 32768, 65536 positions
  Bytes bytes;
};

struct RelayTimes {  // hundredths of a second
  std::uint16_t relay_main = 0;
  std::uint16_t relay_wg = 0;
  std::uint16_t relay_alarm = 0;
  std::uint16_t relay_lift = 0;
  bool operator==(const RelayTimes&) const = default;
};

struct DeviceAccessMode {  // block 25
  bool free_main = false;
  bool free_wg = false;
  bool black_uid = false;
  std::uint8_t capacity = 0;  // raw: capacity mode 0, 1 or 2
  std::uint8_t pin_mode = 0;  // raw: 4 or 8 digits
};

using MasterCards = std::array<std::array<std::uint8_t, 8>, 3>;

struct DutyTable {
  Bytes bytes;  // 40 bytes, raw
  std::uint8_t index = 0;
};

// H-series parameters from memory 0-31; times in hundredths of a second.
struct HParams {
  std::uint8_t op_mode = 0;         // byte 11
  std::uint32_t edit_password = 0;  // 14-17
  std::uint16_t relay_main = 0;     // 18-19
  std::uint16_t relay_alarm = 0;    // 20-21
  std::uint16_t close_delay = 0;    // 28-29
};

struct IoStatus {  // E series; inputs are true when their bit is 0
  std::uint8_t fw = 0;
  bool main_egress = false, main_sensor = false, wg_egress = false, wg_sensor = false;
  bool main_relay = false, wg_relay = false, alarm_relay = false;
  bool main_armed = false, wg_armed = false;
};

// --- Reads -----------------------------------------------------------------------------------

// The reply data of a block (source node first), checked as a data reply from this node. Up to 3
// tries, 80 ms apart. Callers check the length they need.
base::IoResult<Bytes> read_param_block(std::string_view endpoint, std::uint8_t node, std::uint8_t block);
base::IoResult<Bytes> read_param_block_locked(std::string_view endpoint, std::uint8_t node, std::uint8_t block);

// Block 0 from its reply data (source node first); none when the data has 50 bytes or fewer.
std::optional<OptionBlock> decode_option_block(const Bytes& reply_data);
// The writable options from block bytes (offsets from 0); none for fewer than 46 bytes.
std::optional<DeviceOptions> decode_device_options(const Bytes& block);

base::IoResult<DeviceOptions> read_device_options(std::string_view endpoint, std::uint8_t node);           // locked
base::IoResult<RelayTimes> read_relay_times(std::string_view endpoint, std::uint8_t node);                 // locked
// The same for a caller that holds the lock (to write what it read under the same hold).
base::IoResult<RelayTimes> read_relay_times_held(std::string_view endpoint, std::uint8_t node);
base::IoResult<DeviceAccessMode> read_device_access_mode(std::string_view endpoint, std::uint8_t node);    // locked
base::IoResult<MasterCards> read_master_card(std::string_view endpoint, std::uint8_t node);                // locked
base::IoResult<Bytes> read_bell_table(std::string_view endpoint, std::uint8_t node);       // 80 bytes
base::IoResult<Bytes> read_auto_open_table(std::string_view endpoint, std::uint8_t node);  // 96 bytes
// Command 0x12 with [3, index, 1]: one record of the duty time table.
Bytes encode_duty_read(std::uint8_t node, std::uint8_t index);
// Command 0x20 with [3, index, 1, the 40-byte record].
Bytes encode_duty_write(std::uint8_t node, std::uint8_t index, ByteView record);
base::IoResult<DutyTable> read_duty_table(std::string_view endpoint, std::uint8_t node, std::uint8_t index);
// The 40 bytes of a duty reply's data (source node first); "值班時段回應長度或來源不符" unless the
// data is exactly 41 bytes from this node.
base::IoResult<DutyTable> decode_duty_reply(const Bytes& reply_data, std::uint8_t node, std::uint8_t index);

// Memory in chunks of at most 32 bytes, each tried up to 3 times; a chunk that fails ends the
// read with its error and drops what was read.
base::IoResult<Bytes> read_eeprom_range(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                  std::size_t length);
base::IoResult<Bytes> read_device_eeprom(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                   std::size_t length);  // locked
base::IoResult<HParams> read_h_params(std::string_view endpoint, std::uint8_t node);  // locked
// The same for a caller that holds the lock (to write what it read under the same hold).
base::IoResult<HParams> read_h_params_held(std::string_view endpoint, std::uint8_t node);

// The I/O status carried by a data reply from this node (at least 8 data bytes, not event-sized).
std::optional<IoStatus> parse_io_status(const DeviceFrame& frame, std::uint8_t node);
base::IoResult<IoStatus> read_io_status(std::string_view endpoint, std::uint8_t node);
// The status byte (data[2]) of the H-series door status, found among whatever else the line
// carries (acknowledgements, other nodes' replies, event frames).
base::IoResult<std::uint8_t> read_h_door_status(std::string_view endpoint, std::uint8_t node);

// --- Writes ----------------------------------------------------------------------------------

// Command 0x20 with 0x00, the node and the block from offset 1 on.
Bytes encode_option_block_write(std::uint8_t node, const Bytes& block);

// Locked. Reads block 0, puts the options in, writes it and reads it back. An error means nothing
// was sent: block 0 could not be read or decoded first.
base::IoResult<WriteCheck> write_controller_params(std::string_view endpoint, std::uint8_t node, const DeviceOptions& options);
// Locked. The same, with `change` setting what it changes over the options as read, so that a
// write of one option keeps every other as the card machine holds it at that moment.
base::IoResult<WriteCheck> change_controller_params(std::string_view endpoint, std::uint8_t node,
                                                    const std::function<void(DeviceOptions&)>& change);

// Locked. Block 22 written and read back.
WriteCheck write_relay_times(std::string_view endpoint, std::uint8_t node, const RelayTimes& times);
// The same for a caller that holds the lock since it read the times it keeps.
WriteCheck write_relay_times_held(std::string_view endpoint, std::uint8_t node, const RelayTimes& times);

// Locked. 1 to 32 bytes of memory written and read back. A length outside 1-32 is refused
// before anything is sent (an invalid-input error naming the range).
base::IoResult<WriteCheck> write_param_block_verified(std::string_view endpoint, std::uint8_t node, std::uint16_t address,
                                                ByteView bytes);
// The same for a caller that holds the lock since it read the bytes it keeps.
base::IoResult<WriteCheck> write_param_block_verified_held(std::string_view endpoint, std::uint8_t node,
                                                           std::uint16_t address, ByteView bytes);

// --- Small helpers -----------------------------------------------------------------------------

// The data after the source node when the frame is a data reply (destination 0, code 3) from this
// node with exactly `length` bytes after the node.
std::optional<Bytes> check_data_reply(const DeviceFrame& reply, std::uint8_t node, std::size_t length);

// {"fw":N,"main_egress":…,"wg_armed":…}.
base::json::Value io_status_value(const IoStatus& status);
// {"h":true,"raw":N,"latched":…,"armed":…}: bit 6 latched, bit 4 armed.
base::json::Value relay_status_value(std::uint8_t status);
std::string relay_status_json(std::uint8_t status);

// True when an error text names another program that may hold the card machine or port.
bool mentions_other_software(std::string_view error_text);
// True when the error says another program holds the card machine or port: it names one, and it
// is not the exchange's text for a machine that stays silent, which names one only as a guess.
bool held_by_other_software(std::string_view error_text);

}  // namespace protocol
