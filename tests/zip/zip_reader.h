// A small independent reader of the archives the program writes: walks the central directory,
// checks each local header against it and inflates every entry with zlib. For tests only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zip_test {

struct ReadEntry {
  std::string name;
  // Stays empty when the entry does not inflate.
  std::string data;
  // As stated in the central directory.
  std::uint32_t crc = 0;
  std::uint32_t local_offset = 0;
};

// Little-endian number of n bytes, at most 4, read from the highest byte down: 50 4B 03 04 gives
// 0x04034B50.
inline std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline std::optional<std::string> inflate_raw(std::string_view packed, std::size_t size) {
  std::string out(size, '\0');
  z_stream zs{};
  // Negative window bits select raw deflate without a zlib header, which is how ZIP stores it.
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  // Demands a finished stream, exactly the stated size and no packed bytes left over.
  const bool whole = rc == Z_STREAM_END && zs.total_out == size && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

// Every entry in central-directory order; a failed check fails the calling test.
inline std::vector<ReadEntry> read_archive(std::string_view b) {
  std::vector<ReadEntry> entries;
  // 22 bytes is the end record without a comment.
  if (b.size() < 22) {
    ADD_FAILURE() << "archive too short";
    return entries;
  }
  // Assumes no archive comment; with one, the signature check below fails.
  const std::size_t end = b.size() - 22;
  EXPECT_EQ(le(b, end, 4), 0x06054b50u);
  const std::uint32_t count = le(b, end + 10, 2), cd_size = le(b, end + 12, 4), cd_offset = le(b, end + 16, 4);
  EXPECT_EQ(le(b, end + 8, 2), count);
  // The directory must end exactly where the end record begins.
  EXPECT_EQ(cd_offset + cd_size, end);
  std::size_t at = cd_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(b, at, 4), 0x02014b50u);
    const std::uint32_t crc = le(b, at + 16, 4), csize = le(b, at + 20, 4), usize = le(b, at + 24, 4);
    const std::uint32_t nlen = le(b, at + 28, 2), local = le(b, at + 42, 4);
    ReadEntry e{std::string(b.substr(at + 46, nlen)), {}, crc, local};
    // The local header repeats what the central one says.
    EXPECT_EQ(le(b, local, 4), 0x04034b50u);
    // These 26 bytes, from the version needed to the extra-field length, have the same layout in
    // both headers.
    EXPECT_EQ(b.substr(local + 4, 26), b.substr(at + 6, 26)) << e.name;
    EXPECT_EQ(b.substr(local + 30, nlen), e.name);
    // Data is expected right behind the name, and is always treated as deflated.
    auto data = inflate_raw(b.substr(local + 30 + nlen, csize), usize);
    EXPECT_TRUE(data) << "entry does not inflate: " << e.name;
    if (data) {
      e.data = std::move(*data);
      EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), crc)
          << e.name;
    }
    entries.push_back(std::move(e));
    // Steps over a record with neither extra field nor comment.
    at += 46 + nlen;
  }
  return entries;
}

// Returns the first match.
inline std::string entry_data(const std::vector<ReadEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return e.data;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

}  // namespace zip_test
