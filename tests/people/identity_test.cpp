/*
 * Checks how a numbered position maps to the person who occupies it now, using the fixture to
 * fill, vacate and refill positions. Vacating retires the identity row, so a later occupant of the
 * same number gets a new, higher person id. The tests read the current id and the status record
 * back through the people functions.
 */
#include "people/identity.h"

#include <gtest/gtest.h>

#include "people/people_fixture.h"
#include "base/json.h"

namespace {

using PersonIdentity = people_test::PeopleDb;

TEST_F(PersonIdentity, VacatedPositionHasNoCurrentPersonUntilReoccupied) {
  const auto first = add_person(7, "甲", 700);
  EXPECT_EQ(*people::require_current_person_id(db, 7), first);
  vacate(7);
  auto none = people::require_current_person_id(db, 7);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, db::ErrorKind::NoRows);
  EXPECT_EQ(people::user_position_status(db, 7).error().text, "Query returned no rows");
  const auto second = add_person(7, "乙", 701);
  EXPECT_GT(second, first);
  EXPECT_EQ(*people::require_current_person_id(db, 7), second);
}

TEST_F(PersonIdentity, SecondLiveIdentityOfOnePositionIsRefused) {
  add_person(8, "甲");
  // add_person already left a live identity for 8, so the database itself has to refuse this
  // second row.
  EXPECT_FALSE(db.run("INSERT INTO person_identity(user_no) VALUES(8)"));
}

TEST_F(PersonIdentity, PositionStatusCountsOnlyUnverifiedClearingsOfThePresentOccupant) {
  const auto old_id = add_person(9, "舊");
  vacate(9, {"COM1@1"});
  // The card number is the largest 32-bit unsigned value, so a signed conversion would show in the
  // JSON below, as would an unescaped quote in the name.
  const auto id = add_person(9, "新\"名", 4294967295u);
  ASSERT_TRUE(db.run("UPDATE users SET alias=NULL,emp_id='E9' WHERE user_no=9"));
  // Three clearings now exist for position 9: the former occupant's, and a pending and a verified
  // one of the new person. The expected count is 1.
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(?1,9,'COM1@1','pending'),"
                     "(?1,9,'COM1@2','verified')",
                     id));
  auto s = people::user_position_status(db, 9);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_NE(id, old_id);
  EXPECT_EQ(base::json::dump(people::position_status_json(*s)),
            R"({"alias":"","card_tag":4294967295,"emp_id":"E9","name":"新\"名","pending_clear":1,"person_id":)" +
                std::to_string(id) + R"(,"user_no":9})");
}

}  // namespace
