// Preview tokens and plan fingerprints: a 64-bit SipHash-1-3 over a byte stream of what a preview
// showed, under one fixed key pair, written as 16 lowercase hexadecimal digits. An apply rebuilds
// the stream inside its write transaction and compares the tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace people {

// SipHash with `c` compression and `d` finalisation rounds over bytes fed piecewise.
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);
  void bytes(const void* data, std::size_t size);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::array<std::uint64_t, 4> v_{};
  std::array<std::uint8_t, 8> tail_{};
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;
  int c_rounds_, d_rounds_;
};

// The token stream: integers little-endian in their width, booleans and 8-bit values one byte,
// a text as its bytes followed by 0xFF, presence tags and list lengths as unsigned 64-bit.
class PreviewToken {
 public:
  PreviewToken();
  void u8(std::uint8_t v) { put(&v, 1); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void text(std::string_view v);
  std::uint64_t value() const;
  std::string hex() const;  // 16 lowercase digits, zero-padded

 private:
  // Small writes gather here and reach the hasher in whole blocks; a record's stream is hashed
  // for every person on every card machine.
  void put(const void* data, std::size_t size) {
    if (size == 0) return;  // an empty view may carry no address at all
    if (used_ + size > buffer_.size()) {
      flush(data, size);
      return;
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
  }
  void little_endian(std::uint64_t v, int bytes) {
    std::uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    put(b, static_cast<std::size_t>(bytes));
  }
  // Hands the gathered bytes to the hasher, then gathers `data` or, when it is longer than the
  // buffer, hashes it directly.
  void flush(const void* data, std::size_t size);

  SipHasher hasher_;
  std::array<std::uint8_t, 256> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace people
