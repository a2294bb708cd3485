// The share link's public page: the pass with its QR code, its texts as text, and the dead link.
#include "api/share_page.h"

#include <gtest/gtest.h>

#include <string>

#include "text/qr_code.h"
#include "people/person_card.h"

namespace {

// Ends where the style sheet begins, so the styling can change without breaking these tests.
constexpr const char* kHead =
    "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><meta name=\"robots\" content=\"noindex\">"
    "<title>QR Code</title><style>";
constexpr const char* kHint = "<p class=\"m\">在讀頭前出示這個 QR Code；螢幕調亮一點比較好讀。請勿轉傳給別人。</p>";

// Checks the fixed frame and returns what lies between the main tags. The opening marker is 12
// characters long and the closing one 21, so the page must end right after it. rfind with position
// 0 is a prefix test.
std::string inner(const std::string& page) {
  const auto from = page.find("<body><main>");
  const auto to = page.rfind("</main></body></html>");
  EXPECT_NE(from, std::string::npos);
  EXPECT_EQ(to + 21, page.size());
  EXPECT_EQ(page.rfind(kHead, 0), 0u);
  return page.substr(from + 12, to - from - 12);
}

TEST(ShareLinkPage, PassShowsItsCodeTitleDetailAndDoorsInOrder) {
  // The number is one more than 16 bits can hold, so a card number cut to 16 bits would give a
  // different QR code.
  const members::MemberShareCard pass{"王小明", "會員 · 有效至 2026-12-31", 65537, "大門、健身房"};
  EXPECT_EQ(inner(api::share_link_page(pass)),
            "<div class=\"qr\">" + text::qr_code_svg(people::qr_card_text(65537)) +
                "</div><h1>王小明</h1><p>會員 · 有效至 2026-12-31</p><p class=\"m\">可進：大門、健身房</p>" + kHint);
}

TEST(ShareLinkPage, TextsAreEscapedAndMissingDoorsShowADash) {
  // The title holds all five characters that HTML escaping replaces, and the empty door list must
  // still give a line.
  const members::MemberShareCard pass{"<b>Tom & \"Jerry's\"</b>", "<script>x()</script>", 1, ""};
  const std::string body = inner(api::share_link_page(pass));
  EXPECT_NE(body.find("<h1>&lt;b&gt;Tom &amp; &quot;Jerry&#39;s&quot;&lt;/b&gt;</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("<p>&lt;script&gt;x()&lt;/script&gt;</p>"), std::string::npos);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_NE(body.find("<p class=\"m\">可進：—</p>"), std::string::npos);
}

TEST(ShareLinkPage, NoRecordGivesTheExpiredText) {
  // An absent card stands for every kind of dead link; the visitor is not told which reason
  // applies.
  EXPECT_EQ(inner(api::share_link_page(std::nullopt)),
            "<h1>這個連結已經不能用</h1><p class=\"m\">可能已過期、已撤銷或打開太多次。請向櫃台索取新的連結。</p>");
}

}  // namespace
