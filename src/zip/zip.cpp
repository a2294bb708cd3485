/*
 * Builds a ZIP archive in memory as one byte string. The writer goes over the entries once: it
 * deflates and checksums the data, appends local header, name and packed bytes to the output, and
 * collects the matching central records in a second string. That string follows the last entry,
 * and the end record closes the archive. A compression failure ends the run with its error text,
 * and the part built so far is dropped.
 */
#include "zip/zip.h"

#include <zlib.h>

#include <algorithm>

namespace zip {
namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFixedTime = 0;       // 00:00:00
constexpr std::uint16_t kFixedDate = 0x0021;  // 1980-01-01
constexpr int kDeflateLevel = 6;
constexpr int kRawWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemLevel = 8;

// Low byte first whatever the host's byte order: 0x0800 is stored as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
  // With a null buffer zlib returns the starting value, so empty data skips the loop and gives 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed large inputs in slices.
  constexpr std::size_t kSlice = 1u << 30;
  for (std::size_t at = 0; at < data.size(); at += kSlice) {
    // The last slice takes what remains: 2.5 GiB is fed as 1, 1 and 0.5 GiB.
    const std::size_t n = std::min(kSlice, data.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

std::expected<std::string, std::string> raw_deflate(std::string_view data) {
  z_stream zs{};
  if (int rc = deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
      rc != Z_OK)
    return std::unexpected(std::string(zError(rc)));
  std::string out;
  // The bound depends on the level, window and memory settings, so it is asked for after
  // deflateInit2.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The bound guarantees the whole stream fits in one call.
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Comes before the test of rc so that zlib's memory is freed on failure too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(std::string(zError(rc)));
  return out;
}

// Gives 30 bytes for the local form and 32 for the central one. The name is left to the caller,
// who must first complete the central form with 14 more bytes.
std::string zip_entry_header(std::uint32_t signature, const EntryFacts& entry, bool central) {
  std::string out;
  put32(out, signature);
  if (central) put16(out, kVersion);  // version made by
  put16(out, kVersion);               // version needed
  put16(out, kUtf8NamesFlag);
  put16(out, kMethodDeflate);
  put16(out, kFixedTime);
  put16(out, kFixedDate);
  put32(out, entry.crc32);
  put32(out, entry.compressed_size);
  put32(out, entry.uncompressed_size);
  put16(out, entry.name_length);
  put16(out, 0);  // extra field length
  return out;
}

std::expected<std::string, std::string> write_zip_archive(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    auto deflated = raw_deflate(e.data);
    if (!deflated) return std::unexpected(deflated.error());
    const std::string& packed = *deflated;
    const EntryFacts facts{crc32_of(e.data), static_cast<std::uint32_t>(packed.size()),
                           static_cast<std::uint32_t>(e.data.size()), static_cast<std::uint16_t>(e.name.size())};
    // Taken before the header is appended, so it points at the entry's signature; the first entry
    // has offset 0.
    const auto offset = static_cast<std::uint32_t>(out.size());
    out += zip_entry_header(kLocalHeaderSignature, facts, false);
    out += e.name;
    out += packed;

    central += zip_entry_header(kCentralHeaderSignature, facts, true);
    central.append(10, '\0');  // comment length, disk number start, internal and external attributes
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  const auto count = static_cast<std::uint16_t>(entries.size());
  put32(out, kEndRecordSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk with the central directory
  // Written twice: entries on this disk, then entries in total, which are equal in a one-disk
  // archive.
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace zip
