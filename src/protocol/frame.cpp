#include "protocol/frame.h"

#include <fmt/format.h>

#include <algorithm>

namespace protocol {
namespace {

struct Checks {
  std::uint8_t x;
  std::uint8_t sum;
};

Checks check_bytes(ByteView body) {
  std::uint8_t x = 0xFF;
  unsigned sum = 0;
  for (auto b : body) {
    x ^= b;
    sum += b;
  }
  return {x, static_cast<std::uint8_t>(sum + x)};
}

// Shared by both formats: body = bytes[body_at .. check_at), then XOR and SUM.
std::expected<DeviceFrame, FrameError> check_and_take(ByteView bytes, std::size_t body_at, std::size_t check_at) {
  auto c = check_bytes(bytes.subspan(body_at, check_at - body_at));
  if (c.x != bytes[check_at]) return std::unexpected(xor_mismatch(c.x, bytes[check_at]));
  if (c.sum != bytes[check_at + 1]) return std::unexpected(sum_mismatch(c.sum, bytes[check_at + 1]));
  DeviceFrame f;
  f.head = {bytes[body_at], bytes[body_at + 1]};
  f.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body_at + 2),
                bytes.begin() + static_cast<std::ptrdiff_t>(check_at));
  return f;
}

Bytes finish_frame(Bytes frame, std::size_t body_at) {
  auto c = check_bytes(ByteView(frame).subspan(body_at));
  frame.push_back(c.x);
  frame.push_back(c.sum);
  return frame;
}

bool starts_with_magic(ByteView bytes) {
  return bytes.size() >= kExtendedMagic.size() && std::equal(kExtendedMagic.begin(), kExtendedMagic.end(), bytes.begin());
}

}  // namespace

FrameError too_short(std::size_t n) { return {FrameError::Kind::TooShort, n, 0}; }
FrameError bad_header(std::uint8_t first_byte) { return {FrameError::Kind::BadHeader, first_byte, 0}; }
FrameError truncated(std::size_t need, std::size_t got) { return {FrameError::Kind::Truncated, need, got}; }
FrameError xor_mismatch(std::uint8_t calc, std::uint8_t got) { return {FrameError::Kind::XorMismatch, calc, got}; }
FrameError sum_mismatch(std::uint8_t calc, std::uint8_t got) { return {FrameError::Kind::SumMismatch, calc, got}; }

std::string frame_error_text(const FrameError& e) {
  switch (e.kind) {
    case FrameError::Kind::TooShort:
      return fmt::format("封包過短：{} bytes", e.first);
    case FrameError::Kind::BadHeader:
      return fmt::format("錯誤標頭 0x{:02X}（預期 0x7E）", e.first);
    case FrameError::Kind::Truncated:
      return fmt::format("封包不完整：需 {} bytes，收到 {}", e.first, e.second);
    case FrameError::Kind::XorMismatch:
      return fmt::format("XOR 校驗不符：計算 {:02X} 收到 {:02X}", e.first, e.second);
    case FrameError::Kind::SumMismatch:
      return fmt::format("SUM 校驗不符：計算 {:02X} 收到 {:02X}", e.first, e.second);
    case FrameError::Kind::BodyTooLong:
      return fmt::format("封包內容過長：{} bytes（上限 {}）", e.first, kExtendedMaxBody);
  }
  return {};
}

std::string frame_error_debug(const FrameError& e) {
  switch (e.kind) {
    case FrameError::Kind::TooShort:
      return fmt::format("TooShort({})", e.first);
    case FrameError::Kind::BadHeader:
      return fmt::format("BadHeader({})", e.first);
    case FrameError::Kind::Truncated:
      return fmt::format("Truncated {{ need: {}, got: {} }}", e.first, e.second);
    case FrameError::Kind::XorMismatch:
      return fmt::format("XorMismatch {{ calc: {}, got: {} }}", e.first, e.second);
    case FrameError::Kind::SumMismatch:
      return fmt::format("SumMismatch {{ calc: {}, got: {} }}", e.first, e.second);
    case FrameError::Kind::BodyTooLong:
      return fmt::format("BodyTooLong({})", e.first);
  }
  return {};
}

Bytes encode_short_frame(std::uint8_t node, std::uint8_t command, ByteView data) {
  Bytes frame;
  frame.reserve(data.size() + 6);
  frame.push_back(kShortStart);
  frame.push_back(static_cast<std::uint8_t>(data.size() + 4));
  frame.push_back(node);
  frame.push_back(command);
  frame.insert(frame.end(), data.begin(), data.end());
  return finish_frame(std::move(frame), 2);
}

std::expected<Bytes, FrameError> encode_extended_frame(std::uint8_t node, ByteView data) {
  const std::size_t body = data.size() + 2;
  if (body > kExtendedMaxBody) return std::unexpected(FrameError{FrameError::Kind::BodyTooLong, body, 0});
  const std::size_t len = body + 2;
  Bytes frame;
  frame.reserve(body + 8);
  frame.insert(frame.end(), kExtendedMagic.begin(), kExtendedMagic.end());
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
  frame.push_back(node);
  frame.push_back(kExtendedCommand);
  frame.insert(frame.end(), data.begin(), data.end());
  return finish_frame(std::move(frame), 6);
}

std::expected<DeviceFrame, FrameError> decode_short_frame(ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n < 6) return std::unexpected(too_short(n));
  if (bytes[0] != kShortStart) return std::unexpected(bad_header(bytes[0]));
  const std::size_t len = bytes[1];
  if (len < 4) return std::unexpected(too_short(len));
  if (n < len + 2) return std::unexpected(truncated(len + 2, n));
  return check_and_take(bytes, 2, len);
}

std::expected<DeviceFrame, FrameError> decode_frame(ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return std::unexpected(too_short(0));
  if (bytes[0] == kShortStart) return decode_short_frame(bytes);
  if (n < 10) return std::unexpected(too_short(n));
  if (!starts_with_magic(bytes)) return std::unexpected(bad_header(bytes[0]));
  const std::size_t len = (std::size_t{bytes[4]} << 8) | bytes[5];
  if (len < 4) return std::unexpected(too_short(len));
  if (n < len + 6) return std::unexpected(truncated(len + 6, n));
  return check_and_take(bytes, 6, len + 4);
}

std::optional<std::size_t> frame_length(ByteView bytes) {
  if (!bytes.empty() && bytes[0] == kShortStart) {
    if (bytes.size() < 2) return std::nullopt;
    return std::size_t{bytes[1]} + 2;
  }
  if (bytes.size() >= 6 && starts_with_magic(bytes)) return ((std::size_t{bytes[4]} << 8) | bytes[5]) + 6;
  return std::nullopt;
}

base::IoError frame_io_error(const FrameError& e) {
  return base::IoError{base::IoErrorKind::InvalidData, 0, frame_error_text(e), e};
}

}  // namespace protocol
