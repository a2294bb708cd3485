#include "zip/deflate_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zip {
namespace {

constexpr int kRawWindowBits = -15;  // the largest window, no header or trailer
constexpr int kMemLevel = 8;
// A fixed-code block that is final and holds nothing but its end: what ends the stream.
constexpr unsigned char kFinalEmptyBlock[] = {0x03, 0x00};

void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::expected<DeflatedPiece, std::string> deflate_piece(std::string_view plain, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string(z.msg ? z.msg : "zlib"));
  DeflatedPiece piece;
  piece.size = plain.size();
  piece.crc = 0;
  // Room for the whole piece at once; the sync flush adds its few bytes on top of the bound.
  piece.deflated.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(plain.size(), UINT32_MAX))) + 64);
  std::size_t written = 0;
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;  // zlib counts in 32-bit units
  std::string_view rest = plain;
  std::string failure;
  do {
    const std::string_view part = rest.substr(0, kMostAtOnce);
    rest.remove_prefix(part.size());
    piece.crc = static_cast<std::uint32_t>(
        crc32_z(piece.crc, reinterpret_cast<const Bytef*>(part.data()), part.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    const int flush = rest.empty() ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    for (;;) {
      if (piece.deflated.size() - written < 64) piece.deflated.resize(piece.deflated.size() * 2 + 64);
      const std::size_t room = std::min<std::size_t>(piece.deflated.size() - written, UINT32_MAX);
      z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data() + written);
      z.avail_out = static_cast<uInt>(room);
      const int r = deflate(&z, flush);
      written += room - z.avail_out;
      if (r == Z_STREAM_ERROR) {
        failure = z.msg ? z.msg : "zlib";
        break;
      }
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
  } while (failure.empty() && !rest.empty());
  deflateEnd(&z);
  if (!failure.empty()) return std::unexpected(failure);
  piece.deflated.resize(written);
  piece.deflated.shrink_to_fit();
  return piece;
}

std::string gzip_of_pieces(std::span<const DeflatedPiece* const> pieces, int level) {
  std::size_t total = 10 + sizeof kFinalEmptyBlock + 8;
  for (const DeflatedPiece* p : pieces) total += p->deflated.size();
  std::string out;
  out.reserve(total);
  // The header of gzip_bytes: no flags, time 0, the extra flags zlib writes for the level, and
  // the operating system unknown.
  const char extra_flags = level == 9 ? 2 : level < 2 ? 4 : 0;
  out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  out += extra_flags;
  out += static_cast<char>(0xFF);
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  for (const DeflatedPiece* p : pieces) {
    out += p->deflated;
    crc = static_cast<std::uint32_t>(crc32_combine(crc, p->crc, static_cast<z_off_t>(p->size)));
    size += p->size;
  }
  out.append(reinterpret_cast<const char*>(kFinalEmptyBlock), sizeof kFinalEmptyBlock);
  append_le32(out, crc);
  append_le32(out, static_cast<std::uint32_t>(size & 0xFFFFFFFFu));
  return out;
}

}  // namespace zip
