// A gzip member joined from pieces deflated apart unpacks to the pieces' bytes in order, and its
// header is the one a whole compression writes.
#include "zip/deflate_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gunzip.h"
#include "zip/gzip.h"

namespace {

TEST(DeflatePieces, AJoinedMemberUnpacksToThePiecesInOrder) {
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) large += std::to_string(i * 7919 % 104729) + ",\"名\":";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"{\"a\":1}"},
      {"{\"runs\":[", "", large, ",", large, "]}"},
      {std::string(70000, 'x'), std::string(1, '\0'), "\xff\xfe"},
  };
  for (const auto& plain : cases) {
    std::string whole;
    std::vector<zip::DeflatedPiece> pieces;
    for (const std::string& p : plain) {
      whole += p;
      auto d = zip::deflate_piece(p, 1);
      ASSERT_TRUE(d) << d.error();
      pieces.push_back(std::move(*d));
    }
    std::vector<const zip::DeflatedPiece*> order;
    for (const auto& p : pieces) order.push_back(&p);
    const std::string member = zip::gzip_of_pieces(order, 1);
    EXPECT_EQ(testing_support::gunzip(member), whole) << plain.size() << " pieces";
    EXPECT_EQ(member.substr(0, 10), zip::gzip_bytes("x", 1)->substr(0, 10));
  }
}

}  // namespace
