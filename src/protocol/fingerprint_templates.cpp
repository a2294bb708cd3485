/*
 * Counts, reads, writes and copies fingerprint templates on a card machine, and checks stored ones
 * before use. The count, read and write operations take the endpoint's lock and run helpers that
 * expect it held: query_template_count gates on model and capacity, set_sensor_scanning pauses and
 * resumes the sensor, and read_block or send_acked moves one block. Once a pause is confirmed,
 * both the read and the write path go on to a resume, whatever happens in between. A write ends by
 * reading the position back, and that comparison decides the result.
 */
#include "protocol/fingerprint_templates.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/reply_check.h"

namespace protocol {
namespace {

using base::IoErrorKind;

constexpr const char* kNotFp9000 = "控制器未設定為 Fingerprint 9000；未送出 8F 指令";
constexpr const char* kCapacityUnknown = "無法確認用戶容量";
constexpr const char* kBeyondCapacity = "用戶位置超出卡機容量；未送出 8F 指令";
constexpr const char* kCountReplyBad = "8F21 回應來源、種類或長度不符";
constexpr const char* kSensorUnconfirmed = "8F25 感測器狀態回應未核對";
constexpr const char* kTooManyTemplates = "每人範本數超過已驗證上限 2，停止讀取";
constexpr const char* kReadFrameLength = "指紋範本回應封包長度無效";
constexpr const char* kReadReplyBad = "8F23 回應來源、種類或資料長度不符";
constexpr const char* kReadNoFmr = "8F23 範本格式標記不符，已丟棄資料";
constexpr const char* kReadRecordTooLong = "8F23 FMR 記錄長度超出 384-byte 區塊";
constexpr auto kReadPauseBoth = "暫停掃描與恢復掃描均未確認：{}; {}";
constexpr auto kReadPauseResumed = "暫停掃描未確認；已送恢復命令：{}";
constexpr auto kReadBothFailed = "範本讀取失敗：{}; 感測器恢復掃描未確認：{}";
constexpr auto kReadResumeFailed = "範本已讀入記憶體，但感測器恢復掃描未確認：{}";
constexpr const char* kPositionDiffers = "範本用戶位置與目標位置不同";
constexpr const char* kNoSourceTemplate = "來源位置沒有指紋範本";
constexpr const char* kTargetNotFp9000 = "目標卡機不是 Fingerprint 9000；未寫入";
constexpr const char* kTargetOccupied = "目標位置已有指紋範本；預設拒絕覆寫";
constexpr const char* kTargetOccupiedLate = "目標位置在確認後已有範本；未寫入";
constexpr auto kWritePauseBoth = "目標感測器暫停／恢復均未確認：{}; {}";
constexpr auto kWritePauseResumed = "目標感測器暫停未確認；已送恢復命令：{}";
constexpr const char* kClearUnconfirmed = "8F22 刪除確認未核對；停止寫入";
constexpr auto kBlockAckMissing = "8F24 區塊 {} 的 ACK 未核對；停止，不重送";
constexpr auto kWriteResumeFailed = "目標感測器恢復掃描未確認：{}";
constexpr auto kWriteIncomplete = "寫入未完整確認（{}），讀回內容不符；未重送";
constexpr const char* kReadbackDiffers = "目標指紋讀回與來源不符；未重送";
constexpr const char* kStoredInvalid = "保存的指紋範本格式無效";
constexpr const char* kStoredBadMark = "保存的範本格式標記無效";

// The record's length field occupies bytes 8-11 of its block, so a record that contains its own
// length field has at least 12 bytes.
constexpr std::size_t kMinRecord = 12;

void put32(Bytes& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// No bounds check: the callers pass whole template blocks and read at byte 8.
std::uint32_t be32_at(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

base::IoError encode_refusal(const FrameError& e) {
  return base::io_error(IoErrorKind::InvalidInput, frame_error_text(e));
}

// An acknowledgement from this node: destination 0, reply code 4, first data byte the node.
bool acked_by(ByteView reply, std::uint8_t node) {
  auto frame = decode_frame(reply);
  return frame && frame->destination() == 0x00 && frame->code() == kReplyAck && !frame->data.empty() &&
         frame->data[0] == node;
}

// One request that changes templates or sensor state, checked for the node's acknowledgement.
// The sent frame is zeroed afterwards since it may carry template bytes.
base::IoStatus send_acked(std::string_view endpoint, std::uint8_t node, Bytes& request, base::IoError refusal) {
  auto reply = exchange_diagnosed(endpoint, request);
  // Zeroed before the result is looked at, so the failure path leaves no template bytes in the
  // request either. The caller's buffer is empty afterwards and cannot be sent again.
  wipe_bytes(request);
  if (!reply) return std::unexpected(reply.error());
  const bool ok = acked_by(*reply, node);
  wipe_bytes(*reply);
  if (!ok) return std::unexpected(std::move(refusal));
  return {};
}

// Resume after a pause that was not confirmed: the single resume, and the text that names both.
enum class Side { Read, Write };
// A missing acknowledgement does not prove that the sensor kept scanning, since the pause may have
// been carried out and its reply lost. One resume is therefore sent, and the result is an error
// even when that resume succeeds.
base::IoError after_failed_pause(std::string_view endpoint, std::uint8_t node, const base::IoError& pause, Side side) {
  auto resume = set_sensor_scanning(endpoint, node, kSensorResume);
  if (!resume) {
    return base::io_error(side == Side::Read ? fmt::format(kReadPauseBoth, pause.message, resume.error().message)
                                             : fmt::format(kWritePauseBoth, pause.message, resume.error().message));
  }
  return base::io_error(side == Side::Read ? fmt::format(kReadPauseResumed, pause.message)
                                           : fmt::format(kWritePauseResumed, pause.message));
}

// One 0x23 block, checked; the frame bytes are zeroed once used.
base::IoResult<std::uint64_t> read_block(std::string_view endpoint, std::uint8_t node, std::uint32_t position,
                                         std::size_t index, Bytes& blob) {
  // Block 0 starts at offset 0 and block 1 at 384; one template fills one block.
  auto request = encode_template_read(node, position, static_cast<std::uint16_t>(index * kTemplateBlock));
  if (!request) return std::unexpected(encode_refusal(request.error()));
  // The plain exchange leaves the frame checks to this function, which uses its own texts. A reply
  // of no bytes is thus reported as a wrong length, not with kNoResponseText.
  auto bytes = exchange_frame(endpoint, *request);
  if (!bytes) return std::unexpected(bytes.error());
  WipedBytes received(std::move(*bytes));
  auto len = frame_length(received.get());
  if (!len || *len != received.get().size()) return std::unexpected(base::invalid_data_error(kReadFrameLength));
  auto frame = decode_frame(received.get());
  if (!frame) return std::unexpected(frame_io_error(frame.error()));
  WipedBytes data(std::move(frame->data));
  // The expected data is the node byte and then one full block, 385 bytes for a 384-byte block.
  if (frame->destination() != 0x00 || frame->code() != kReplyData || data.get().size() != kTemplateBlock + 1 ||
      data.get()[0] != node) {
    return std::unexpected(base::invalid_data_error(kReadReplyBad));
  }
  const ByteView block = ByteView(data.get()).subspan(1);
  if (!has_fmr_header(block)) return std::unexpected(base::invalid_data_error(kReadNoFmr));
  // The length the record states about itself, which may be shorter than the block: 12 to 384 is
  // accepted.
  const std::uint64_t record = be32_at(block, 8);
  if (record < kMinRecord || record > kTemplateBlock) return std::unexpected(base::invalid_data_error(kReadRecordTooLong));
  // The whole block is kept, with whatever follows the record's end, so template n starts at n *
  // kTemplateBlock in the blob. Nothing is appended unless the checks above passed.
  blob.insert(blob.end(), block.begin(), block.end());
  return record;
}

// The checks and the sequence of a read, for a caller that holds the lock.
base::IoResult<FingerprintTemplates> read_templates_held(std::string_view endpoint, std::uint8_t node,
                                                         std::uint32_t position) {
  auto count = query_template_count(endpoint, node, position);
  if (!count) return std::unexpected(count.error());
  // Tested before the pause, so this return leaves no stopped sensor behind.
  if (count->count > kMaxTemplates) return std::unexpected(base::invalid_data_error(kTooManyTemplates));
  FingerprintTemplates record;
  record.user_addr = position;
  // An empty position is a success with no lengths and no bytes, and the sensor is not touched.
  if (count->count == 0) return record;
  if (auto pause = set_sensor_scanning(endpoint, node, kSensorPause); !pause) {
    return std::unexpected(after_failed_pause(endpoint, node, pause.error(), Side::Read));
  }
  std::optional<base::IoError> loop_error;
  for (std::size_t i = 0; i < count->count; ++i) {
    auto length = read_block(endpoint, node, position, i, record.template_blob.get());
    if (!length) {
      loop_error = std::move(length.error());
      // Leaves the loop instead of returning, because the sensor is paused by now and the resume
      // below must still be sent.
      break;
    }
    record.record_lengths.push_back(*length);
  }
  // A partial read is discarded: with two templates, a failure on the second drops the first as
  // well.
  if (loop_error) drop_fingerprint_template(record);
  auto resume = set_sensor_scanning(endpoint, node, kSensorResume);
  if (loop_error && !resume) {
    return std::unexpected(base::io_error(fmt::format(kReadBothFailed, loop_error->message, resume.error().message)));
  }
  if (loop_error) return std::unexpected(std::move(*loop_error));
  // Even a complete read is dropped when the resume is not confirmed, so a successful result for a
  // position with templates also means that the sensor acknowledged scanning again.
  if (!resume) {
    drop_fingerprint_template(record);
    return std::unexpected(base::io_error(fmt::format(kReadResumeFailed, resume.error().message)));
  }
  return record;
}

}  // namespace

void wipe_bytes(Bytes& bytes) {
  // OPENSSL_cleanse is used because the compiler may remove a plain memset of memory that is not
  // read again. It must run before clear, which sets the size to zero.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void wipe_text(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  // Without this test a self-assignment would zero the very bytes it should keep.
  if (this != &other) {
    // The old contents are zeroed first, since the move below may release their buffer with the
    // bytes still in it.
    wipe_bytes(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// Leaves user_addr in place; the record then looks like one read from an empty position.
void drop_fingerprint_template(FingerprintTemplates& record) {
  wipe_bytes(record.template_blob.get());
  record.record_lengths.clear();
}

bool has_fmr_header(ByteView block) {
  // The size test comes first, so a view shorter than four bytes gives false instead of being read
  // past its end.
  return block.size() >= 4 && block[0] == 'F' && block[1] == 'M' && block[2] == 'R' && block[3] == 0;
}

std::expected<Bytes, FrameError> encode_template_count(std::uint8_t node, std::uint32_t position) {
  Bytes d{kFpCount};
  put32(d, position);
  return encode_extended_frame(node, d);
}

std::expected<Bytes, FrameError> encode_template_clear(std::uint8_t node, std::uint32_t position) {
  Bytes d{kFpClear};
  // The position is written twice, filling both address fields of the request with the same value,
  // so a single position is cleared.
  put32(d, position);
  put32(d, position);
  return encode_extended_frame(node, d);
}

// Asks for a full block whatever the offset. For position 7 and offset 384 the bytes after the
// sub-command are 00 00 00 07, 01 80, 01 80.
std::expected<Bytes, FrameError> encode_template_read(std::uint8_t node, std::uint32_t position, std::uint16_t offset) {
  Bytes d{kFpReadBlock};
  put32(d, position);
  put16(d, offset);
  put16(d, static_cast<std::uint16_t>(kTemplateBlock));
  return encode_extended_frame(node, d);
}

std::expected<Bytes, FrameError> encode_template_write(std::uint8_t node, std::uint32_t position,
                                                       std::uint16_t total, std::uint16_t offset, ByteView block) {
  // The buffer will hold template bytes, hence the wiping type. The encoded frame that is returned
  // holds them too, and send_acked zeroes that one after sending.
  WipedBytes d(Bytes{kFpWriteBlock});
  put32(d.get(), position);
  // The total covers the templates of the position together, the last number this block alone: the
  // second of two blocks has total 768, offset 384 and size 384.
  put16(d.get(), total);
  put16(d.get(), offset);
  put16(d.get(), static_cast<std::uint16_t>(block.size()));
  d.get().insert(d.get().end(), block.begin(), block.end());
  return encode_extended_frame(node, d.get());
}

std::expected<Bytes, FrameError> encode_sensor_scanning(std::uint8_t node, std::uint8_t mode) {
  const Bytes d{kFpSensor, mode};
  return encode_extended_frame(node, d);
}

// Used by write_fingerprint_templates while it holds no lock. query_template_count, which runs
// under the lock, goes through read_param_block instead.
base::IoResult<OptionBlock> read_basic_device_options(std::string_view endpoint, std::uint8_t node) {
  auto data = read_param_block_locked(endpoint, node, kBlockOptions);
  if (!data) return std::unexpected(data.error());
  auto block = decode_option_block(*data);
  if (!block) return std::unexpected(base::invalid_data_error(kOptionsTooShortText));
  return std::move(*block);
}

// The caller holds the endpoint's lock. The options are read anew on each call, so the model and
// capacity tests rest on the machine's present settings and one count costs at least two
// exchanges.
base::IoResult<TemplateCount> query_template_count(std::string_view endpoint, std::uint8_t node, std::uint32_t position) {
  auto data = read_param_block(endpoint, node, kBlockOptions);
  if (!data) return std::unexpected(data.error());
  auto options = decode_option_block(*data);
  if (!options) return std::unexpected(base::invalid_data_error(kOptionsTooShortText));
  // Stops before the count request is built, so a machine set to another mode gets no fingerprint
  // command from here.
  if (options->bio_mode != kBioFingerprint9000) return std::unexpected(base::io_error(IoErrorKind::Unsupported, kNotFp9000));
  // The all-positions address is not a user position and would fail the capacity test, so it skips
  // it.
  if (position != kAllPositions) {
    // Also keeps the shift below small: modes 0, 1 and 2 give 16384, 32768 and 65536 positions.
    if (options->capacity_mode >= 3) return std::unexpected(base::invalid_data_error(kCapacityUnknown));
    const std::uint64_t capacity = std::uint64_t{16384} << options->capacity_mode;
    // Positions count from zero, so in mode 0 the last accepted one is 16383.
    if (position >= capacity) return std::unexpected(base::io_error(IoErrorKind::InvalidInput, kBeyondCapacity));
  }
  auto request = encode_template_count(node, position);
  if (!request) return std::unexpected(encode_refusal(request.error()));
  auto reply = exchange_diagnosed(endpoint, *request);
  if (!reply) return std::unexpected(reply.error());
  auto frame = decode_frame(*reply);
  if (!frame) return std::unexpected(frame_io_error(frame.error()));
  if (frame->destination() != 0x00 || frame->code() != kReplyData || frame->data.size() != 5 || frame->data[0] != node) {
    return std::unexpected(base::invalid_data_error(kCountReplyBad));
  }
  const Bytes& d = frame->data;
  // After the node byte come two big-endian 16-bit numbers; the bytes 01 2C stand for 300.
  return TemplateCount{static_cast<std::uint16_t>(d[1] << 8 | d[2]), static_cast<std::uint16_t>(d[3] << 8 | d[4])};
}

base::IoResult<TemplateCount> count_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                          std::uint32_t position) {
  // One lock spans the options read and the count request. Code that already holds it calls
  // query_template_count directly.
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return query_template_count(endpoint, node, position);
}

// The caller holds the endpoint's lock. Success means that the node acknowledged the mode; an
// error leaves the sensor's real state unknown.
base::IoStatus set_sensor_scanning(std::string_view endpoint, std::uint8_t node, std::uint8_t mode) {
  auto request = encode_sensor_scanning(node, mode);
  if (!request) return std::unexpected(encode_refusal(request.error()));
  return send_acked(endpoint, node, *request, base::invalid_data_error(kSensorUnconfirmed));
}

base::IoResult<FingerprintTemplates> read_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                                std::uint32_t position) {
  // Held from the count to the resume, so that no other user of this lock can reach the machine
  // while its sensor is paused.
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_templates_held(endpoint, node, position);
}

base::IoResult<std::vector<std::uint64_t>> write_fingerprint_templates(std::string_view endpoint, std::uint8_t node,
                                                                       std::uint32_t position,
                                                                       const FingerprintTemplates& record) {
  // A record is tied to the position it was read from, and this is refused before anything is
  // sent.
  if (record.user_addr != position) return std::unexpected(base::io_error(IoErrorKind::InvalidInput, kPositionDiffers));
  const Bytes& blob = record.template_blob.get();
  if (record.record_lengths.empty() || blob.empty()) {
    return std::unexpected(base::io_error(IoErrorKind::InvalidInput, kNoSourceTemplate));
  }
  // query_template_count tests the mode too, but testing it here first gives an error that names
  // the target machine.
  auto options = read_basic_device_options(endpoint, node);
  if (!options) return std::unexpected(options.error());
  if (options->bio_mode != kBioFingerprint9000) {
    return std::unexpected(base::io_error(IoErrorKind::Unsupported, kTargetNotFp9000));
  }
  // An early refusal of an occupied position. This call releases the lock on return, so its answer
  // may be out of date by the time the write starts.
  auto first = count_fingerprint_templates(endpoint, node, position);
  if (!first) return std::unexpected(first.error());
  if (first->count != 0) return std::unexpected(base::io_error(IoErrorKind::AlreadyExists, kTargetOccupied));

  std::optional<base::IoError> write_error;
  {
    auto lock = device_session(endpoint);
    std::lock_guard hold(*lock);
    // Counted again under the lock that is then held through the clear and the writes; a template
    // stored since the first count is found here instead of being erased.
    auto again = query_template_count(endpoint, node, position);
    if (!again) return std::unexpected(again.error());
    if (again->count != 0) return std::unexpected(base::io_error(IoErrorKind::AlreadyExists, kTargetOccupiedLate));
    // Nothing has been cleared at this point, so a failed pause leaves the stored templates as
    // they were.
    if (auto pause = set_sensor_scanning(endpoint, node, kSensorPause); !pause) {
      return std::unexpected(after_failed_pause(endpoint, node, pause.error(), Side::Write));
    }
    auto clear = encode_template_clear(node, position);
    if (!clear) {
      // From here to the resume, failures are kept in write_error instead of returned, because the
      // sensor is paused.
      write_error = encode_refusal(clear.error());
    } else if (auto sent = send_acked(endpoint, node, *clear, base::invalid_data_error(kClearUnconfirmed)); !sent) {
      write_error = std::move(sent.error());
    }
    // Relies on the blob being made of whole blocks, as read_block and validate_stored_templates
    // build it: 768 bytes give two blocks, at offsets 0 and 384.
    const std::size_t blocks = blob.size() / kTemplateBlock;
    // Testing write_error here skips the blocks after a failed clear and stops at the first block
    // that is not acknowledged. No block is sent twice.
    for (std::size_t k = 0; !write_error && k < blocks; ++k) {
      const ByteView block = ByteView(blob).subspan(k * kTemplateBlock, kTemplateBlock);
      auto request = encode_template_write(node, position, static_cast<std::uint16_t>(blob.size()),
                                           static_cast<std::uint16_t>(k * kTemplateBlock), block);
      if (!request) {
        write_error = encode_refusal(request.error());
        break;
      }
      // Blocks are numbered from 1 in the text, so k = 0 is reported as block 1.
      auto sent = send_acked(endpoint, node, *request, base::invalid_data_error(fmt::format(kBlockAckMissing, k + 1)));
      if (!sent) write_error = std::move(sent.error());
    }
    // Sent after success and failure alike. If it fails, that error is returned at once, ahead of
    // write_error and without a readback.
    if (auto resume = set_sensor_scanning(endpoint, node, kSensorResume); !resume) {
      return std::unexpected(base::io_error(fmt::format(kWriteResumeFailed, resume.error().message)));
    }
  }
  // The scope above has ended, so the lock is free for this call to take. The readback runs even
  // after a write error: an acknowledgement can be lost although the machine stored the block.
  auto back = read_fingerprint_templates(endpoint, node, position);
  if (!back) return std::unexpected(back.error());
  const bool equal = same_templates(*back, record);
  drop_fingerprint_template(*back);
  // Equal contents count as success even when write_error is set; the error matters only if the
  // comparison fails.
  if (equal) return record.record_lengths;
  if (write_error) return std::unexpected(base::io_error(fmt::format(kWriteIncomplete, write_error->message)));
  return std::unexpected(base::invalid_data_error(kReadbackDiffers));
}

base::IoResult<std::vector<std::uint64_t>> copy_fingerprint_templates(std::string_view source, std::uint8_t source_node,
                                                                      std::uint32_t source_position,
                                                                      std::string_view target, std::uint8_t target_node,
                                                                      std::uint32_t target_position) {
  auto record = read_fingerprint_templates(source, source_node, source_position);
  if (!record) return std::unexpected(record.error());
  // The record still carries the source position, so a different target position is refused by the
  // write. The read has released the source's lock by now, and the two locks are not held
  // together; two copies in opposite directions cannot block each other.
  auto written = write_fingerprint_templates(target, target_node, target_position, *record);
  // Runs before the result is returned, whether the write succeeded or failed.
  drop_fingerprint_template(*record);
  return written;
}

std::expected<FingerprintTemplates, std::string> validate_stored_templates(std::uint32_t position,
                                                                           std::vector<std::uint64_t> lengths,
                                                                           Bytes bytes) {
  WipedBytes owned(std::move(bytes));
  const Bytes& b = owned.get();
  // One template needs exactly 384 bytes and two need 768. The exact size is what keeps the
  // subspan calls below within the buffer.
  const bool shape_ok = !lengths.empty() && lengths.size() <= kMaxTemplates &&
                        std::ranges::all_of(lengths, [](std::uint64_t l) { return l >= kMinRecord && l <= kTemplateBlock; }) &&
                        b.size() == kTemplateBlock * lengths.size();
  if (!shape_ok) return std::unexpected(std::string(kStoredInvalid));
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    const ByteView block = ByteView(b).subspan(j * kTemplateBlock, kTemplateBlock);
    // The stored length must equal the one inside the block: a stored 300 beside a block that says
    // 280 is rejected.
    if (!has_fmr_header(block) || be32_at(block, 8) != lengths[j]) return std::unexpected(std::string(kStoredBadMark));
  }
  FingerprintTemplates record;
  record.record_lengths = std::move(lengths);
  // Moved, not copied, so no second buffer with the template bytes is left behind.
  record.template_blob = std::move(owned);
  record.user_addr = position;
  return record;
}

// Compares whole blocks, including bytes after a record's end, so a difference there counts as a
// mismatch. The user position is not compared.
bool same_templates(const FingerprintTemplates& a, const FingerprintTemplates& b) {
  return a.record_lengths == b.record_lengths && a.template_blob.get() == b.template_blob.get();
}

}  // namespace protocol
