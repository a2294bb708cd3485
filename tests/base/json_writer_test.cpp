// The writer that writes straight into a text: members where they are written, commas where
// they belong, every text and name escaped in the writer's form, values as dump writes them.
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using base::json::MemberOrder;
using base::json::TextEscape;
using base::json::Value;
using base::json::Writer;

// One chain passes through each kind of member, with empty containers and extreme integers among
// them. The writer must remember for each open level whether something was already written, since
// a comma is due after a closed object but not right after an opening bracket.
TEST(JsonStreamWriter, WritesMembersInTheOrderGivenWithCommasWhereTheyBelong) {
  std::string out;
  Writer w(out);
  w.open_object()
      .member("ok", true)
      .member("id", std::int64_t{-42})
      .member("largest", std::numeric_limits<std::uint64_t>::max())
      .member("smallest", std::numeric_limits<std::int64_t>::min())
      .member("small", std::uint8_t{7})
      .member("msg", "已儲存\"門\"")
      .member("none", nullptr)
      .member("maybe", std::optional<int>())
      .member("hours", base::json::fixed(1.5, 2))
      .member_json("shift", R"({"id":1})")
      .open_array("empty")
      .close_array()
      .open_object("nothing")
      .close_object()
      .open_array("rows");
  // Each turn opens an object inside rows and a list inside that object, then closes both, so the
  // next turn starts level with the last and gets its comma.
  for (int i = 0; i < 3; ++i)
    w.open_object().member("n", i).open_array("list").value(i).value("x").close_array().close_object();
  w.close_array().member("last", std::string("尾")).close_object();
  EXPECT_EQ(out,
            "{\"ok\":true,\"id\":-42,\"largest\":18446744073709551615,\"smallest\":-9223372036854775808,\"small\":7,"
            "\"msg\":\"已儲存\\\"門\\\"\",\"none\":null,\"maybe\":null,\"hours\":1.50,\"shift\":{\"id\":1},\"empty\":[],"
            "\"nothing\":{},\"rows\":[{\"n\":0,\"list\":[0,\"x\"]},{\"n\":1,\"list\":[1,\"x\"]},{\"n\":2,\"list\":[2,\"x\"]}],"
            "\"last\":\"尾\"}");
  EXPECT_TRUE(base::json::parse(out));
}

TEST(JsonStreamWriter, ValuesAtTheTopLevelFollowEachOtherWithCommas) {
  // The caller supplies the outer brackets here. The writer adds commas between its own top-level
  // values but none before the first, even though the text it was given is not empty.
  std::string out = "[";
  Writer w(out);
  w.open_object().member("a", 1).close_object().value("b").json("null").value(false);
  out += ']';
  EXPECT_EQ(out, R"([{"a":1},"b",null,false])");
}

TEST(JsonStreamWriter, NamesTextsAndValuesAreWrittenInTheWritersForm) {
  const Value value = base::json::ordered({{"z\t", "\r\n"}, {"a", base::json::ordered({{"y", 1}, {"x", 2}})}});
  struct Case {
    TextEscape escape;
    MemberOrder order;
    const char* expected;
  };
  // The same input in three forms: answer spells out both control characters, list drops the
  // carriage return so "\r\n" becomes "\n", and document names both. Only the last case asks for
  // byte order, which puts a before z and x before y, so sorting reaches nested objects too.
  const Case cases[] = {
      {TextEscape::answer, MemberOrder::as_given,
       R"({"n\u0009":"\u000d\u000a","v":{"z\u0009":"\u000d\u000a","a":{"y":1,"x":2}}})"},
      {TextEscape::list, MemberOrder::as_given, R"({"n\t":"\n","v":{"z\t":"\n","a":{"y":1,"x":2}}})"},
      {TextEscape::document, MemberOrder::byte_order, R"({"n\t":"\r\n","v":{"a":{"x":2,"y":1},"z\t":"\r\n"}})"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The escape form given to the writer applies to the names and texts inside value as well as
    // to direct members.
    Writer(out, c.escape).open_object().member("n\t", "\r\n").name("v").value(value, c.order).close_object();
    EXPECT_EQ(out, c.expected) << static_cast<int>(c.escape);
  }
}

}  // namespace
