// Answers behind the real router to a browser that takes gzip and to one that does not: the
// console page and a large JSON answer come compressed only when asked, decompress to exactly
// what the other client gets, and that client's answer is byte for byte the uncompressed one.
#include <gtest/gtest.h>

#include <string>

#include "console/console_page.h"
#include "http/answers.h"
#include "http/encoding.h"
#include "router/router_fixture.h"
#include "support/gunzip.h"

namespace {

using testing_support::gunzip;

// A weight of zero in any spelling refuses gzip while 0.001 still accepts it. Names match whole
// and in any case, x-gzip counts as gzip, and "*" alone is not enough.
TEST(AcceptEncoding, TakesGzipOnlyWhenItIsListedWithAWeight) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br, zstd", true}, {"GZIP", true},        {"deflate, x-gzip", true}, {"gzip;q=0.5", true},
      {" br ; q=1 , gzip ; q=0.001", true}, {"", false},         {"identity", false},       {"deflate, br", false},
      {"gzip;q=0", false},               {"gzip; q=0.000", false}, {"*", false},          {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::accepts_gzip(c.header), c.gzip) << c.header;
}

class CompressedAnswers : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    // Kept as a complete header line with its line break, so a test can append Accept-Encoding
    // straight after it.
    cookie = "Cookie: " + set_up_first_admin().cookie + "\r\n";
  }
  std::string cookie;
};

TEST_F(CompressedAnswers, TheConsolePageGoesCompressedOnlyToABrowserThatAsks) {
  const std::string& page = console::console_page();
  const auto plain = get("/", cookie);
  ASSERT_EQ(plain.status_line, "HTTP/1.1 200 OK");
  // Comparing the whole head means that any extra header line on the uncompressed page fails, not
  // only a wrong length.
  EXPECT_EQ(plain.head, http::response_head(http::kStatusOk, http::kContentHtml, page.size(), {}));
  EXPECT_EQ(plain.body, page);

  for (const char* asks : {"gzip, deflate, br, zstd", "GZIP"}) {
    const auto packed = get("/", cookie + "Accept-Encoding: " + asks + "\r\n");
    ASSERT_EQ(packed.status_line, "HTTP/1.1 200 OK") << asks;
    // The length in the head must be that of the compressed bytes; with the page's own length the
    // client would wait for bytes that never come.
    EXPECT_EQ(packed.head, http::response_head(http::kStatusOk, http::kContentHtml, packed.body.size(),
                                               http::kGzipHeaderLines))
        << asks;
    // Guards against an answer that is valid gzip but hardly smaller than the page.
    EXPECT_LT(packed.body.size(), page.size() / 3) << asks;
    EXPECT_EQ(gunzip(packed.body), page) << asks;
  }
  // Compares status line, headers and body at once with the answer to a request that had no
  // Accept-Encoding. "br" belongs here because a browser offering only that must get the plain
  // page.
  for (const char* declines : {"identity", "gzip;q=0", "br"})
    EXPECT_EQ(get("/", cookie + "Accept-Encoding: " + declines + "\r\n").raw, plain.raw) << declines;
}

TEST_F(CompressedAnswers, AJsonAnswerOfSomeKiBGoesCompressedAndASmallOneAsItIs) {
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db) << db.error().display();
  // Three hundred people written straight to the database make the list long enough to compress.
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(u) AS (SELECT 1 UNION ALL SELECT u+1 FROM n WHERE u<300) "
                       "INSERT INTO users(user_no,name,employment_status) SELECT u,'人員'||u,'active' FROM n"));
  const std::string gzip = "Accept-Encoding: gzip\r\n";
  const auto plain = get("/api/users", cookie);
  ASSERT_EQ(plain.status_line, "HTTP/1.1 200 OK") << plain.body;
  // Checks the test's own premise: below this size the answer would stay uncompressed and the
  // checks on the packed one would fail for the wrong reason.
  ASSERT_GE(plain.body.size(), http::kCompressFrom);
  EXPECT_FALSE(plain.headers.contains("content-encoding"));
  EXPECT_FALSE(plain.headers.contains("vary"));
  const auto packed = get("/api/users", cookie + gzip);
  EXPECT_EQ(packed.headers.at("content-encoding"), "gzip");
  EXPECT_EQ(packed.headers.at("vary"), "Accept-Encoding");
  EXPECT_EQ(packed.headers.at("content-length"), std::to_string(packed.body.size()));
  EXPECT_EQ(gunzip(packed.body), plain.body);

  // This answer stays under the threshold, so asking for gzip must leave its head the same as
  // without asking.
  const auto small_plain = get("/api/auth/me", cookie);
  const auto small = get("/api/auth/me", cookie + gzip);
  ASSERT_LT(small.body.size(), http::kCompressFrom);
  EXPECT_FALSE(small.headers.contains("content-encoding"));
  EXPECT_EQ(small.head, small_plain.head);
}

}  // namespace
