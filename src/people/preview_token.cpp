/*
 * Turns a stream of typed values into one 64-bit hash and prints it as hexadecimal text.
 * PreviewToken gathers small writes in a buffer and hands them to SipHasher, which absorbs eight
 * bytes at a time and keeps up to seven in its tail. The result depends on the order of the
 * writes. Reading it works on a copy, so more values can follow.
 */
#include "people/preview_token.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace people {
namespace {

// The fixed key pair of every preview token; changing it invalidates open previews only.
constexpr std::uint64_t kTokenKey0 = 0x4f72766941636365ULL;
constexpr std::uint64_t kTokenKey1 = 0x7373507265766965ULL;

// `b` must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : c_rounds_(c_rounds), d_rounds_(d_rounds) {
  v_ = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL};
}

void SipHasher::compress(std::uint64_t m) {
  v_[3] ^= m;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v_);
  v_[0] ^= m;
}

void SipHasher::bytes(const void* data, std::size_t size) {
  if (size == 0) return;  // an empty view may carry no address at all
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += size;
  // Waiting bytes must be completed first to keep the stream order. With 5 waiting and 10
  // arriving, 3 complete a word and the other 7 become the new tail.
  if (tail_len_ > 0) {
    const std::size_t take = std::min(size, tail_.size() - tail_len_);
    std::memcpy(tail_.data() + tail_len_, p, take);
    tail_len_ += take;
    p += take;
    size -= take;
    if (tail_len_ < tail_.size()) return;
    compress(load_le(tail_.data(), 8));
    tail_len_ = 0;
  }
  for (; size >= 8; p += 8, size -= 8) compress(load_le(p, 8));
  std::memcpy(tail_.data(), p, size);
  tail_len_ = size;
}

std::uint64_t SipHasher::finish() const {
  SipHasher s = *this;
  // At most 7 tail bytes remain, so the top byte is free for the total length modulo 256. After 11
  // bytes it holds 0x0B above 3 tail bytes.
  const std::uint64_t last = load_le(s.tail_.data(), s.tail_len_) | ((s.total_ & 0xFF) << 56);
  s.compress(last);
  s.v_[2] ^= 0xFF;
  for (int i = 0; i < s.d_rounds_; ++i) sip_round(s.v_);
  return s.v_[0] ^ s.v_[1] ^ s.v_[2] ^ s.v_[3];
}

PreviewToken::PreviewToken() : hasher_(kTokenKey0, kTokenKey1, 1, 3) {}

void PreviewToken::flush(const void* data, std::size_t size) {
  hasher_.bytes(buffer_.data(), used_);
  used_ = 0;
  if (size > buffer_.size()) {
    hasher_.bytes(data, size);
    return;
  }
  std::memcpy(buffer_.data(), data, size);
  used_ = size;
}

void PreviewToken::text(std::string_view v) {
  put(v.data(), v.size());
  // The end mark separates neighbouring texts: "ab", "c" and "a", "bc" give different streams.
  // UTF-8 text cannot contain 0xFF.
  u8(0xFF);
}

std::uint64_t PreviewToken::value() const {
  SipHasher rest = hasher_;
  rest.bytes(buffer_.data(), used_);
  return rest.finish();
}

std::string PreviewToken::hex() const { return fmt::format("{:016x}", value()); }

}  // namespace people
