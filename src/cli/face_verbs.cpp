#include "cli/face_verbs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/device_verbs.h"
#include "platform/clock.h"
#include "protocol/exchange.h"
#include "protocol/face_templates.h"
#include "protocol/frame.h"

namespace cli {
namespace {

constexpr std::uint8_t kFaceQuery = 0x31;
constexpr std::uint8_t kFaceWriteBlock = 0x34;
constexpr std::uint8_t kNoFaceCode = 0x05;
// The card machine needs this pause before every face block and before a face delete.
constexpr auto kFacePause = std::chrono::milliseconds(600);
constexpr std::array<std::uint16_t, 4> kChunkOffsets{0, 200, 400, 600};
constexpr std::array<std::uint16_t, 4> kChunkLengths{200, 200, 200, 184};
constexpr std::size_t kSegment = 200;

constexpr const char* kChunkFailed = "#{} offset {} 讀取失敗：{}";
constexpr const char* kQueryReply = "8F31 回應 {} bytes：{}\n";
constexpr const char* kQueryFields = "8F31 解析：欄位1={} 欄位2={}\n";
constexpr const char* kQueryBad = "8F31 解析失敗：{}\n";
constexpr const char* kQueryShape = "EA 8F31 回應來源、種類或長度不符";
constexpr const char* kCheckChunkFailed = "8F33 offset {} 失敗：{}（回應 {} bytes，前 12：{}）\n";
constexpr const char* kCheckRead = "8F33 讀出 {} bytes，非零 {}\n";
constexpr const char* kFileLine = "FxL {} bytes；整段出現在檔案位移：{}；與檔案尾端 784 bytes 相同位元組數 {}\n";
constexpr const char* kFileSome = "Some({})";
constexpr const char* kFileNone = "None";
constexpr const char* kSegmentLine = "  第 {} 段：讀回非零 {}，檔案非零 {}，相同 {}\n";
constexpr const char* kNoSource = "來源位置沒有臉部資料";
constexpr const char* kSourceRead = "讀出 #{}：{} bytes\n";
constexpr const char* kTargetTaken = "#{} 已有臉部資料，不覆寫";
constexpr const char* kTargetFree = "#{} 目前沒有臉部資料\n";
constexpr const char* kDeleteReply = "8F32 刪除 #{} 回應 func 0x{:02X}（{} bytes）\n";
constexpr const char* kNotWholeTemplate = "EA 臉部範本長度不是 784 bytes；已丟棄資料";
constexpr const char* kWriteTime = "  回覆 {} ms\n";
constexpr const char* kWriteAck = "8F34 offset {} 長度 {}：ACK\n";
constexpr const char* kWriteNotAck = "8F34 offset {} 未確認（不重送）：{}；回應 {}";
constexpr const char* kWriteNotNodeAck = "EA 8F34 回應不是指定卡機的 ACK";
constexpr const char* kCopyBackNone = "讀回 #{}：沒有臉部資料\n";
constexpr const char* kCopyBackSame = "讀回 #{}：784 bytes 與來源相同 ✔\n";
constexpr const char* kCopyBackDiffers = "讀回 #{}：不同（相同位元組 {}）\n";
constexpr const char* kCopyNotHeld = "臉部資料讀回與來源不符；未自動重送";
constexpr const char* kDeleteLine = "8F32 刪除 #{} 回應 func 0x{:02X}\n";
constexpr const char* kDeleteGone = "讀回 #{}：已沒有臉部資料 ✔\n";
constexpr const char* kDeleteStill = "讀回 #{}：仍有臉部資料\n";
constexpr const char* kDeleteNotHeld = "刪除後讀回仍有臉部資料；未自動重送";

void put_be32(protocol::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_be16(protocol::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint8_t reply_code_byte(const protocol::Bytes& reply) { return reply.size() >= 8 ? reply[7] : 0; }

std::size_t non_zero(protocol::ByteView bytes) {
  return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
}

std::size_t equal_at_same_index(protocol::ByteView a, protocol::ByteView b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] == b[i];
  return n;
}

std::string head_text(const protocol::Bytes& reply) {
  return bytes_text(protocol::ByteView(reply).first(std::min<std::size_t>(12, reply.size())));
}

std::expected<std::uint32_t, std::string> position_arg(const Args& rest, std::size_t index) {
  auto v = required_number(rest, index, 0xFFFFFFFF);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

std::expected<protocol::Bytes, std::string> face_block_write(std::uint8_t node, std::uint32_t position,
                                                             std::uint16_t offset, protocol::ByteView chunk) {
  auto checked = protocol::check_face_block(offset, static_cast<std::uint16_t>(chunk.size()));
  if (!checked) return std::unexpected(checked.error());
  protocol::Bytes data{kFaceWriteBlock};
  put_be32(data, position);
  put_be16(data, static_cast<std::uint16_t>(protocol::kFaceTemplateSize));
  put_be16(data, offset);
  data.push_back(0);
  data.push_back(static_cast<std::uint8_t>(chunk.size()));
  data.insert(data.end(), chunk.begin(), chunk.end());
  auto frame = protocol::encode_extended_frame(node, data);
  if (!frame) return std::unexpected(protocol::frame_error_text(frame.error()));
  return *frame;
}

}  // namespace

std::expected<std::optional<protocol::WipedBytes>, std::string> read_face_block(const std::string& endpoint,
                                                                               std::uint8_t node,
                                                                               std::uint32_t position) {
  protocol::WipedBytes block;
  for (std::size_t k = 0; k < kChunkOffsets.size(); ++k) {
    std::this_thread::sleep_for(kFacePause);
    auto request = protocol::encode_face_read(node, position, kChunkOffsets[k], kChunkLengths[k]);
    if (!request) return std::unexpected(request.error());
    auto reply = protocol::device_exchange_locked(endpoint, *request);
    if (!reply) return std::unexpected(reply.error().message);
    auto chunk = protocol::decode_face_reply(*reply, node, kChunkLengths[k]);
    if (!chunk) {
      if (k == 0 && reply_code_byte(*reply) == kNoFaceCode) return std::optional<protocol::WipedBytes>();
      return std::unexpected(fmt::format(kChunkFailed, position, kChunkOffsets[k], chunk.error()));
    }
    protocol::WipedBytes owned(std::move(*chunk));
    block.get().insert(block.get().end(), owned.get().begin(), owned.get().end());
  }
  return std::optional<protocol::WipedBytes>(std::move(block));
}

VerbResult face_check_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = position_arg(rest, 2);
  if (!position) return std::unexpected(position.error());

  protocol::Bytes query{kFaceQuery};
  put_be32(query, *position);
  auto frame = protocol::encode_extended_frame(t->node, query);
  if (!frame) return std::unexpected(protocol::frame_error_text(frame.error()));
  auto reply = protocol::device_exchange_locked(t->endpoint, *frame);
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kQueryReply, reply->size(), bytes_text(*reply));
  auto decoded = protocol::decode_frame(*reply);
  if (!decoded) {
    fmt::print(io.out, kQueryBad, protocol::frame_error_text(decoded.error()));
  } else if (decoded->destination() != 0 || decoded->code() != protocol::kReplyData || decoded->data.size() != 5 ||
             decoded->data[0] != t->node) {
    fmt::print(io.out, kQueryBad, kQueryShape);
  } else {
    const auto& d = decoded->data;
    fmt::print(io.out, kQueryFields, d[1] << 8 | d[2], d[3] << 8 | d[4]);
  }

  protocol::WipedBytes block;
  for (std::size_t k = 0; k < kChunkOffsets.size(); ++k) {
    std::this_thread::sleep_for(kFacePause);
    auto request = protocol::encode_face_read(t->node, *position, kChunkOffsets[k], kChunkLengths[k]);
    if (!request) return std::unexpected(request.error());
    auto chunk_reply = protocol::device_exchange_locked(t->endpoint, *request);
    if (!chunk_reply) return std::unexpected(chunk_reply.error().message);
    auto chunk = protocol::decode_face_reply(*chunk_reply, t->node, kChunkLengths[k]);
    if (!chunk) {
      fmt::print(io.out, kCheckChunkFailed, kChunkOffsets[k], chunk.error(), chunk_reply->size(), head_text(*chunk_reply));
      return {};
    }
    protocol::WipedBytes owned(std::move(*chunk));
    block.get().insert(block.get().end(), owned.get().begin(), owned.get().end());
  }
  const protocol::Bytes& b = block.get();
  fmt::print(io.out, kCheckRead, b.size(), non_zero(b));
  if (rest.size() < 4) return {};

  std::ifstream in(rest[3], std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", rest[3], std::strerror(errno)));
  protocol::WipedBytes file_owned(protocol::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  const protocol::Bytes& file = file_owned.get();
  auto found = std::search(file.begin(), file.end(), b.begin(), b.end());
  const std::string where = found == file.end() || b.empty()
                                ? std::string(kFileNone)
                                : fmt::format(kFileSome, std::distance(file.begin(), found));
  const protocol::ByteView tail =
      protocol::ByteView(file).last(std::min<std::size_t>(protocol::kFaceTemplateSize, file.size()));
  fmt::print(io.out, kFileLine, file.size(), where, equal_at_same_index(b, tail));
  const std::size_t shorter = std::min(b.size(), tail.size());
  for (std::size_t at = 0, k = 1; at < shorter; at += kSegment, ++k) {
    const std::size_t n = std::min(kSegment, shorter - at);
    const auto block_part = protocol::ByteView(b).subspan(at, n);
    const auto file_part = tail.subspan(at, n);
    fmt::print(io.out, kSegmentLine, k, non_zero(block_part), non_zero(file_part), equal_at_same_index(block_part, file_part));
  }
  return {};
}

VerbResult face_copy_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto from = position_arg(rest, 2);
  if (!from) return std::unexpected(from.error());
  auto to = position_arg(rest, 3);
  if (!to) return std::unexpected(to.error());

  auto source = read_face_block(t->endpoint, t->node, *from);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::unexpected(std::string(kNoSource));
  const protocol::Bytes& src = (*source)->get();
  fmt::print(io.out, kSourceRead, *from, src.size());
  auto target = read_face_block(t->endpoint, t->node, *to);
  if (!target) return std::unexpected(target.error());
  if (*target) return std::unexpected(fmt::format(kTargetTaken, *to));
  fmt::print(io.out, kTargetFree, *to);

  std::this_thread::sleep_for(kFacePause);
  auto del = protocol::encode_face_delete(t->node, *to);
  if (!del) return std::unexpected(del.error());
  auto del_reply = protocol::device_exchange_locked(t->endpoint, *del);
  if (!del_reply) return std::unexpected(del_reply.error().message);
  fmt::print(io.out, kDeleteReply, *to, reply_code_byte(*del_reply), del_reply->size());
  if (src.size() != protocol::kFaceTemplateSize) return std::unexpected(std::string(kNotWholeTemplate));

  for (std::size_t k = 0; k < kChunkOffsets.size(); ++k) {
    std::this_thread::sleep_for(kFacePause);
    const auto chunk = protocol::ByteView(src).subspan(kChunkOffsets[k], kChunkLengths[k]);
    auto frame = face_block_write(t->node, *to, kChunkOffsets[k], chunk);
    if (!frame) return std::unexpected(frame.error());
    protocol::WipedBytes sent(std::move(*frame));
    const auto started = platform::steady_now();
    auto reply = protocol::device_exchange_locked(t->endpoint, sent.get());
    if (!reply) return std::unexpected(reply.error().message);
    fmt::print(io.out, kWriteTime,
               std::chrono::duration_cast<std::chrono::milliseconds>(platform::steady_now() - started).count());
    auto decoded = protocol::decode_frame(*reply);
    const bool acked = decoded && decoded->destination() == 0 && decoded->code() == protocol::kReplyAck &&
                       !decoded->data.empty() && decoded->data[0] == t->node;
    if (!acked) {
      const std::string why = decoded ? std::string(kWriteNotNodeAck) : protocol::frame_error_text(decoded.error());
      return std::unexpected(fmt::format(kWriteNotAck, kChunkOffsets[k], why, head_text(*reply)));
    }
    fmt::print(io.out, kWriteAck, kChunkOffsets[k], kChunkLengths[k]);
  }

  auto back = read_face_block(t->endpoint, t->node, *to);
  if (!back) return std::unexpected(back.error());
  if (!*back) {
    fmt::print(io.out, kCopyBackNone, *to);
    return std::unexpected(std::string(kCopyNotHeld));
  }
  if ((*back)->get() == src) {
    fmt::print(io.out, kCopyBackSame, *to);
    return {};
  }
  fmt::print(io.out, kCopyBackDiffers, *to, equal_at_same_index((*back)->get(), src));
  return std::unexpected(std::string(kCopyNotHeld));
}

VerbResult face_delete_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = position_arg(rest, 2);
  if (!position) return std::unexpected(position.error());
  auto del = protocol::encode_face_delete(t->node, *position);
  if (!del) return std::unexpected(del.error());
  auto reply = protocol::device_exchange_locked(t->endpoint, *del);
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kDeleteLine, *position, reply_code_byte(*reply));
  auto back = read_face_block(t->endpoint, t->node, *position);
  if (!back) return std::unexpected(back.error());
  if (!*back) {
    fmt::print(io.out, kDeleteGone, *position);
    return {};
  }
  fmt::print(io.out, kDeleteStill, *position);
  return std::unexpected(std::string(kDeleteNotHeld));
}

}  // namespace cli
