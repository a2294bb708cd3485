/*
 * Saves a person's access settings and reads the row back from user_access with a separate query,
 * so a field written to the wrong column shows. The other tests cover what stops a save, namely a
 * retired zone number or the table's own limits, how a save behaves inside a caller's transaction,
 * and the defaults for a new person.
 */
#include "access/user_access.h"

#include <gtest/gtest.h>

#include "access/access_fixture.h"

namespace {

using access_test::AccessDb;
namespace ar = access_rights;

class UserAccessStore : public AccessDb {
 protected:
  // Works by position: the SELECT lists its columns in the order of UserAccess's fields and the
  // indexes follow it, so a new field has to go into both places. The row for user_no must already
  // exist.
  ar::UserAccess stored(std::int32_t user_no) {
    auto rows = db.query_rows(
        "SELECT mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,"
        "antipassback,expire_y,expire_m,expire_d FROM user_access WHERE user_no=?1",
        user_no);
    EXPECT_EQ(rows->size(), 1u);
    const auto& r = rows->front();
    auto u8 = [&](int i) { return static_cast<std::uint8_t>(r[i].i); };
    auto flag = [&](int i) { return r[i].i != 0; };
    return ar::UserAccess{u8(0),   u8(1),   r[2].i,   u8(3),   flag(4),  flag(5),  flag(6),
                          flag(7), flag(8), flag(9), flag(10), u8(11),  u8(12),  u8(13)};
  }
  void retire(int idx) { ASSERT_TRUE(db.run("INSERT INTO timezone_retired(idx,reusable) VALUES(?1,1)", idx)); }
};

TEST_F(UserAccessStore, SavingTwiceLeavesOneRowWithTheSecondValues) {
  const ar::UserAccess first{2, 5, 9, 6, true, false, true, true, true, false, true, 26, 12, 31};
  ASSERT_TRUE(ar::save_user_access(db, 40, first));
  EXPECT_EQ(stored(40), first);
  // Every flag is the reverse of the one in first and every number differs, so a column the second
  // save left out would keep its old value and fail.
  const ar::UserAccess second{3, 0, 1, 0, false, true, false, false, false, true, false, 0, 0, 0};
  ASSERT_TRUE(ar::save_user_access(db, 40, second));
  EXPECT_EQ(stored(40), second);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_access"), 1);
}

TEST_F(UserAccessStore, RetiredZoneIsRefusedInEitherSlot) {
  retire(5);  // reusable or not, a retired number stays refused
  ar::UserAccess a{1, 0, 1};
  // 5/0 hits the retired number in zone, 3/5 in zone2.
  for (auto [zone, zone2] : {std::pair{5, 0}, std::pair{3, 5}}) {
    a.zone = static_cast<std::uint8_t>(zone);
    a.zone2 = static_cast<std::uint8_t>(zone2);
    auto r = ar::save_user_access(db, 1, a);
    ASSERT_FALSE(r) << zone << "/" << zone2;
    EXPECT_EQ(r.error().kind, base::RefusalKind::conflict);
    EXPECT_EQ(r.error().text, "所選時段已移除，請重新載入人員並改選有效時段");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_access"), 0);
  a.zone = 3;
  a.zone2 = 0;
  EXPECT_TRUE(ar::save_user_access(db, 1, a));  // zone2 0 is never a retired number here
  // With 0 itself in the table the same 3/0 save fails, so a zone2 of 0 is checked like other
  // numbers.
  retire(0);
  EXPECT_FALSE(ar::save_user_access(db, 1, a));
}

TEST_F(UserAccessStore, WithoutTheRetiredTableTheCheckIsSkipped) {
  ASSERT_TRUE(db.exec("DROP TABLE timezone_retired"));
  EXPECT_TRUE(ar::save_user_access(db, 2, ar::UserAccess{1, 5, 1}));
}

TEST_F(UserAccessStore, TheTablesOwnChecksRefuseOutOfRangeValues) {
  EXPECT_FALSE(ar::save_user_access(db, 2, ar::UserAccess{4, 0, 1}));
  EXPECT_FALSE(ar::save_user_access(db, 2, ar::UserAccess{1, 64, 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_access"), 0);
}

TEST_F(UserAccessStore, ASaveInsideTheCallersTransactionRollsBackWithIt) {
  {
    // tx ends at the closing brace without a commit and so rolls back; a save that committed by
    // itself would leave its row.
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(ar::save_user_access(db, 3, ar::UserAccess{1, 0, 1}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_access"), 0);
}

TEST_F(UserAccessStore, NewPersonDefaultsNameTheBuiltInGroup) {
  auto d = ar::default_person_access(db);
  ASSERT_TRUE(d) << d.error().display();
  // The fields not set here must equal those of a default UserAccess.
  ar::UserAccess expected;
  expected.group_id = all_id();
  expected.mode = 1;
  expected.fp_card_omit = true;
  expected.card_fp_omit = true;
  EXPECT_EQ(*d, expected);

  ASSERT_TRUE(db.run("DELETE FROM access_groups WHERE builtin='all'"));
  auto missing = ar::default_person_access(db);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, db::ErrorKind::NoRows);
}

}  // namespace
