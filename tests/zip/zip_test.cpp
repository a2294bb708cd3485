/*
 * Checks the ZIP writer at byte level and by round trip: headers and the empty archive are
 * compared as hex text, while a mixed archive is written, read back through zip_test::read_archive
 * and compared entry by entry. A fixed checksum vector backs crc32_of, which the round trip uses
 * as its reference.
 */
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip/zip_reader.h"

namespace {

// Bytes are taken as unsigned char so that 0xff gives the indexes 15 and 15; a negative char would
// shift to a negative index.
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(ZipHeader, LocalAndCentralLayoutsAreLittleEndianWithFixedFields) {
  const zip::EntryFacts e{0x11223344, 0x00000102, 0x00000304, 0x0506};
  // signature, version 20, flags 0x0800, method 8, time 0, date 0x0021, crc, sizes, name length, extra 0
  EXPECT_EQ(hex(zip::zip_entry_header(zip::kLocalHeaderSignature, e, false)),
            "504b0304" "1400" "0008" "0800" "0000" "2100" "44332211" "02010000" "04030000" "0605" "0000");
  // The central form carries a second version field, so 1400 stands twice before the flags.
  EXPECT_EQ(hex(zip::zip_entry_header(zip::kCentralHeaderSignature, e, true)),
            "504b0102" "1400" "1400" "0008" "0800" "0000" "2100" "44332211" "02010000" "04030000" "0605" "0000");
}

TEST(ZipArchive, EntriesInflateWithMatchingCrcInTheGivenOrder) {
  std::string big;
  // Gives 117930 bytes that repeat every 97 pieces; the size limit at the end is therefore 29482
  // bytes, which stored data could not meet.
  for (int i = 0; i < 20000; ++i) big += "列" + std::to_string(i % 97) + ",";
  const std::vector<zip::ZipEntry> in = {
      {"b/second.txt", "hello"}, {"a/第一.xml", big}, {"empty", ""}, {"bin", std::string("\0\x01\xff", 3)}};
  const std::string bytes = zip::write_zip_archive(in).value();
  auto out = zip_test::read_archive(bytes);
  ASSERT_EQ(out.size(), in.size());
  std::uint32_t last_offset = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].data, in[i].data);
    EXPECT_EQ(out[i].crc, zip::crc32_of(in[i].data));
    // The first offset is 0 and has no predecessor; later ones must rise strictly, which fixes the
    // order of the local entries.
    if (i) {
      EXPECT_GT(out[i].local_offset, last_offset);
    }
    last_offset = out[i].local_offset;
  }
  EXPECT_EQ(out[0].local_offset, 0u);
  // Compression actually happened on the repetitive entry.
  EXPECT_LT(bytes.size(), big.size() / 4);
}

TEST(ZipArchive, SameInputGivesIdenticalBytesAndNoEntriesGiveOnlyTheEndRecord) {
  const std::vector<zip::ZipEntry> in = {{"x.xml", "<a/>"}, {"y", "yy"}};
  EXPECT_EQ(zip::write_zip_archive(in).value(), zip::write_zip_archive(in).value());
  const std::string empty = zip::write_zip_archive({}).value();
  EXPECT_EQ(hex(empty), "504b0506" "0000" "0000" "0000" "0000" "00000000" "00000000" "0000");
}

TEST(ZipChecksum, KnownCrc32) {
  EXPECT_EQ(zip::crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip::crc32_of(""), 0u);
}

}  // namespace
