#include "db/value_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

// A slice is the value's own bytes wherever it lies, over page edges too, and a slice that is not
// there is an error instead of fewer bytes.
TEST(ValueBytes, ReadsExactlyTheSliceAskedOfAStoredTextOrRefuses) {
  TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "薪資" + std::to_string(i) + ",";  // many overflow pages
  ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
  ASSERT_TRUE(db->run("INSERT INTO t(id,v) VALUES(1,?1),(2,NULL)", text));
  struct Case {
    std::size_t offset, size;
  };
  for (const Case c : {Case{0, 10}, Case{4090, 20}, Case{150001, 4096}, Case{text.size() - 7, 7}, Case{text.size(), 0},
                       Case{0, text.size()}}) {
    auto got = db::read_value_bytes(*db, "t", "v", 1, c.offset, c.size);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, text.substr(c.offset, c.size)) << c.offset << "+" << c.size;
  }
  EXPECT_FALSE(db::read_value_bytes(*db, "t", "v", 1, text.size() - 3, 4));  // past the end
  EXPECT_FALSE(db::read_value_bytes(*db, "t", "v", 1, text.size() + 1, 0));
  EXPECT_FALSE(db::read_value_bytes(*db, "t", "v", 2, 0, 0));  // no value
  EXPECT_FALSE(db::read_value_bytes(*db, "t", "v", 3, 0, 0));  // no row
}

}  // namespace
