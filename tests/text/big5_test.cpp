/*
 * Pins the Big5 encoder and decoder to byte-exact results with two tables of cases, then sweeps a
 * grid of two-byte sequences for round trips. The tables cover what a round trip can't show: which
 * of two byte pairs the encoder picks, numeric references for characters without one, and how the
 * decoder recovers after malformed bytes. A failing row is reported under its label and the
 * remaining rows still run.
 */
#include "text/big5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using text::Big5Bytes;

// Takes ints so that hex literals, character literals and loop variables can share one braced
// list; a list of bytes would reject the int variables as narrowing.
Big5Bytes bytes(std::initializer_list<int> v) {
  Big5Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

Big5Bytes ascii(std::string_view s) { return Big5Bytes(s.begin(), s.end()); }

TEST(Big5, EncodesAsTheEncodingStandardDoes) {
  struct Case {
    const char* what;
    std::string utf8;
    Big5Bytes big5;
  } cases[] = {
      {"ASCII unchanged", "AB1 -", ascii("AB1 -")},
      {"common characters", "中文", bytes({0xA4, 0xA4, 0xA4, 0xE5})},
      {"a name", "王小明", bytes({0xA4, 0xFD, 0xA4, 0x70, 0xA9, 0xFA})},
      {"euro sign", "€", bytes({0xA3, 0xE1})},
      // The six code points the standard encodes with their last pointer.
      {"U+2550", "\u2550", bytes({0xF9, 0xF9})},
      {"U+255E", "\u255E", bytes({0xF9, 0xE9})},
      {"U+2561", "\u2561", bytes({0xF9, 0xEB})},
      {"U+256A", "\u256A", bytes({0xF9, 0xEA})},
      {"U+5341", "\u5341", bytes({0xA4, 0x51})},
      {"U+5345", "\u5345", bytes({0xA4, 0xCA})},
      // Every other code point with two pointers takes the first.
      {"U+3003 first pointer", "\u3003", bytes({0xA1, 0xB2})},
      {"U+74E9 first pointer", "\u74E9", bytes({0xA2, 0x60})},
      // Characters Big5 cannot hold, including those only the Hong Kong pointers carry.
      {"emoji", "😀", ascii("&#128512;")},
      {"Hong Kong only", "\u43F0", ascii("&#17392;")},
      {"letter the encoder leaves out", "\u00CA", ascii("&#202;")},
      {"mixed", "A中😀", bytes({0x41, 0xA4, 0xA4, '&', '#', '1', '2', '8', '5', '1', '2', ';'})},
      {"malformed UTF-8 is U+FFFD", std::string("\xC0", 1), ascii("&#65533;")},
  };
  // What Big5 can't hold is expected as a decimal reference: U+1F600 becomes &#128512; and U+43F0
  // becomes &#17392;.
  for (const auto& c : cases) EXPECT_EQ(text::big5_encode(c.utf8), c.big5) << c.what;
}

TEST(Big5, DecodesAsTheEncodingStandardDoes) {
  struct Case {
    const char* what;
    Big5Bytes big5;
    std::string utf8;
  } cases[] = {
      {"ASCII", ascii("Hi 1"), "Hi 1"},
      {"common characters", bytes({0xA4, 0xA4, 0xA4, 0xE5}), "中文"},
      {"ideographic space", bytes({0xA1, 0x40, 0x41}), "\u3000A"},
      {"both pointers of U+2550", bytes({0xF9, 0xF9, 0xA2, 0xA4}), "\u2550\u2550"},
      {"Hong Kong pointer", bytes({0x87, 0x40}), "\u43F0"},
      {"letter with macron: two code points", bytes({0x88, 0x62}), "\u00CA\u0304"},
      {"letter with caron", bytes({0x88, 0x64}), "\u00CA\u030C"},
      {"small letter with macron", bytes({0x88, 0xA3}), "\u00EA\u0304"},
      {"small letter with caron", bytes({0x88, 0xA5}), "\u00EA\u030C"},
      {"0x80 is malformed", bytes({0x80}), "\uFFFD"},
      {"0xFF is malformed", bytes({0xFF, 0x41}), "\uFFFDA"},
      {"pointer without code point, ASCII trail read again", bytes({0x81, 0x41}), "\uFFFDA"},
      {"bad trail that is ASCII is read again", bytes({0xA4, 0x0A}), "\uFFFD\n"},
      {"bad trail that is not ASCII is taken", bytes({0xA4, 0x80, 0x41}), "\uFFFDA"},
      {"lead byte at the end", bytes({0x41, 0xA4}), "A\uFFFD"},
      // A leading byte order mark selects another encoding and is dropped.
      {"UTF-8 mark", bytes({0xEF, 0xBB, 0xBF, 0xE4, 0xB8, 0xAD}), "中"},
      {"UTF-8 mark, malformed", bytes({0xEF, 0xBB, 0xBF, 0xC0, 0x41}), "\uFFFDA"},
      {"UTF-16BE mark", bytes({0xFE, 0xFF, 0x4E, 0x2D, 0xD8, 0x3D, 0xDE, 0x00}), "中😀"},
      {"UTF-16LE mark", bytes({0xFF, 0xFE, 0x2D, 0x4E}), "中"},
      {"UTF-16LE lone lead surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), "\uFFFDA"},
      {"UTF-16LE odd byte at the end", bytes({0xFF, 0xFE, 0x2D, 0x4E, 0x41}), "中\uFFFD"},
      {"a mark later in the text is data", bytes({0x41, 0xEF, 0xBB, 0xBF}), "A\u569C\uFFFD"},
  };
  // Recovery depends on the trail: A4 0A gives U+FFFD and then the newline, while in A4 80 41 the
  // 80 is consumed with the lead and decoding goes on at 41.
  for (const auto& c : cases) EXPECT_EQ(text::big5_decode(c.big5), c.utf8) << c.what;
}

// Every two-byte sequence that decodes to one code point the encoder knows encodes back to a
// sequence that decodes to the same code point.
TEST(Big5, EveryEncodableCharacterRoundTrips) {
  int checked = 0;
  // Lower leads are left out because they don't round trip: 87 40 decodes to U+43F0, which encodes
  // as a numeric reference.
  for (int lead = 0xA1; lead <= 0xFE; ++lead) {
    // 40 to 7E and A1 to FE are the two trail ranges of Big5; the ends of both are tried, plus one
    // value inside each.
    for (int trail : {0x40, 0x7E, 0xA1, 0xFE, 0x55, 0xC0}) {
      const Big5Bytes b = bytes({lead, trail});
      const std::string s = text::big5_decode(b);
      // Unassigned pairs must be skipped: U+FFFD would encode as &#65533; and decode to that ASCII
      // text, not to itself.
      if (s.find("\uFFFD") != std::string::npos) continue;
      const Big5Bytes again = text::big5_encode(s);
      // Texts are compared, not bytes, since two pairs can share a character: A2 A4 decodes to
      // U+2550, which encodes as F9 F9.
      EXPECT_EQ(text::big5_decode(again), s) << std::hex << lead << " " << trail;
      ++checked;
    }
  }
  // Guards against a sweep that skips nearly everything: 94 leads by 6 trails make 564 pairs, and
  // more than 300 must decode.
  EXPECT_GT(checked, 300);
}

}  // namespace
