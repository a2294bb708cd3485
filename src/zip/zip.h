// The ZIP container the program writes itself: workbooks, multi-file downloads and any other
// archive. Every entry is raw-deflated at level 6 and carries one fixed date and time, so the same
// input always gives the same bytes. No ZIP64: callers keep below 65,535 entries and 4 GiB.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;    // "PK" 03 04
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;  // "PK" 01 02
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;      // "PK" 05 06

struct ZipEntry {
  std::string name;  // UTF-8
  std::string data;  // uncompressed bytes
};

// What a header says of its entry.
struct EntryFacts {
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t name_length = 0;
};

// One header, from the signature down to the extra-field length (little-endian): version needed
// 20, flags 0x0800 (UTF-8 names), method 8, time 0, date 0x0021 (1980-01-01); the central form also
// carries version-made-by 20 ahead of version-needed.
std::string zip_entry_header(std::uint32_t signature, const EntryFacts& entry, bool central);

// The whole archive: local entries in the order given, the central directory in the same order,
// then the end record; the compressor's text when an entry cannot be compressed.
std::expected<std::string, std::string> write_zip_archive(const std::vector<ZipEntry>& entries);

// CRC-32 of the ZIP polynomial.
std::uint32_t crc32_of(std::string_view data);

// Raw deflate (RFC 1951, no zlib wrapper) at level 6; the compressor's text when it fails (it
// runs out of memory), never a cut stream.
std::expected<std::string, std::string> raw_deflate(std::string_view data);

}  // namespace zip
