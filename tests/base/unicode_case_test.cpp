// Full Unicode lower-casing of search texts.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode_case.h"

namespace {

TEST(LowerFull, MapsEveryScriptAndKeepsWhatItCannotRead) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ABC Lee", "abc lee"},
      {"ÄRGER Ørsted", "ärger ørsted"},
      {"ΑΘΗΝΑ", "αθηνα"},          // no context rules: a final capital sigma lowers to σ
      {"МОСКВА", "москва"},
      {"İstanbul", "i\xCC\x87stanbul"},  // U+0130: "i" and a combining dot above
      {"ＡＢＣ", "ａｂｃ"},               // full-width letters
      {"𐐀", "𐐨"},                      // outside the basic plane (Deseret)
      {"王小明 E-12", "王小明 e-12"},
      {"ß", "ß"},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // invalid bytes pass through unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::lower_full(c.in), c.out) << c.in;
}

}  // namespace
