#include "text/qr_code.h"

#include <gtest/gtest.h>

namespace {

TEST(QrCodeSvg, SymbolsAreSmallInlineDocuments) {
  const std::string empty = text::qr_code_svg("");
  EXPECT_TRUE(empty.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges" )"
                                R"(role="img" aria-label="QR code"><rect width="29" height="29" fill="#fff"/><path d="M4,4h1v1h-1z)"))
      << empty;
  EXPECT_TRUE(empty.ends_with(R"(" fill="#000"/></svg>)"));

  const std::string url = text::qr_code_svg("https://192.168.1.20:8443");
  EXPECT_NE(url.find(R"(<path d="M4,4h1v1h-1zM5,4h1v1h-1z)"), std::string::npos);
  EXPECT_EQ(url, text::qr_code_svg("https://192.168.1.20:8443"));
  EXPECT_EQ(text::qr_code_svg(std::string(3000, 'x')), "");
}

}  // namespace

namespace {

// The error correction level the symbol announces in its format information next to the
// top-left finder: the two top bits (row 8, columns 0 and 1), masked with the fixed pattern 10.
char correction_level(const std::string& svg) {
  const bool bit14 = svg.find("M4,12h1v1h-1z") != std::string::npos;
  const bool bit13 = svg.find("M5,12h1v1h-1z") != std::string::npos;
  switch (((bit14 ? 2 : 0) | (bit13 ? 1 : 0)) ^ 2) {
    case 0: return 'M';
    case 1: return 'L';
    case 2: return 'H';
    default: return 'Q';
  }
}

TEST(QrCodeSvg, CorrectionIsRaisedAsFarAsTheMediumSymbolAllows) {
  struct Case {
    const char* text;
    char level;
  };
  for (const Case& c : {Case{"", 'H'}, Case{"abcde", 'H'}, Case{"abcdefghij", 'Q'}, Case{"abcdefghijkl", 'M'}})
    EXPECT_EQ(correction_level(text::qr_code_svg(c.text)), c.level) << c.text;
}

}  // namespace
