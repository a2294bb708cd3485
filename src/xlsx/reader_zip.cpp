// The container half of the reader: the end record, the central directory and the wanted entries,
// each inflated no further than the budget left so a small archive cannot blow up in memory.
#include <zlib.h>

#include <cstdint>

#include "base/strings.h"
#include "xlsx/reader.h"

namespace xlsx {
namespace {

constexpr std::size_t kEndRecordSize = 22;
// A ZIP comment after the end record has a 16-bit length, at most 65,535 bytes, so this many
// positions reach past the longest one.
constexpr std::size_t kEndRecordSearchPositions = 70'000;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// A negative value makes zlib expect bare deflate data, which is how ZIP entries hold it; a
// positive one would demand a zlib header.
constexpr int kRawWindowBits = -15;

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kInvalidWorkbookText)); }
std::unexpected<std::string> too_large() { return std::unexpected(std::string(kWorkbookTooLargeText)); }

// Subtracts only once `at` is known to lie inside, so huge offsets read from the archive cannot
// wrap round as `at + length` might. With 100 bytes, `at` 90 and `length` 20, it compares 20 with
// 10 and refuses.
bool fits(std::string_view bytes, std::size_t at, std::size_t length) {
  return at <= bytes.size() && length <= bytes.size() - at;
}

// Little-endian: bytes 34 12 give 0x1234. The unsigned casts stop bytes from 0x80 up turning
// negative. There is no bounds check here, so callers run `fits` first.
std::uint32_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  return read_u16(bytes, at) | read_u16(bytes, at + 2) << 16;
}

bool has_signature(std::string_view bytes, std::size_t at, char third, char fourth) {
  return fits(bytes, at, 4) && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third &&
         bytes[at + 3] == fourth;
}

// Searches backwards from the last place a whole record fits, so the match nearest the end of the
// file wins.
std::optional<std::size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return std::nullopt;
  std::size_t at = bytes.size() - kEndRecordSize;
  for (std::size_t tried = 0; tried < kEndRecordSearchPositions; ++tried) {
    if (has_signature(bytes, at, 5, 6)) return at;
    if (at == 0) break;
    --at;
  }
  return std::nullopt;
}

// Raw deflate into at most `cap` bytes; more output than that shows as cap + 1 bytes.
std::optional<std::string> inflate_capped(std::string_view data, std::size_t declared, std::size_t cap) {
  z_stream stream{};
  if (inflateInit2(&stream, kRawWindowBits) != Z_OK) return std::nullopt;
  std::string out;
  out.reserve(std::min(declared, cap));
  // The one extra byte tells a full result from an overflow: with a cap of 100, an entry of
  // exactly 100 bytes returns 100, a longer one 101, which the caller refuses.
  const std::size_t limit = cap + 1;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  char chunk[64 * 1024];
  int status = Z_OK;
  while (status != Z_STREAM_END && out.size() < limit) {
    const std::size_t room = std::min(sizeof chunk, limit - out.size());
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR lands here too, so empty or cut-off input that lets inflate make no progress
    // ends the loop as damaged.
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::nullopt;
    }
    const std::size_t produced = room - stream.avail_out;
    out.append(chunk, produced);
    // A stream that ends without its final block and gives nothing more is damaged.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
      inflateEnd(&stream);
      return std::nullopt;
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace

// Walks the central directory in order and stops at the first error, returning no parts at all.
// Sizes come from the central header, since a local header may leave them zero when the archive
// was streamed.
std::expected<std::vector<XlsxPart>, std::string> read_xlsx_parts(
    std::string_view bytes, const std::function<bool(std::string_view)>& wanted) {
  const auto end = find_end_record(bytes);
  if (!end || !fits(bytes, *end, kEndRecordSize)) return invalid();
  const std::uint32_t entries = read_u16(bytes, *end + 10);
  std::size_t central = read_u32(bytes, *end + 16);

  std::vector<XlsxPart> parts;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (!has_signature(bytes, central, 1, 2) || !fits(bytes, central, kCentralHeaderSize)) return invalid();
    const std::uint32_t method = read_u16(bytes, central + 10);
    const std::size_t compressed = read_u32(bytes, central + 20);
    const std::size_t declared = read_u32(bytes, central + 24);
    const std::size_t name_length = read_u16(bytes, central + 28);
    const std::size_t extra_length = read_u16(bytes, central + 30);
    const std::size_t comment_length = read_u16(bytes, central + 32);
    const std::size_t local = read_u32(bytes, central + 42);
    if (!fits(bytes, central + kCentralHeaderSize, name_length)) return invalid();
    const std::string name = base::utf8_lossy(bytes.substr(central + kCentralHeaderSize, name_length));
    // Moves on before the `wanted` test so that `continue` lands on the next header. The extra and
    // comment lengths are not checked here; a position past the end fails the next round's
    // signature test.
    central += kCentralHeaderSize + name_length + extra_length + comment_length;

    if (!wanted(name)) continue;
    // Cannot go below zero: a part is added to `total` only after its size passed this same
    // budget.
    const std::size_t budget = kMaxTotalPartBytes - total;
    if (declared > kMaxPartBytes || declared > budget) return too_large();

    if (!has_signature(bytes, local, 3, 4) || !fits(bytes, local, kLocalHeaderSize)) return invalid();
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data offset must use these.
    const std::size_t data_at = local + kLocalHeaderSize + read_u16(bytes, local + 26) + read_u16(bytes, local + 28);
    if (!fits(bytes, data_at, compressed)) return invalid();
    const std::string_view data = bytes.substr(data_at, compressed);

    std::string content;
    if (method == 0) {
      if (data.size() > kMaxPartBytes || data.size() > budget) return too_large();
      content.assign(data);
    } else if (method == 8) {
      auto inflated = inflate_capped(data, declared, budget);
      if (!inflated) return invalid();
      content = std::move(*inflated);
    } else {
      return std::unexpected(std::string(kUnsupportedMethodText));
    }
    if (content.size() > kMaxPartBytes || content.size() > budget) return too_large();
    // The declared size was only a claim until now; a mismatch either way rejects the workbook,
    // and `total` can then add `declared` as the true size.
    if (content.size() != declared) return invalid();
    parts.push_back({name, std::move(content)});
    total += declared;
  }
  return parts;
}

std::optional<std::string_view> compound_file_refusal(std::string_view bytes) {
  constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  // The stream a password-protected workbook keeps its encrypted package in, named in UTF-16.
  constexpr std::string_view kEncryptedPackage{"E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};
  if (!bytes.starts_with(kCompoundFileMagic)) return std::nullopt;
  return bytes.find(kEncryptedPackage) != std::string_view::npos ? kProtectedWorkbookText : kOldExcelText;
}

// Names match exactly, case included. The ".xml" ending leaves out relationship files such as
// "xl/worksheets/_rels/sheet1.xml.rels".
bool xlsx_part_wanted(std::string_view name) {
  if (name == "xl/workbook.xml" || name == "xl/_rels/workbook.xml.rels" || name == "xl/sharedStrings.xml") return true;
  return name.starts_with("xl/worksheets/") && name.ends_with(".xml");
}

// The first of several parts with the same name wins. The view points into `parts`, which must
// outlive it unchanged.
std::optional<std::string_view> find_xlsx_part(const std::vector<XlsxPart>& parts, std::string_view name) {
  for (const auto& part : parts) {
    if (part.name == name) return std::string_view(part.data);
  }
  return std::nullopt;
}

}  // namespace xlsx
