/*
 * Checks the keyed hash behind a plan's fingerprint, the text form of CtrlUser, and the builder
 * that turns one person's rows into a record per listed device. The fixture seeds person 12 with a
 * card, access settings, a door group over two devices and a lift car. Tests then change a row,
 * build again and compare the records, refusal text or fingerprint. Savepoints undo a change
 * before the next one, so the cases in a loop start from the same rows. The later tests hold the
 * batch and loader paths to the same results as the direct builder.
 */
#include "people/device_user_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "people/people_fixture.h"
#include "people/preview_token.h"

namespace {

using people_test::PeopleDb;

// ---- the token hash --------------------------------------------------------------------------

TEST(PreviewTokenHash, MatchesPublishedSipHashVectors) {
  // Key 00..0f; message empty and 00..0e (the reference test vectors).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Fifteen bytes make one full 8-byte SipHash block and a 7-byte tail, so finish() has to pack
  // the leftover bytes together with the message length.
  std::vector<std::uint8_t> msg;
  for (std::uint8_t i = 0; i < 15; ++i) msg.push_back(i);
  people::SipHasher empty24(k0, k1, 2, 4);
  EXPECT_EQ(empty24.finish(), 0x726fdb47dd0e0e31ULL);
  people::SipHasher fifteen24(k0, k1, 2, 4);
  // The first call leaves 7 bytes waiting. The second must complete that block with its first byte
  // and keep the other 7 for finish(), so losing buffered bytes between calls would change the
  // digest.
  fifteen24.bytes(msg.data(), 7);  // fed in two pieces across a block edge
  fifteen24.bytes(msg.data() + 7, 8);
  EXPECT_EQ(fifteen24.finish(), 0xa129ca6149be45e5ULL);
  people::SipHasher empty13(k0, k1, 1, 3);
  EXPECT_EQ(empty13.finish(), 0xabac0158050fc4dcULL);
  // SipHash-1-3 under the zero key, as Python's own str/bytes hash computes it.
  people::SipHasher abc(0, 0, 1, 3);
  abc.bytes("abc", 3);
  // finish() is unsigned while Python's hash is a signed 64-bit number, hence the cast before
  // comparing with a negative value.
  EXPECT_EQ(static_cast<std::int64_t>(abc.finish()), -4594863902769663758LL);
}

TEST(PreviewTokenHash, EmptyStreamUnderTheFixedKeysIsStable) {
  // A new key or round count changes this literal, and with it every fingerprint computed earlier.
  EXPECT_EQ(people::PreviewToken().hex(), "bee8143c613f911b");
}

TEST(PreviewTokenHash, GatheredWritesHashTheStreamAsOneFeedDoes) {
  // Small writes, one longer than the token's gathering buffer, and many more after it.
  people::PreviewToken token;
  std::string stream;
  // Builds the expected bytes by hand, low byte first. For 16777619 (0x01000193) and four bytes it
  // appends 93 01 00 01.
  const auto le = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) stream.push_back(static_cast<char>(v >> (8 * i)));
  };
  token.u8(7);
  le(7, 1);
  token.text("甲");
  // A text is closed by 0xFF, a byte that UTF-8 never contains. Without such an end mark "ab" then
  // "c" would hash like "a" then "bc".
  stream += "甲\xFF";
  const std::string long_text(300, 'x');
  token.text(long_text);
  stream += long_text + "\xFF";
  for (std::uint32_t i = 0; i < 200; ++i) {
    // The largest product is 199 * 257 = 51143, which still fits 16 bits, so the cast loses
    // nothing and both sides see the same number.
    token.u16(static_cast<std::uint16_t>(i * 257));
    le(i * 257, 2);
    token.u32(i * 16777619u);
    le(i * 16777619u, 4);
    token.i64(-static_cast<std::int64_t>(i));
    // Negative numbers enter the stream as two's complement: for i = 1 the eight bytes are all FF.
    le(static_cast<std::uint64_t>(-static_cast<std::int64_t>(i)), 8);
    token.boolean(i % 2 == 0);
    le(i % 2 == 0 ? 1 : 0, 1);
  }
  // Feeding the hand-built stream in one call, with the token's keys and 1-3 rounds, gives the
  // reference value. It differs if the token drops, reorders or repeats bytes when its gathering
  // buffer fills.
  people::SipHasher whole(0x4f72766941636365ULL, 0x7373507265766965ULL, 1, 3);
  whole.bytes(stream.data(), stream.size());
  EXPECT_EQ(token.value(), whole.finish());
  // The hasher itself takes any split of the stream alike.
  people::SipHasher pieces(0x4f72766941636365ULL, 0x7373507265766965ULL, 1, 3);
  // Piece lengths run 1, 2, up to 13 and then start at 1 again, so cuts fall at varying offsets
  // within the 8-byte blocks. The position advances by the old n before n changes, and min() trims
  // the last piece to what is left.
  for (std::size_t at = 0, n = 1; at < stream.size(); at += n, n = n % 13 + 1)
    pieces.bytes(stream.data() + at, std::min(n, stream.size() - at));
  EXPECT_EQ(pieces.finish(), whole.finish());
}

// ---- text form -------------------------------------------------------------------------------

TEST(CtrlUserText, WritesEveryFieldInDeclaredOrder) {
  // Declared without an initializer on purpose of the check: the zeros in the text must come from
  // the type's own defaults.
  protocol::CtrlUser u;
  EXPECT_EQ(people::ctrl_user_text(u),
            "CtrlUser { user_addr: 0, card_tag: 0, pin: 0, access_mode: 0, zone: 0, doors: 0, expire: (0, 0, 0), "
            "level: 0, zone2: 0, patrol: false, fp_card_omit: false, card_fp_omit: false, expire_enable: false, "
            "guest: false, pwd_change: false, antipassback: false }");
  // Initialized by position, so reordering the struct's members breaks this line or the text
  // below. 63 is the highest second zone the builder accepts; 64 is refused further down.
  u = {65535, 4294967295u, 65535, 3, 63, 65535, {99, 12, 31}, 0, 63, true, true, true, true, true, true, true};
  EXPECT_EQ(people::ctrl_user_text(u),
            "CtrlUser { user_addr: 65535, card_tag: 4294967295, pin: 65535, access_mode: 3, zone: 63, doors: 65535, "
            "expire: (99, 12, 31), level: 0, zone2: 63, patrol: true, fp_card_omit: true, card_fp_omit: true, "
            "expire_enable: true, guest: true, pwd_change: true, antipassback: true }");
}

// ---- the builder -----------------------------------------------------------------------------

class DeviceUserRecord : public PeopleDb {
 protected:
  // PeopleDb::SetUp() has to run first, because the add_ helpers and db used here belong to it.
  // The order of the inserts also matters, since tests assert the row ids that result.
  void SetUp() override {
    PeopleDb::SetUp();
    e = add_device("192.168.1.10:1621", 1, "E");
    h = add_device("COM3", 2, "H");
    front = add_group("前門");
    // The last argument is the door bit mask that ends up in record.doors: 5 on e and 3 on h.
    add_group_row(front, e, 5);
    add_group_row(front, h, 3);
    EXPECT_TRUE(db.run("INSERT INTO lift_cars(name,device_key) VALUES('A棟','COM3@2')"));
    // Taken before the floors are inserted, because that insert would replace the connection's
    // last row id.
    const auto car = db.last_insert_rowid();
    // The relays cover the cases of the lift mask: two usable ones, one too high for the mask (40)
    // and one floor with no relay.
    EXPECT_TRUE(db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,1,'1F',1),(?1,2,'3F',3),"
                       "(?1,3,'5F',40),(?1,4,'B1',NULL)",
                       car));
    person_id = add_person(12, "王小明", 123456);
    // The uneven spaces are part of the data: " 3F" must still match floor 3F. 9F names a floor
    // the car does not have.
    EXPECT_TRUE(db.run("UPDATE users SET pin=4321,alias='Ming',lift_floors='1F, 3F,5F,9F,B1' WHERE user_no=12"));
    EXPECT_TRUE(db.run(
        "INSERT INTO user_access(user_no,mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,"
        "guest,pwd_change,antipassback,expire_y,expire_m,expire_d) VALUES(12,3,3,?1,7,0,1,0,1,0,0,1,31,2,28)",
        front));
    // Scan rows are keyed by address@node. This one counts as an input of the fingerprint although
    // none of its values appears in a record.
    EXPECT_TRUE(db.run("INSERT INTO device_scans(id,device_key,capacity,next_slot,state) "
                       "VALUES(1,'192.168.1.10:1621@1',5000,5000,'complete')"));
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refusal
  // the test goes on with an empty plan, and the error text is evaluated only when the check
  // fails.
  people::DeviceUserPlan plan(std::uint32_t user_no, std::vector<devices::ActiveDevice> list) {
    auto p = people::build_device_user_record(db, list, user_no);
    EXPECT_TRUE(p) << p.error().text;
    return p ? *p : people::DeviceUserPlan{};
  }
  // Turns both outcomes into a string, so a build that unexpectedly succeeds shows up as "<built>"
  // in the comparison.
  std::string refusal(std::uint32_t user_no, std::vector<devices::ActiveDevice> list) {
    auto p = people::build_device_user_record(db, list, user_no);
    return p ? std::string("<built>") : p.error().text;
  }

  devices::ActiveDevice e, h;
  std::int64_t front = 0, person_id = 0;
};

TEST_F(DeviceUserRecord, GoldenRecordsAndFingerprintOfESeriesAndHSeriesLift) {
  ASSERT_EQ(person_id, 1);
  // The built-in group already holds id 1, as the next test asserts, so the first group added by
  // the fixture gets 2.
  ASSERT_EQ(front, 2);
  auto p = plan(12, {e, h});
  EXPECT_EQ(p.name, "王小明");
  EXPECT_EQ(p.alias, "Ming");
  EXPECT_EQ(p.group_name, "前門");
  EXPECT_EQ(p.user_no, 12u);
  ASSERT_EQ(p.entries.size(), 2u);
  const auto& pe = p.entries[0];
  EXPECT_EQ(pe.address, "192.168.1.10:1621");
  EXPECT_EQ(pe.node, 1);
  EXPECT_TRUE(pe.allowed);
  EXPECT_FALSE(pe.lift);  // no car on this one
  EXPECT_EQ(people::ctrl_user_text(pe.record),
            "CtrlUser { user_addr: 12, card_tag: 123456, pin: 4321, access_mode: 3, zone: 3, doors: 5, "
            "expire: (31, 2, 28), level: 0, zone2: 7, patrol: false, fp_card_omit: true, card_fp_omit: false, "
            "expire_enable: true, guest: false, pwd_change: false, antipassback: true }");
  // Access mode sits in the top two bits: 3 * 64 = 192, and the flag bits 16 and 4 bring the byte
  // to 212.
  EXPECT_EQ(protocol::person_flags_byte(pe.record), 3 * 64 + 16 + 4);
  const auto& ph = p.entries[1];
  EXPECT_TRUE(ph.allowed);
  // 1F and 3F; 5F's relay 40 and the unknown 9F add nothing, B1 has no relay.
  ASSERT_TRUE(ph.lift);
  // Relay n sets bit n - 1, so relay 1 gives 1 and relay 3 gives 4, together 5.
  EXPECT_EQ(*ph.lift, 0b101u);
  EXPECT_EQ(people::ctrl_user_text(ph.record),
            "CtrlUser { user_addr: 12, card_tag: 123456, pin: 4321, access_mode: 3, zone: 3, doors: 3, "
            "expire: (31, 2, 28), level: 0, zone2: 7, patrol: false, fp_card_omit: true, card_fp_omit: false, "
            "expire_enable: true, guest: false, pwd_change: false, antipassback: true }");
  // Recomputed from the byte stream by an independent implementation.
  EXPECT_EQ(p.fingerprint, "686a1498f88d352f");
}

TEST_F(DeviceUserRecord, GoldenBuiltInGroupOpensEveryDoorWhateverItsRowsSay) {
  ASSERT_EQ(all_id(), 1);
  const auto plain_h = add_device("10.0.0.5:1621", 4, "H");
  ASSERT_TRUE(db.run("UPDATE user_access SET group_id=?1 WHERE user_no=12", all_id()));
  // In an ordinary group a row with door bits 0 means no permission. Under the built-in group it
  // must be ignored, and COM3@2 still gets 65535, all sixteen door bits.
  ASSERT_TRUE(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,'COM3@2',0)", all_id()));
  auto p = plan(12, {e, h, plain_h});
  ASSERT_EQ(p.entries.size(), 3u);
  for (const auto& entry : p.entries) {
    EXPECT_TRUE(entry.allowed);
    EXPECT_EQ(people::ctrl_user_text(entry.record),
              "CtrlUser { user_addr: 12, card_tag: 123456, pin: 4321, access_mode: 3, zone: 3, doors: 65535, "
              "expire: (31, 2, 28), level: 0, zone2: 7, patrol: false, fp_card_omit: true, card_fp_omit: false, "
              "expire_enable: true, guest: false, pwd_change: false, antipassback: true }");
  }
  // Full door permission does not widen the lift mask; floors still come from the person's own
  // list.
  EXPECT_EQ(*p.entries[1].lift, 0b101u);
  EXPECT_FALSE(p.entries[2].lift);  // H series without a car
  EXPECT_EQ(p.group_name, "全部門（ALL）");
  EXPECT_EQ(p.fingerprint, "fc110cb24b11f1b5");
}

// Without a door, a record loses its doors and antipassback but keeps the second zone and expiry.
// The access mode depends on the device: H series gets 0, the others keep the stored 3.
TEST_F(DeviceUserRecord, GroupWithoutDoorsKeepsTheModeOnESeriesOnly) {
  const auto back = add_group("後門");
  add_group_row(back, e, 0);  // a row with no door counts like no row
  ASSERT_TRUE(db.run("UPDATE user_access SET group_id=?1 WHERE user_no=12", back));
  // Made without add_device, so it has no stored settings, and the group has no row for it. It
  // keeps the mode as the E series device does.
  auto unconfigured = devices::ActiveDevice{"10.0.0.9:1621", 3};
  auto p = plan(12, {e, h, unconfigured});
  for (const auto& entry : p.entries) {
    EXPECT_FALSE(entry.allowed);
    EXPECT_EQ(entry.record.doors, 0);
    EXPECT_FALSE(entry.record.antipassback);
    EXPECT_EQ(entry.record.zone2, 7);
    EXPECT_TRUE(entry.record.expire_enable);
  }
  EXPECT_EQ(p.entries[0].record.access_mode, 3);
  EXPECT_EQ(p.entries[1].record.access_mode, 0);
  EXPECT_EQ(p.entries[2].record.access_mode, 3);
  // The optional holds 0 here, which differs from an empty one: the device has a car, but no floor
  // is open.
  EXPECT_EQ(*p.entries[1].lift, 0u);  // no doors on the lift controller: no floors
}

TEST_F(DeviceUserRecord, ModeZeroBlocksEverywhereButCopiesTheOtherSettings) {
  // Mode 0 outweighs the group, whose rows still grant doors 5 and 3. Unlike a missing door, it
  // zeroes the mode on the E series too.
  ASSERT_TRUE(db.run("UPDATE user_access SET mode=0 WHERE user_no=12"));
  auto p = plan(12, {e, h});
  for (const auto& entry : p.entries) {
    EXPECT_FALSE(entry.allowed);
    EXPECT_EQ(entry.record.access_mode, 0);
    EXPECT_EQ(entry.record.doors, 0);
    EXPECT_FALSE(entry.record.antipassback);
    EXPECT_EQ(entry.record.zone, 3);
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(entry.record.expire, (std::array<std::uint8_t, 3>{31, 2, 28}));
  }
  EXPECT_EQ(*p.entries[1].lift, 0u);
}

// Where two reasons apply, the earlier check decides: with no access row and an empty device list
// the answer is the access text, not the device text. A second zone of 300 does not fit a byte and
// counts as missing access, while 64 fits but exceeds 63 and gets the range text.
TEST_F(DeviceUserRecord, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* setup;
    std::vector<devices::ActiveDevice> list;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"no card", "UPDATE users SET card_tag=NULL WHERE user_no=12", {e}, people::kRecordNoCardText},
      {"card as text", "UPDATE users SET card_tag='x' WHERE user_no=12", {e}, people::kRecordNoCardText},
      {"no person", "DELETE FROM users WHERE user_no=12", {e}, people::kRecordNoUserText},
      {"no access row, no card machines", "DELETE FROM user_access WHERE user_no=12", {}, people::kRecordNoAccessText},
      {"group gone", "DELETE FROM access_groups WHERE name='前門'", {e}, people::kRecordNoAccessText},
      {"second zone above a byte", "UPDATE user_access SET zone2=300 WHERE user_no=12", {e}, people::kRecordNoAccessText},
      {"pin change", "UPDATE user_access SET pwd_change=1 WHERE user_no=12", {e}, people::kRecordPinChangeText},
      {"second zone 64", "UPDATE user_access SET zone2=64 WHERE user_no=12", {e}, people::kRecordRangeText},
      {"no card machines", "SELECT 1", {}, people::kRecordNoDevicesText},
      {"no live identity", "UPDATE person_identity SET retired_at='2024-01-01 00:00:00'", {e},
       "Query returned no rows"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db.exec("SAVEPOINT c"));
    ASSERT_TRUE(db.exec(c.setup)) << c.name;
    EXPECT_EQ(refusal(12, c.list), c.expected) << c.name;
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what ends it, so
    // the next case can start afresh.
    ASSERT_TRUE(db.exec("ROLLBACK TO c; RELEASE c"));
  }
  // Zero and NULL differ: 0 builds a record with card_tag 0, NULL was refused above.
  ASSERT_TRUE(db.run("UPDATE users SET card_tag=0 WHERE user_no=12"));  // no card is a valid record
  EXPECT_EQ(plan(12, {e}).entries[0].record.card_tag, 0u);
}

TEST_F(DeviceUserRecord, FingerprintFollowsEveryInputIncludingSlotScans) {
  const std::string base = plan(12, {e, h}).fingerprint;
  EXPECT_EQ(plan(12, {e, h}).fingerprint, base);
  // Entries follow the order of the list, and so does the fingerprint; callers must pass devices
  // in a steady order to get comparable values.
  EXPECT_NE(plan(12, {h, e}).fingerprint, base);
  // Each statement alters one input. Moving 3F to relay 2, for example, turns the lift mask from
  // 0b101 into 0b011, while the scan changes leave the records as they were.
  const std::vector<const char*> changes = {
      "UPDATE device_scans SET next_slot=10 WHERE id=1",
      "UPDATE device_scans SET state='dirty' WHERE id=1",
      "INSERT INTO device_scans(device_key,capacity) VALUES('COM3@2',1023)",
      "UPDATE users SET alias='M' WHERE user_no=12",
      "UPDATE access_groups SET name='正門' WHERE name='前門'",
      "UPDATE access_group_devices SET door_bits=7 WHERE device_key='COM3@2'",
      "UPDATE lift_floors SET relay=2 WHERE name='3F'",
      "UPDATE users SET lift_floors='1F' WHERE user_no=12",
  };
  for (const char* sql : changes) {
    ASSERT_TRUE(db.exec("SAVEPOINT c"));
    ASSERT_TRUE(db.exec(sql)) << sql;
    EXPECT_NE(plan(12, {e, h}).fingerprint, base) << sql;
    ASSERT_TRUE(db.exec("ROLLBACK TO c; RELEASE c"));
  }
}

// Everything a build gives, as text, so that two builds compare as a whole.
std::string described(const base::Outcome<people::DeviceUserPlan>& p, bool with_fingerprint = true) {
  // The error kind is written beside the text, so two refusals with equal wording but different
  // kinds do not compare as equal.
  if (!p) return "refused " + std::to_string(static_cast<int>(p.error().kind)) + " " + p.error().text;
  std::string out = p->name + "|" + p->alias + "|" + p->group_name + "|" + std::to_string(p->user_no) + "|" +
                    (with_fingerprint ? p->fingerprint : std::string());
  for (const auto& e : p->entries)
    out += "\n" + e.address + "@" + std::to_string(e.node) + " allowed=" + std::to_string(e.allowed) +
           " lift=" + (e.lift ? std::to_string(*e.lift) : std::string("none")) + " " + people::ctrl_user_text(e.record);
  return out;
}

TEST_F(DeviceUserRecord, EverybodysRowsReadAtOnceBuildWhatEachPersonsOwnReadsBuild) {
  // Beside person 12: one whose group opens every door, one on a group without rows, one without
  // access settings, one without a card and one whose identity is retired.
  const auto plain_h = add_device("10.0.0.5:1621", 4, "H");
  add_person(13, "林", 1313);
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(13,1,0,?1)", all_id()));
  add_person(14, "陳", 1414);
  const auto bare = add_group("空");
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(14,2,5,?1)", bare));
  add_person(15, "黃", 1515);
  add_person(16, "張", 1616);
  ASSERT_TRUE(db.run("UPDATE users SET card_tag=NULL WHERE user_no=16"));
  add_person(17, "李", 1717);
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(17,1,0,?1)", front));
  ASSERT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-01-01 00:00:00' WHERE user_no=17"));
  // Besides ordinary edits, the list stores values a record cannot hold, such as a pin of 70000
  // where the field ends at 65535. Both read paths must treat such rows alike, whether they build
  // or refuse.
  const std::vector<const char*> changes = {
      "SELECT 1",
      "UPDATE users SET card_tag='x' WHERE user_no=12",
      "UPDATE users SET pin=70000 WHERE user_no=12",
      "UPDATE users SET alias=5 WHERE user_no=12",
      "UPDATE users SET name=NULL WHERE user_no=12",
      "DELETE FROM access_groups WHERE name='前門'",
      "UPDATE user_access SET zone2=300 WHERE user_no=12",
      "UPDATE user_access SET pwd_change=1 WHERE user_no=12",
      "UPDATE user_access SET zone2=64 WHERE user_no=12",
      "UPDATE user_access SET mode=0 WHERE user_no=12",
      "UPDATE access_group_devices SET door_bits=0 WHERE device_key='COM3@2'",
      "UPDATE access_group_devices SET door_bits='x' WHERE device_key='COM3@2'",
      "UPDATE user_access SET group_id=(SELECT id FROM access_groups WHERE name='空') WHERE user_no=12",
      "INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT id,'COM3@2',0 FROM access_groups "
      "WHERE builtin='all'",
      "UPDATE users SET lift_floors='' WHERE user_no=12",
      "UPDATE lift_floors SET relay=2 WHERE name='3F'",
      "DELETE FROM device_scans",
  };
  // The empty list brings out the refusals, and h alone checks that rows for devices outside the
  // list do not leak into a plan.
  const std::vector<std::vector<devices::ActiveDevice>> lists = {{e, h, plain_h}, {h}, {}};
  for (const char* sql : changes) {
    ASSERT_TRUE(db.exec("SAVEPOINT c"));
    ASSERT_TRUE(db.exec(sql)) << sql;
    for (const auto& list : lists) {
      // Batch and rows are read after the change and inside its savepoint, so the shared rows and
      // the per-person reads describe the same database state.
      auto batch = people::prepare_record_batch(db, list);
      ASSERT_TRUE(batch);
      auto rows = people::read_record_rows(db, *batch);
      ASSERT_TRUE(rows);
      // One set of rows serves all seven numbers. 99 was never added, so a person absent from the
      // shared rows must be refused just as the direct read refuses.
      for (std::uint32_t u : {12u, 13u, 14u, 15u, 16u, 17u, 99u}) {
        const std::string own = described(people::build_device_user_record(db, *batch, u));
        EXPECT_EQ(described(people::build_device_user_record(**rows, *batch, u)), own) << sql << " person " << u;
        // With left_empty the records and refusals must stay the same; the fingerprint is left out
        // of both texts because only one side computes it.
        EXPECT_EQ(described(people::build_device_user_record(**rows, *batch, u, people::RecordFingerprint::left_empty),
                            false),
                  described(people::build_device_user_record(db, *batch, u), false))
            << sql << " person " << u;
      }
    }
    ASSERT_TRUE(db.exec("ROLLBACK TO c; RELEASE c"));
  }
}

TEST_F(DeviceUserRecord, LoaderReadsInATransactionOfItsOwn) {
  auto loaded = people::load_device_user_record(db, {e, h}, 12);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(loaded->fingerprint, plan(12, {e, h}).fingerprint);
  EXPECT_FALSE(db.in_transaction());
  // The builder works inside the caller's transaction; the loader needs the connection free.
  auto tx = db::Tx::immediate(db);
  ASSERT_TRUE(tx);
  // Not committed yet, but visible on this connection, so the builder must return card 77.
  ASSERT_TRUE(db.run("UPDATE users SET card_tag=77 WHERE user_no=12"));
  auto inside = people::build_device_user_record(db, {e}, 12);
  ASSERT_TRUE(inside) << inside.error().text;
  EXPECT_EQ(inside->entries[0].record.card_tag, 77u);
  // With the transaction still open the loader cannot begin its own and must fail rather than read
  // inside the caller's.
  EXPECT_FALSE(people::load_device_user_record(db, {e}, 12));
}

}  // namespace
