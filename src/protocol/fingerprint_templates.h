// Fingerprint templates of a Fingerprint 9000 card machine: counting, reading, writing and
// comparing the (at most two) 384-byte template blocks of a user position with the extended
// sub-commands 0x21-0x25.
//
// Rules every operation keeps: nothing goes to a machine whose biometric module is not a
// Fingerprint 9000 or to a position beyond its capacity; the sensor is paused before template
// memory is touched and a resume always follows; a position that holds a template is never
// written, a write is proven by reading back, and nothing is sent twice; template bytes are
// zeroed before any buffer that held them is freed.
//
// Error kinds: already-exists, invalid-input and unsupported only for refusals raised before a
// 0x22 or 0x24 request went out, so callers can tell "nothing was sent" from "only a read-back can
// tell"; reply faults are invalid-data.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "protocol/device_params.h"
#include "protocol/frame.h"

namespace protocol {

inline constexpr std::uint8_t kFpCount = 0x21;
inline constexpr std::uint8_t kFpClear = 0x22;
inline constexpr std::uint8_t kFpReadBlock = 0x23;
inline constexpr std::uint8_t kFpWriteBlock = 0x24;
inline constexpr std::uint8_t kFpSensor = 0x25;
inline constexpr std::uint8_t kSensorPause = 0x30;
inline constexpr std::uint8_t kSensorResume = 0x31;
inline constexpr std::size_t kTemplateBlock = 384;
inline constexpr std::size_t kMaxTemplates = 2;
inline constexpr std::uint8_t kBioFingerprint9000 = 1;
// The position that stands for the whole machine; the count skips the capacity check for it.
inline constexpr std::uint32_t kAllPositions = 0xFFFFFFFF;

// Overwrites every byte with zero in a way the optimiser keeps.
void wipe_bytes(Bytes& bytes);
// The same for bytes that came as text (a blob column read as a string).
void wipe_text(std::string& bytes);

// A byte buffer that is zeroed when it is released or replaced.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  ~WipedBytes() { wipe_bytes(bytes_); }
  Bytes& get() { return bytes_; }
  const Bytes& get() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The templates of one person as read from one user position. Owns its bytes and wipes them when
// released (also on every failure path).
struct FingerprintTemplates {
  std::vector<std::uint64_t> record_lengths;  // FMR record length of each template, 12-384
  WipedBytes template_blob;                   // 384 bytes per entry of record_lengths
  std::uint32_t user_addr = 0;

  bool empty() const { return record_lengths.empty() && template_blob.get().empty(); }
};
// Releases a record; the destructor does the same, this names the moment.
void drop_fingerprint_template(FingerprintTemplates& record);

struct TemplateCount {
  std::uint16_t count = 0;
  std::uint16_t second = 0;  // passed on as the machine gives it
};

// "FMR" and a zero byte at the start; false for a block shorter than four bytes.
bool has_fmr_header(ByteView block);

// Requests (extended frames of node, 0x8F, data).
std::expected<Bytes, FrameError> encode_template_count(std::uint8_t node, std::uint32_t position);
std::expected<Bytes, FrameError> encode_template_clear(std::uint8_t node, std::uint32_t position);
std::expected<Bytes, FrameError> encode_template_read(std::uint8_t node, std::uint32_t position, std::uint16_t offset);
std::expected<Bytes, FrameError> encode_template_write(std::uint8_t node, std::uint32_t position,
                                                       std::uint16_t total, std::uint16_t offset, ByteView block);
std::expected<Bytes, FrameError> encode_sensor_scanning(std::uint8_t node, std::uint8_t mode);

// The option block read under the endpoint's lock (taken and released here), then decoded.
base::IoResult<OptionBlock> read_basic_device_options(std::string_view endpoint, std::uint8_t node);

// The caller holds the endpoint's lock.
base::IoResult<TemplateCount> query_template_count(std::string_view endpoint, std::uint8_t node, std::uint32_t position);
// Takes the lock for the one query.
base::IoResult<TemplateCount> count_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                          std::uint32_t position);
// Pause (kSensorPause) or resume (kSensorResume); the caller holds the lock.
base::IoStatus set_sensor_scanning(std::string_view endpoint, std::uint8_t node, std::uint8_t mode);

// Takes the lock for the whole sequence; an empty record when the position holds no template.
base::IoResult<FingerprintTemplates> read_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                                std::uint32_t position);
// Writes a record to an empty position and proves it by reading back; the record lengths written.
base::IoResult<std::vector<std::uint64_t>> write_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                                       std::uint32_t position,
                                                                       const FingerprintTemplates& record);
// Reads from the source and writes to the target; a read error is returned and nothing written.
base::IoResult<std::vector<std::uint64_t>> copy_fingerprint_templates(std::string_view source, std::uint8_t source_node,
                                                                      std::uint32_t source_position,
                                                                      std::string_view target, std::uint8_t target_node,
                                                                      std::uint32_t target_position);

// Templates loaded from storage, checked before they may be sent; the bytes are taken over and
// wiped on refusal. The error is a plain text.
std::expected<FingerprintTemplates, std::string> validate_stored_templates(std::uint32_t position,
                                                                           std::vector<std::uint64_t> lengths,
                                                                           Bytes bytes);

// Equal bytes and equal record lengths.
bool same_templates(const FingerprintTemplates& a, const FingerprintTemplates& b);

}  // namespace protocol
