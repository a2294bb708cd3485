// gzip members (RFC 1952) written into memory: the header 1F 8B 08 00 00 00 00 00 xx FF (deflate,
// no flags, modification time 0, the extra flags zlib gives the level, operating system
// "unknown"), the deflated bytes, then the CRC-32 and the length. Used for the cloud copy of a
// backup and for answers to browsers that take gzip.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zip {

class GzipWriter {
 public:
  explicit GzipWriter(int level = 6);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Room for `bytes` of output at once: growing by doubling would copy what is written and leave
  // up to twice it resident, while reserved pages that are never written cost nothing.
  void reserve(std::size_t bytes);
  // The largest the whole member can be for `plain_size` bytes of input.
  std::size_t bound(std::size_t plain_size);
  // Compresses more input; zlib's text when it fails (it runs out of memory).
  std::expected<void, std::string> add(std::string_view bytes);
  // Ends the member; nothing may be added after it.
  std::expected<void, std::string> finish();
  const std::string& out() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::expected<void, std::string> run(std::string_view bytes, int flush);

  z_stream z_{};
  gz_header header_{};
  bool ok_ = false;
  std::string out_;
};

// The whole member of `plain` at `level`; zlib's text when it fails, never a cut member.
std::expected<std::string, std::string> gzip_bytes(std::string_view plain, int level = 6);

}  // namespace zip
