/*
 * Runs the access_rights functions for door groups against a database and checks both what they
 * return and the rows they leave. A test seeds groups, card machines and people through the
 * AccessDb helpers, calls the function, then reads the tables directly, so a refusal that still
 * wrote something shows up. The built-in group, the row with builtin='all', is there before a test
 * adds anything, and the counts of groups rely on it.
 */
#include "access/door_groups.h"

#include <gtest/gtest.h>

#include "access/access_fixture.h"

namespace {

using access_test::AccessDb;
namespace ar = access_rights;

class DoorGroups : public AccessDb {};

TEST_F(DoorGroups, MissingBuiltInGroupIsANoRowError) {
  ASSERT_TRUE(db.run("DELETE FROM access_groups"));
  auto id = ar::all_access_group_id(db);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(), "Query returned no rows");
}

TEST_F(DoorGroups, DoorBitsFollowTheGroupRule) {
  const std::string a = add_device("10.0.0.5:1621", 1, "A");
  const std::string b = add_device("10.0.0.5:1621", 2, "B");
  const auto g = add_group("office");
  add_group_row(g, a, 5);
  add_group_row(g, b, 0);
  struct Case {
    std::int64_t group;
    std::string key;
    // Empty means the group has no row for the key, which differs from 0, a row that opens no
    // door. 5 is binary 101, two bits; 65535 has all sixteen bits set.
    std::optional<std::uint16_t> bits;
  };
  const Case cases[] = {
      {all_id(), a, 65535}, {all_id(), "anything@9", 65535},  // every door everywhere
      {g, a, 5},            {g, b, 0},                        // a zero row grants nothing but exists
      {g, "COM1@3", std::nullopt},                            // no row: not a target
      {g + 100, a, std::nullopt},                             // no such group
  };
  for (const auto& c : cases) {
    auto bits = ar::group_door_bits(db, c.group, c.key);
    ASSERT_TRUE(bits) << bits.error().display();
    // *bits is itself an optional: the outer result says the query worked, the inner one whether
    // the group has anything for the key.
    EXPECT_EQ(*bits, c.bits) << c.group << " " << c.key;
  }
}

TEST_F(DoorGroups, StoreReplacesTheWholeSetOfCardMachines) {
  auto created = ar::store_access_group(db, {std::nullopt, "lobby", {{"x@1", 3}, {"x@2", 65535}}});
  ASSERT_TRUE(created) << created.error().text;
  // The returned id goes back in, which makes this a change rather than a new group. x@1 is not in
  // the new set and must go, while x@2 falls from 65535 to 8: the set replaces, it does not merge.
  auto changed = ar::store_access_group(db, {*created, "lobby 2", {{"x@2", 8}}});
  ASSERT_TRUE(changed) << changed.error().text;
  EXPECT_EQ(*changed, *created);
  EXPECT_EQ(*db.query_text("SELECT name FROM access_groups WHERE id=?1", *created), "lobby 2");
  auto rows = db.query_rows("SELECT device_key,door_bits FROM access_group_devices WHERE group_id=?1", *created);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].s, "x@2");
  EXPECT_EQ((*rows)[0][1].i, 8);
  ASSERT_TRUE(ar::store_access_group(db, {*created, "lobby 2", {}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
}

TEST_F(DoorGroups, StoreRefusesTheBuiltInGroupAndAGoneGroupWithoutChange) {
  auto builtin = ar::store_access_group(db, {all_id(), "renamed", {{"x@1", 1}}});
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().text, ar::kBuiltinGroupText);
  EXPECT_EQ(*db.query_text("SELECT name FROM access_groups WHERE builtin='all'"), "全部門（ALL）");

  auto gone = ar::store_access_group(db, {999, "ghost", {{"x@1", 1}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "Query returned no rows");
  // Both refused calls carried x@1, so a row here would mean that one of them wrote it and did not
  // undo it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_groups"), 1);
}

TEST_F(DoorGroups, AddingACardMachineKeepsDoorsOrOpensAnEmptyRow) {
  const auto g = add_group("g");
  add_group_row(g, "x@1", 5);
  add_group_row(g, "x@2", 0);
  // x@1 keeps its 5, x@2 goes from 0 to 65535 and x@3 gets a new row with 65535, so a zero row is
  // treated like a missing one.
  for (const char* key : {"x@1", "x@2", "x@3"}) ASSERT_TRUE(ar::add_device_to_group(db, g, key));
  auto rows = db.query_rows("SELECT device_key,door_bits FROM access_group_devices WHERE group_id=?1 ORDER BY 1", g);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0][1].i, 5);
  EXPECT_EQ((*rows)[1][1].i, 65535);
  EXPECT_EQ((*rows)[2][1].i, 65535);
}

TEST_F(DoorGroups, GroupAndDeviceMustBothExistAndTheDeviceBeInUse) {
  const auto g = add_group("g");
  const std::string live = add_device("h", 1, "live");
  const std::string retired = add_device("h", 2, "old", "E", true);
  // One pair passes; the others each break a single condition: a retired device, a key that was
  // not added, a group id past the one just created.
  EXPECT_TRUE(*ar::group_and_device_exist(db, g, live));
  EXPECT_FALSE(*ar::group_and_device_exist(db, g, retired));
  EXPECT_FALSE(*ar::group_and_device_exist(db, g, "h@3"));
  EXPECT_FALSE(*ar::group_and_device_exist(db, g + 1, live));
}

TEST_F(DoorGroups, DeleteMovesPeopleToTheBuiltInGroupAndDropsItsRows) {
  const auto g = add_group("g");
  const auto other = add_group("other");
  // The numbers go in as 9, 3, 5 so that the sorted 3, 5, 9 expected below cannot be mere
  // insertion order.
  for (std::uint32_t u : {9u, 3u, 5u}) {
    add_person(u);
    give_access(u, g);
  }
  add_person(4);
  give_access(4, other);
  add_group_row(g, "x@1", 7);
  ASSERT_TRUE(db.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(12,?1)", g));

  auto moved = ar::delete_access_group(db, g);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(*moved, (std::vector<std::uint32_t>{3, 5, 9}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_access WHERE group_id=" + std::to_string(all_id())), 3);
  EXPECT_EQ(count("SELECT group_id FROM user_access WHERE user_no=4"), other);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM legacy_access_group_map"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_groups WHERE id=" + std::to_string(g)), 0);

  auto again = ar::delete_access_group(db, g);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "找不到這個門組，可能已經刪除");
}

TEST_F(DoorGroups, DeletingTheBuiltInGroupIsRefused) {
  add_person(1);
  give_access(1, all_id());
  auto r = ar::delete_access_group(db, all_id());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, ar::kBuiltinGroupText);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_groups WHERE builtin='all'"), 1);
}

TEST_F(DoorGroups, DeletingAGoneGroupPutsNobodyElsewhere) {
  // Rows that name a group without its group row stay where they were.
  add_person(2);
  give_access(2, 77);
  auto r = ar::delete_access_group(db, 77);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "找不到這個門組，可能已經刪除");
  // Moving the people before finding out that the group is gone, and not undoing it, would leave
  // person 2 in the built-in group here.
  EXPECT_EQ(count("SELECT group_id FROM user_access WHERE user_no=2"), 77);
}

}  // namespace
