// Floor names, their normalisation in people's texts, the masks a lift controller gets and the
// pieces of its block writes: fingerprint, ranges, block patches and the record of proven masks.
#include <gtest/gtest.h>

#include "lift/controller.h"
#include "lift/floors.h"
#include "crypto/sha256.h"
#include "lift/lift_fixture.h"

namespace {

// Checks how people's floor texts become relay masks and how those masks become block writes for a
// lift controller. The tests store cars and people through the site's helpers, then compare what
// the lift functions derive from that database. The range, block and patch functions also get
// plain values. The mask links the parts: bit 0 stands for relay 1, a position holds one 32-bit
// mask, and eight positions make a block. gtest builds a new fixture for each test, so each starts
// from a site of its own.
class LiftFloors : public ::testing::Test {
 public:
  // Must stay above the two keys: members are initialised in declaration order, and both keys come
  // from calls on the site.
  lift_test::LiftSite site;
  std::string key_a = site.add_device("127.0.0.1:1", 1, "H");
  std::string key_b = site.add_device("127.0.0.1:1", 2, "E");
};

TEST_F(LiftFloors, NormalizedTextsFollowTheConfiguredOrder) {
  EXPECT_EQ(*lift::normalize_lift_floor_list(site.db, " , "), "");
  EXPECT_EQ(lift::normalize_lift_floor_list(site.db, "1F").error(), "沒有「1F」這個受控樓層；請先到「門禁 → 電梯」設定");

  site.add_car("A", key_a, {{"1F", 1}, {"2F", 2}, {"3F", 3}, {"RF", std::nullopt}});
  site.add_car("B", key_b, {{"B1", 1}, {"1F", 2}});
  // The expected order goes by place within the cars, not car by car: 1F and B1 come first in
  // theirs, then 2F, then 3F. 1F appears once although both cars have it, and RF is left out
  // because it has no relay.
  EXPECT_EQ(*lift::lift_floor_names(site.db), (std::vector<std::string>{"1F", "B1", "2F", "3F"}));

  struct Case {
    std::string text;
    std::string result;  // or the refusal
    bool ok = true;
  };
  // Blanks, the wide space included, are trimmed, while empty entries and repeats vanish. The
  // fullwidth comma is no separator, so that text is looked up as one name, and letter case
  // counts.
  const std::vector<Case> cases = {
      {" 3F ,\u3000 1F ,,3F", "1F,3F"},
      {"3F,B1,1F", "1F,B1,3F"},
      {"1F，2F", "沒有「1F，2F」這個受控樓層；請先到「門禁 → 電梯」設定", false},
      {"RF", "沒有「RF」這個受控樓層；請先到「門禁 → 電梯」設定", false},
      {"1f", "沒有「1f」這個受控樓層；請先到「門禁 → 電梯」設定", false},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto got = lift::normalize_lift_floor_list(site.db, c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *got : got.error(), c.result) << c.text;
  }
}

TEST_F(LiftFloors, LoadingFailsOnARelayOutsideAByte) {
  EXPECT_TRUE(lift::load_lift_cars(site.db)->empty());
  const std::int64_t id = site.add_car("A", key_a, {});
  auto cars = lift::load_lift_cars(site.db);
  ASSERT_EQ(cars->size(), 1u);
  EXPECT_TRUE((*cars)[0].floors.empty());
  // One bad relay fails the whole load, and the lookup of that car too, instead of yielding a car
  // with a floor missing.
  site.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,0,'1F',300)", id);
  EXPECT_FALSE(lift::load_lift_cars(site.db));
  EXPECT_FALSE(lift::find_lift_car(site.db, key_a));
}

TEST_F(LiftFloors, DesiredMasksFollowAccessAndTheCar) {
  site.add_car("A", key_a, {{"B1", 1}, {"1F", 2}, {"2F", 40}, {"3F", 32}});
  site.add_person(1, 1);
  site.set_floors(1, " B1 , 1F ,2F,9F");
  site.add_person(2, 2);
  site.set_floors(2, "3F");
  site.add_grouped_person(3, key_a, 0);
  site.set_floors(3, "B1");
  site.add_grouped_person(4, key_a, 1, 0);
  site.set_floors(4, "B1");
  site.add_grouped_person(5, key_a, 2);
  site.set_floors(5, "1F");
  site.add_person(1024, 1024);
  site.set_floors(1024, "B1");
  site.run("INSERT INTO lift_applied(device_key,user_no,bits) VALUES(?1,700,9),(?1,2000,9)", key_a);

  // Person 1 gets relays 1 and 2, so 1 + 2 = 3; relay 40 has no bit in the mask and 9F is unknown.
  // Relay 32 is the top bit. Person 3 has no door bits and person 4 has mode 0, so both get 0.
  // Position 700 has only an applied record and is listed with 0 to be cleared; 1024 and 2000 lie
  // beyond 1023 and are dropped.
  const lift::LiftMap expected = {{1, 3}, {2, 0x80000000u}, {3, 0}, {4, 0}, {5, 2}, {700, 0}};
  EXPECT_EQ(*lift::desired_lift_bits(site.db, key_a), expected);
  EXPECT_TRUE(lift::desired_lift_bits(site.db, key_b)->empty());
  EXPECT_EQ(*lift::lift_fingerprint(site.db, key_b), crypto::sha256_short_hex("lift-v1|" + key_b + "|{}"));
  EXPECT_EQ(lift::lift_fingerprint_of("k", {{1, 5}, {2, 0}}), crypto::sha256_short_hex("lift-v1|k|{1: 5, 2: 0}"));
  EXPECT_EQ(lift::lift_floor_plan(site.db, key_a, {.range = std::pair{2u, 4u}})->size(), 3u);
  // Chosen users come back sorted and without repeats; 999 is in no map entry and is skipped.
  EXPECT_EQ(*lift::lift_floor_plan(site.db, key_a, {.users = std::vector<std::uint32_t>{5, 999, 1, 5}}),
            (std::vector<lift::LiftPair>{{1, 3}, {5, 2}}));
}

TEST_F(LiftFloors, RangesBlocksAndTheRecord) {
  using R = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(*lift::lift_user_range(9, 3), R(3, 9));
  EXPECT_EQ(lift::lift_user_range(0, 3).error().text, "範圍要在 1～1023");
  EXPECT_EQ(lift::lift_user_range(1, 1024).error().text, "範圍要在 1～1023");
  EXPECT_EQ(*lift::save_lift_range(site.db, 200, 1), R(1, 200));
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='lift_range'"), "1-200");

  EXPECT_EQ(lift::lift_block_address(0), 0x2500);
  EXPECT_EQ(lift::lift_block_address(1016), 0x2500 + 4 * 1016);
  // A block is keyed by its first position: 1 and 7 fall in block 0, 8 opens block 8, and 1023
  // falls in 1016. Position 1024 is dropped.
  const auto blocks = lift::group_lift_blocks({{1, 1}, {7, 2}, {8, 3}, {1023, 4}, {1024, 5}});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks.at(0).size(), 2u);
  EXPECT_EQ(blocks.at(1016), (std::vector<lift::LiftPair>{{1023, 4}}));

  lift::LiftBlock read{};
  read.fill(0xAA);
  // Position 9 is the second mask of the block at 8, so it takes bytes 4 to 7 with the low byte
  // first.
  const lift::LiftBlock patched = lift::patch_lift_block(read, 8, {{9, 0x01020304u}, {15, 0}});
  EXPECT_EQ(lift::block_masks(patched)[0], 0xAAAAAAAAu);
  EXPECT_EQ(lift::block_masks(patched)[1], 0x01020304u);
  EXPECT_EQ(patched[4], 0x04);
  EXPECT_EQ(lift::block_masks(patched)[7], 0u);
  EXPECT_TRUE(lift::lift_block_differs(read, patched));
  EXPECT_FALSE(lift::lift_block_differs(read, lift::patch_lift_block(read, 8, {{9, 0xAAAAAAAAu}})));
  EXPECT_TRUE(lift::lift_block_differs(std::span<const std::uint8_t>(read).first(31), read));

  site.add_person(3, 3);
  // Position 5 stays although no such person was added, because its mask is not zero; the second
  // call replaces 6 by 7.
  ASSERT_TRUE(lift::record_lift_applied(site.db, key_a, {{3, 0}, {4, 0}, {5, 6}}));
  ASSERT_TRUE(lift::record_lift_applied(site.db, key_a, {{5, 7}}));
  EXPECT_EQ(site.text("SELECT group_concat(user_no||':'||bits) FROM (SELECT * FROM lift_applied ORDER BY user_no)"),
            "3:0,5:7") << "a cleared position without a person is forgotten";
}

TEST_F(LiftFloors, TheCarsControllerMustBeALiveHSeries) {
  EXPECT_EQ(lift::lift_car_device(site.db, 5).error().text, "找不到這部電梯，請重新整理");
  const std::int64_t h = site.add_car("H", key_a, {{"1F", 1}});
  const std::int64_t e = site.add_car("E", key_b, {{"1F", 1}});
  EXPECT_EQ(*lift::lift_car_device(site.db, h), key_a);
  EXPECT_EQ(lift::lift_car_device(site.db, e).error().text, "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）");
  EXPECT_TRUE(lift::device_has_h_lift(site.db, key_a));
  EXPECT_FALSE(lift::device_has_h_lift(site.db, key_b));
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", key_a);
  EXPECT_EQ(lift::lift_car_device(site.db, h).error().text, "電梯卡機已停用或不在設定內");
}

}  // namespace
