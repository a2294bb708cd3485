/*
 * Converts between UTF-8 and Big5, and reads UTF-16 and marked UTF-8 as well. Both directions meet
 * in the pointer, a number made from a lead and a trail byte: decoding looks it up in kBig5Index,
 * encoding searches a sorted reverse list derived from the same table. Bad input does not stop a
 * decoder; it yields U+FFFD and reading goes on. The two encoders share decode_utf8 and
 * append_big5 and differ only in what they write for a character without Big5 bytes.
 */
#include "text/big5.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace text {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
// 126 lead bytes times 157 trail bytes (63 from 0x40 to 0x7E, 94 from 0xA1 to 0xFE) give 19782
// pointers, so each fits the 16 bits the encoder table stores.
constexpr std::size_t kPointers = (0xFE - 0x81 + 1) * 157;

// The standard's big5 index: code point by pointer, 0 where there is none.
constexpr std::uint32_t kBig5Index[kPointers] = {
#include "text/big5_index.inc"
};

// The encoder leaves out the pointers of the Hong Kong extensions (lead bytes below 0xA1).
constexpr std::size_t kFirstEncodablePointer = (0xA1 - 0x81) * 157;

// The standard's UTF-8 decoder: calls `emit` with each code point, U+FFFD for each error.
template <class Emit>
void decode_utf8(const std::uint8_t* p, std::size_t n, Emit&& emit) {
  std::uint32_t cp = 0;
  int seen = 0, needed = 0;
  // Range allowed for the next continuation byte. Some lead bytes narrow it for the one byte that
  // follows: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values
  // above U+10FFFF.
  std::uint8_t lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        emit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        emit(kReplacement);
      }
      continue;
    }
    // For E4 41 the sequence is dropped with one U+FFFD, then 41 is read afresh as "A". Consuming
    // the byte here would lose a good character.
    if (b < lower || b > upper) {
      // The byte starts over; it is not consumed.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen != needed) continue;
    emit(cp);
    cp = 0;
    needed = seen = 0;
  }
  // Input that ends inside a sequence gives one U+FFFD, however many of its bytes had arrived.
  if (needed != 0) emit(kReplacement);
}

// The standard's UTF-16 decoder (big- or little-endian).
void decode_utf16(const std::uint8_t* p, std::size_t n, bool big_endian, std::string& out) {
  std::optional<std::uint32_t> lead_surrogate;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint32_t unit = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    if (lead_surrogate) {
      const std::uint32_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        base::append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit is read again on its own.
      base::append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      base::append_utf8(out, kReplacement);
    } else {
      base::append_utf8(out, unit);
    }
  }
  // The loop leaves a last odd byte unread. A waiting lead surrogate and an odd byte together
  // still give a single U+FFFD.
  if (lead_surrogate || i < n) base::append_utf8(out, kReplacement);
}

void decode_big5_bytes(const std::uint8_t* p, std::size_t n, std::string& out) {
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    if (lead != 0) {
      const std::uint8_t l = std::exchange(lead, 0);
      // The two offsets close the gap between the trail ranges: 0x7E - 0x40 is 62 and 0xA1 - 0x62
      // is 63. So A4 40 gives 35 * 157 + 0 = 5495.
      const std::uint8_t offset = b < 0x7F ? 0x40 : 0x62;
      std::optional<std::size_t> pointer;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) pointer = (l - 0x81) * 157 + (b - offset);
      ++i;
      if (pointer) {
        // Four pointers stand for a letter with a combining mark: two code points.
        switch (*pointer) {
          // Bytes 88 62 give 7 * 157 + 34 = 1133. The table holds one code point per pointer, so
          // these pairs are written here, and `continue` moves on to the next byte of the outer
          // loop.
          case 1133: base::append_utf8(out, 0x00CA), base::append_utf8(out, 0x0304); continue;
          case 1135: base::append_utf8(out, 0x00CA), base::append_utf8(out, 0x030C); continue;
          case 1164: base::append_utf8(out, 0x00EA), base::append_utf8(out, 0x0304); continue;
          case 1166: base::append_utf8(out, 0x00EA), base::append_utf8(out, 0x030C); continue;
          default: break;
        }
        if (std::uint32_t cp = kBig5Index[*pointer]; cp != 0) {
          base::append_utf8(out, cp);
          continue;
        }
      }
      base::append_utf8(out, kReplacement);
      if (b <= 0x7F) --i;  // an ASCII byte after a bad lead is read again
      continue;
    }
    ++i;
    if (b <= 0x7F) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      base::append_utf8(out, kReplacement);
    }
  }
  // A lead byte at the very end has no trail byte to pair with.
  if (lead != 0) base::append_utf8(out, kReplacement);
}

// Where the table lists one of these six code points at several pointers, the encoder takes the
// highest; other repeated code points take the lowest.
bool uses_last_pointer(std::uint32_t cp) {
  switch (cp) {
    case 0x2550: case 0x255E: case 0x2561: case 0x256A: case 0x5341: case 0x5345: return true;
    default: return false;
  }
}

// (code point, pointer), sorted by code point: the standard's "index Big5 pointer".
const std::vector<std::pair<std::uint32_t, std::uint16_t>>& encoder_table() {
  // Built on the first call and shared from then on; initialisation of a local static is
  // thread-safe.
  static const auto table = [] {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> t;
    for (std::size_t p = kFirstEncodablePointer; p < kPointers; ++p) {
      if (kBig5Index[p] != 0) t.emplace_back(kBig5Index[p], static_cast<std::uint16_t>(p));
    }
    // Pairs sort by code point and then by pointer, so repeats stand side by side with rising
    // pointers. The loop below relies on this to tell the first from the last.
    std::sort(t.begin(), t.end());
    // Keep one pointer per code point: the first, or the last for the six the standard names.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> one;
    one.reserve(t.size());
    for (const auto& e : t) {
      if (!one.empty() && one.back().first == e.first) {
        if (uses_last_pointer(e.first)) one.back() = e;
      } else {
        one.push_back(e);
      }
    }
    return one;
  }();
  return table;
}

std::optional<std::uint16_t> big5_pointer(std::uint32_t cp) {
  const auto& t = encoder_table();
  auto it = std::lower_bound(t.begin(), t.end(), cp, [](const auto& e, std::uint32_t c) { return e.first < c; });
  // lower_bound stops at the next larger code point when `cp` is absent, so equality must be
  // checked too.
  if (it == t.end() || it->first != cp) return std::nullopt;
  return it->second;
}

// Appends the Big5 bytes of `cp`; false when Big5 has none.
bool append_big5(Big5Bytes& out, std::uint32_t cp) {
  if (cp <= 0x7F) {
    out.push_back(static_cast<std::uint8_t>(cp));
    return true;
  }
  auto pointer = big5_pointer(cp);
  if (!pointer) return false;
  // Reverses the decoder's arithmetic: 5495 is 35 * 157 + 0, which gives A4 40. Trail values from
  // 0x3F up skip the unused bytes between 0x7E and 0xA1.
  const unsigned trail = *pointer % 157;
  out.push_back(static_cast<std::uint8_t>(*pointer / 157 + 0x81));
  out.push_back(static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x62)));
  return true;
}

}  // namespace

// U+1F600 comes out as "&#128512;". Text that already holds such a reference passes through
// unchanged, so the bytes alone do not tell the two apart.
Big5Bytes big5_encode(std::string_view utf8) {
  Big5Bytes out;
  out.reserve(utf8.size());
  decode_utf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), [&](std::uint32_t cp) {
    if (append_big5(out, cp)) return;
    const std::string ref = "&#" + std::to_string(cp) + ";";
    out.insert(out.end(), ref.begin(), ref.end());
  });
  return out;
}

// The count covers substitutions only; a "?" already in the text goes through as ASCII and is not
// counted.
Big5Replaced big5_encode_replacing(std::string_view utf8) {
  Big5Replaced out;
  out.bytes.reserve(utf8.size());
  decode_utf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), [&](std::uint32_t cp) {
    if (append_big5(out.bytes, cp)) return;
    out.bytes.push_back('?');
    ++out.replaced;
  });
  return out;
}

std::string utf16le_decode(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(size);
  decode_utf16(bytes, size, false, out);
  return out;
}

std::string big5_decode(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  // A two-byte character often becomes three bytes of UTF-8. This is only a first guess, since a
  // single malformed byte also grows to three.
  out.reserve(size * 3 / 2);
  // The marks are tested before any Big5 reading, because EF BB also has the shape of a Big5 pair.
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    decode_utf8(bytes + 3, size - 3, [&](std::uint32_t cp) { base::append_utf8(out, cp); });
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    decode_utf16(bytes + 2, size - 2, true, out);
  } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    decode_utf16(bytes + 2, size - 2, false, out);
  } else {
    decode_big5_bytes(bytes, size, out);
  }
  return out;
}

}  // namespace text
