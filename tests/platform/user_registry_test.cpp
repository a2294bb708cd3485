// The read-only view of the per-user registry hives as this host offers it: a JSON fixture, read
// with the registry's own limits on names and value sizes.
#include "platform/user_registry.h"

#include <gtest/gtest.h>


namespace {

using platform::user_registry::Hive;
using platform::user_registry::read_value_text;
using platform::user_registry::subkey_name;

class UserRegistry : public ::testing::Test {
 protected:
  void TearDown() override { platform::user_registry::use_fixture_for_tests(std::nullopt); }
};

TEST_F(UserRegistry, ValuesReadAsTextByTypeWithinTheBuffer) {
  platform::user_registry::use_fixture_for_tests(R"({"HKEY_CURRENT_USER":{"Software\\A":{
      "Number":4294967295,"Text":"abc\u0000\u0000","Fits":"123456789","TooLong":"1234567890",
      "Big":4294967296,"Negative":-1,"List":["a"]}}})");
  EXPECT_EQ(read_value_text(Hive::current_user, "software\\a", "number", 520), "4294967295");
  EXPECT_EQ(read_value_text(Hive::current_user, "Software\\A", "Text", 520), "abc");
  // Ten UTF-16 units with the terminator's: twenty bytes.
  EXPECT_EQ(read_value_text(Hive::current_user, "Software\\A", "Fits", 20), "123456789");
  EXPECT_FALSE(read_value_text(Hive::current_user, "Software\\A", "TooLong", 20));
  for (const char* other : {"Big", "Negative", "List", "Missing"})
    EXPECT_FALSE(read_value_text(Hive::current_user, "Software\\A", other, 520)) << other;
  EXPECT_FALSE(read_value_text(Hive::users, "Software\\A", "Number", 520));
  EXPECT_FALSE(read_value_text(Hive::current_user, "Software\\B", "Number", 520));
}

TEST_F(UserRegistry, ProfilesAreListedOnceInTheirOrderUntilANameDoesNotFit) {
  platform::user_registry::use_fixture_for_tests(R"({"HKEY_USERS":{"S-2\\Software\\A":{},"S-1\\Software\\A":{},
      "s-2\\Software\\B":{},"S-1-long-name\\X":{},"S-3\\X":{}}})");
  EXPECT_EQ(subkey_name(Hive::users, 0, 256), "S-2");
  EXPECT_EQ(subkey_name(Hive::users, 1, 256), "S-1");
  EXPECT_EQ(subkey_name(Hive::users, 2, 256), "S-1-long-name");
  EXPECT_FALSE(subkey_name(Hive::users, 2, 13));
  EXPECT_EQ(subkey_name(Hive::users, 3, 256), "S-3");
  EXPECT_FALSE(subkey_name(Hive::users, 4, 256));
  EXPECT_FALSE(subkey_name(Hive::current_user, 0, 256));
}

TEST_F(UserRegistry, WithoutAFixtureThereIsNothing) {
  platform::user_registry::use_fixture_for_tests("not json");
  EXPECT_FALSE(subkey_name(Hive::users, 0, 256));
  EXPECT_FALSE(read_value_text(Hive::current_user, "Software\\A", "Number", 520));
}

}  // namespace
