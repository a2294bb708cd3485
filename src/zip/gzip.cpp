/*
 * Compresses text into one gzip member held in memory, feeding zlib through a fixed buffer.
 * Callers add input any number of times, finish once and then take the output; gzip_bytes does all
 * of that for a single text. A failed setup is remembered in `ok_`, and each later add or finish
 * reports it.
 */
#include "zip/gzip.h"

#include <algorithm>
#include <limits>

namespace zip {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with the gzip header and trailer
constexpr int kMemLevel = 8;
constexpr int kUnknownSystem = 255;
constexpr std::size_t kChunk = 65536;

std::unexpected<std::string> zlib_failure(const z_stream& z) { return std::unexpected(std::string(z.msg ? z.msg : "zlib")); }

}  // namespace

GzipWriter::GzipWriter(int level) {
  ok_ = deflateInit2(&z_, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!ok_) return;
  header_.os = kUnknownSystem;  // the time stays 0 and no name or comment is written
  // zlib keeps the pointer and reads the header when compression starts, so `header_` must live as
  // long as the stream.
  ok_ = deflateSetHeader(&z_, &header_) == Z_OK;
}

GzipWriter::~GzipWriter() { deflateEnd(&z_); }

void GzipWriter::reserve(std::size_t bytes) { out_.reserve(bytes); }

std::size_t GzipWriter::bound(std::size_t plain_size) {
  if (!ok_) return 0;
  return deflateBound(&z_, static_cast<uLong>(std::min<std::size_t>(plain_size, std::numeric_limits<uLong>::max())));
}

std::expected<void, std::string> GzipWriter::add(std::string_view bytes) {
  // zlib counts its input in 32-bit units: a larger text goes in pieces.
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  // Runs once even for empty input, so a failed setup is still reported.
  do {
    const std::string_view piece = bytes.substr(0, kMostAtOnce);
    if (auto r = run(piece, Z_NO_FLUSH); !r) return r;
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
  return {};
}

std::expected<void, std::string> GzipWriter::finish() { return run({}, Z_FINISH); }

std::expected<void, std::string> GzipWriter::run(std::string_view bytes, int flush) {
  if (!ok_) return zlib_failure(z_);
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_.avail_in = static_cast<uInt>(bytes.size());
  unsigned char buffer[kChunk];
  for (;;) {
    z_.next_out = buffer;
    z_.avail_out = sizeof buffer;
    const int r = deflate(&z_, flush);
    if (r == Z_STREAM_ERROR) return zlib_failure(z_);
    out_.append(reinterpret_cast<char*>(buffer), sizeof buffer - z_.avail_out);
    // A full buffer may mean more output is waiting, so plain input is done only when room is left
    // over. Finishing goes on until zlib reports the end of the stream.
    if (flush == Z_FINISH ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
  }
}

std::expected<std::string, std::string> gzip_bytes(std::string_view plain, int level) {
  GzipWriter gz(level);
  if (auto added = gz.add(plain); !added) return std::unexpected(added.error());
  if (auto done = gz.finish(); !done) return std::unexpected(done.error());
  return gz.take();
}

}  // namespace zip
