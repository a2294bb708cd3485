// A gzip member put together from pieces deflated apart: a long text whose parts stay the same
// from one answer to the next is deflated part by part, each part once, and the member of the
// whole is the parts' deflated bytes one after another between a header and a trailer. Each
// piece ends on a byte boundary without a final block (a sync flush), so any run of pieces reads
// as one deflate stream; the member decodes to the pieces' plain bytes in order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zip {

struct DeflatedPiece {
  std::string deflated;  // raw deflate blocks, no header, no final block
  std::uint32_t crc = 0;  // CRC-32 of the plain bytes
  std::uint64_t size = 0;  // how many plain bytes
};

// `plain` deflated at `level` on its own; zlib's text when it fails (it runs out of memory).
std::expected<DeflatedPiece, std::string> deflate_piece(std::string_view plain, int level);

// The gzip member of the pieces in order, with the header gzip_bytes writes at `level`.
std::string gzip_of_pieces(std::span<const DeflatedPiece* const> pieces, int level);

}  // namespace zip
