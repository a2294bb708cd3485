#include "auth/audit.h"

#include "fixture.h"

namespace {

class Audit : public auth_test::AuthDb {};

TEST_F(Audit, ActorsAreStoredAsGivenAndTextsUnchanged) {
  ASSERT_TRUE(auth::write_audit(db_, std::nullopt, "login", "clerk", "denied"));
  ASSERT_TRUE(auth::write_audit(db_, -4, "support_request", "/api/x", "started"));
  ASSERT_TRUE(auth::write_audit(db_, 4, "account_save", "名稱;person=none;groups=a,b", "已完成 ok"));
  auto rows = db_.query_rows("SELECT actor_id,action,target,outcome,created_at FROM auth_audit ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE((*rows)[0][0].is_null()) << "no actor is NULL, not 0";
  EXPECT_EQ((*rows)[1][0].i, -4) << "support sessions keep their negative number";
  EXPECT_EQ((*rows)[2][0].i, 4);
  EXPECT_EQ((*rows)[2][2].s, "名稱;person=none;groups=a,b");
  EXPECT_EQ((*rows)[2][3].s, "已完成 ok");
  EXPECT_EQ((*rows)[0][4].s.size(), 19u) << "stamped by the database: " << (*rows)[0][4].s;
}

TEST_F(Audit, RowsOfARolledBackTransactionDoNotRemain) {
  {
    auto tx = db::Tx::immediate(db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(auth::write_audit(db_, 1, "group_save", "g", "ok"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 0);
}

}  // namespace
