// People in a card machine's numbered user positions: person records (write 0x83, read 0x87), the
// 16-byte alias a machine shows (0x2E), clearing a position, the field comparison of a read-back
// and the texts of an upload's outcome.
//
// The E series keeps a full record (26 bytes written, 24 read back) and an alias; the H series
// (AR-721H/727H) an 8-byte record and no alias. Operations marked "locked" take the endpoint's
// lock for their whole run; the others expect the caller to hold it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "base/io_error.h"

namespace protocol {

inline constexpr std::uint8_t kCmdPersonWrite = 0x83;
inline constexpr std::uint8_t kCmdPersonRead = 0x87;
inline constexpr std::uint8_t kCmdAlias = 0x2E;

// One person for one card machine.
struct CtrlUser {
  std::uint16_t user_addr = 0;  // user position
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;
  std::uint8_t access_mode = 0;  // 0-3
  std::uint8_t zone = 0;         // 0-63
  std::uint16_t doors = 0;       // door bitmap
  std::array<std::uint8_t, 3> expire{};  // year, month, day as stored
  std::uint8_t level = 0;  // the E record keeps its low two bits
  std::uint8_t zone2 = 0;  // the E record keeps its low six bits
  bool patrol = false;
  bool fp_card_omit = false;
  bool card_fp_omit = false;
  bool expire_enable = false;
  bool guest = false;
  bool pwd_change = false;
  bool antipassback = false;
};

// Bits 7-6 access mode, 5 patrol, 4 fp_card_omit, 3 card_fp_omit, 2 expire_enable, 1 guest,
// 0 pwd_change.
std::uint8_t person_flags_byte(const CtrlUser& user);

// An E-series record as read back (24 bytes; the high halves of card and PIN are not kept).
struct DeviceUserE {
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;
  std::uint16_t doors = 0;
  std::uint8_t flags = 0;
  std::uint8_t zone = 0;         // the whole byte
  std::array<std::uint8_t, 3> expire{};
  std::uint8_t level_zone2 = 0;  // the whole byte
  std::uint8_t antipassback = 0; // the whole byte
  bool operator==(const DeviceUserE&) const = default;
};

// An H-series record: card and PIN big-endian, mode (bits 1-0 access mode, bit 7 anti-passback),
// zone.
struct DeviceUserH {
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;
  std::uint8_t mode = 0;
  std::uint8_t zone = 0;
  bool operator==(const DeviceUserH&) const = default;
};

using NameField = std::array<std::uint8_t, 16>;

// The first 16 bytes of an alias (cut even inside a double-byte character) in a field of spaces.
NameField pad_name16(ByteView alias);

// The alias check of an upload.
enum AliasState : std::uint8_t {
  kAliasUnchecked = 0,
  kAliasReadFailed = 1,
  kAliasDiffers = 2,
  kAliasConfirmed = 3,
  kAliasUnsupported = 4,  // the card machine has no alias field (H series; set by callers)
};

// The card machine said it did not take the record: nothing was written, so writing it again is
// safe once its cause is mended.
inline constexpr std::string_view kPersonRefusedText =
    "卡機回覆拒絕這筆人員資料，沒有寫入；姓名尚未處理。請確認卡機設定後，在「同步卡機」按「重試失敗項目」。";

struct PersonUploadResult {
  WriteCheck check = WriteCheck::NoAck;  // Verified is the only proven state
  std::vector<std::string> labels;       // differing fields when check is Mismatch
  bool person_acked = false;
  bool alias_acked = false;
  std::uint8_t alias_state = kAliasUnchecked;
  // With NoAck: the card machine answered that it did not carry the person record out, so
  // nothing was written (without it, whether it was is not known).
  bool person_refused = false;
};

// --- Encoders (refusal texts as errors) -------------------------------------------------------

// Command 0x83: the count (1-9), then a 26-byte record per person, in the given order.
std::expected<Bytes, std::string> encode_person_batch(std::uint8_t node, std::span<const CtrlUser> users);
Bytes encode_single_person(std::uint8_t node, const CtrlUser& user);
// Command 0x2E: 0x00, first position, count (1-15), then each alias (Big5 bytes) as a 16-byte
// field for consecutive positions.
std::expected<Bytes, std::string> encode_name_batch(std::uint8_t node, std::uint16_t first,
                                                    std::span<const Bytes> aliases);
Bytes encode_single_alias(std::uint8_t node, std::uint16_t position, ByteView alias);
// Command 0x83 for the H series: position, then the 8 record bytes.
Bytes encode_user_h(std::uint8_t node, std::uint16_t position, const DeviceUserH& user);

// --- Reads (3 tries, 80 ms apart, unless said otherwise) ---------------------------------------

// 1-10 E records from `first`, in position order.
base::IoResult<std::vector<DeviceUserE>> read_person_batch(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count);
base::IoResult<std::vector<DeviceUserE>> read_person_records(std::string_view endpoint, std::uint8_t node,
                                                       std::uint16_t first, std::size_t count);  // locked
// 1-4 H records. An unusable reply to a read of several records fails at once with the
// unsupported kind (the card machine cannot read several at a time).
base::IoResult<std::vector<DeviceUserH>> read_user_batch_h(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count);
base::IoResult<DeviceUserH> read_user_h(std::string_view endpoint, std::uint8_t node, std::uint16_t position);
base::IoResult<DeviceUserH> read_device_user(std::string_view endpoint, std::uint8_t node,
                                       std::uint16_t position);  // locked
// Locked. Remembers for the life of the process an endpoint whose multi-record read came back
// unusable, and refuses later multi-record reads to any node of it without an exchange
// ("這台卡機不支援一次讀多筆", unsupported); callers then read one position at a time.
base::IoResult<std::vector<DeviceUserH>> read_device_users(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count);
// 1-10 raw alias fields from `first`, in position order.
base::IoResult<std::vector<NameField>> read_alias_batch(std::string_view endpoint, std::uint8_t node, std::uint16_t first,
                                                  std::size_t count);
base::IoResult<std::vector<NameField>> read_aliases(std::string_view endpoint, std::uint8_t node, std::uint16_t first,
                                              std::size_t count);  // locked
// Locked. The alias decoded from Big5, up to its first zero byte, trailing white space removed.
base::IoResult<std::string> read_alias_text(std::string_view endpoint, std::uint8_t node, std::uint16_t position);

// --- Writes ------------------------------------------------------------------------------------

// Locked, E series. The person as one record and the alias (converted to Big5 here), then the
// record read back and compared; the alias is read back only when the record is verified.
PersonUploadResult upload_person_to_device(std::string_view endpoint, std::uint8_t node, const CtrlUser& user,
                                           std::string_view alias_text);

// Labels of the fields that differ, in a fixed order; empty when equal. Only what the machine
// stores is compared.
std::vector<std::string> diff_device_user_fields(const CtrlUser& sent, const DeviceUserE& read);

// Locked, E series: an all-zero record and a blank alias at the position. True only when both
// were acknowledged; nothing is read back.
bool clear_device_user(std::string_view endpoint, std::uint8_t node, std::uint16_t position);
// Locked, H series: an all-zero record, then read back. False without acknowledgement; the read
// error when the read-back fails; else whether the position reads back empty.
base::IoResult<bool> clear_device_user_slot(std::string_view endpoint, std::uint8_t node, std::uint16_t position);

// The person read back equal, and the name read back equal or not kept by the card machine.
bool upload_outcome_verified(const PersonUploadResult& result);

// The user text of an upload's outcome.
std::string describe_user_upload_outcome(const PersonUploadResult& result);

}  // namespace protocol
