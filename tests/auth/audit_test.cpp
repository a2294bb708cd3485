/*
 * Writes audit rows through auth::write_audit into a real database and reads auth_audit back, to
 * pin how actor, target and outcome are stored. Reads are ordered by id, so row i of a result
 * belongs to the i-th write of the test. One test checks that an audit row belongs to the
 * transaction open on the same connection and goes away with it.
 */
#include "auth/audit.h"

#include "fixture.h"

namespace {

class Audit : public auth_test::AuthDb {};

TEST_F(Audit, ActorsAreStoredAsGivenAndTextsUnchanged) {
  // The three writes cover the kinds of actor: none, a negative support number and a positive
  // account number.
  ASSERT_TRUE(auth::write_audit(db_, std::nullopt, "login", "clerk", auth::AuditWord::denied));
  ASSERT_TRUE(auth::write_audit(db_, -4, "support_request", "/api/x", auth::AuditWord::started));
  // The target mixes multi-byte text with the separators ; = and , which must come back unescaped;
  // detail() carries free text instead of a fixed word.
  ASSERT_TRUE(auth::write_audit(db_, 4, "account_save", "名稱;person=none;groups=a,b",
                                auth::AuditOutcome::detail("已完成 ok")));
  auto rows = db_.query_rows("SELECT actor_id,action,target,outcome,created_at FROM auth_audit ORDER BY id");
  ASSERT_TRUE(rows);
  // Fatal on a mismatch, because the lines below index three rows directly.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE((*rows)[0][0].is_null()) << "no actor is NULL, not 0";
  EXPECT_EQ((*rows)[1][0].i, -4) << "support sessions keep their negative number";
  EXPECT_EQ((*rows)[2][0].i, 4);
  EXPECT_EQ((*rows)[2][2].s, "名稱;person=none;groups=a,b");
  EXPECT_EQ((*rows)[2][3].s, "已完成 ok");
  // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS". The test passes no time, so only
  // the shape is checked, not the value.
  EXPECT_EQ((*rows)[0][4].s.size(), 19u) << "stamped by the database: " << (*rows)[0][4].s;
}

TEST_F(Audit, RowsOfARolledBackTransactionDoNotRemain) {
  {
    // The block is the point of the test: tx is never committed, so its destructor rolls back at
    // the closing brace, before the count is taken.
    auto tx = db::Tx::immediate(db_);
    ASSERT_TRUE(tx);
    // write_audit gets db_, not tx. It joins the transaction because both use the same connection.
    ASSERT_TRUE(auth::write_audit(db_, 1, "group_save", "g", auth::AuditWord::ok));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 0);
}

// The words are read back by people and by the log's filters: each is stored as it always was.
TEST_F(Audit, EveryOutcomeIsStoredInItsOwnWord) {
  // The outcome is built from an AuditWord, a base::AuditOutcome or detail(), so the table covers
  // all three sources through one field.
  struct Case {
    auth::AuditOutcome outcome;
    std::string_view stored;
  };
  const Case cases[] = {
      {auth::AuditWord::ok, "ok"},
      {auth::AuditWord::failed, "failed"},
      {auth::AuditWord::denied, "denied"},
      {auth::AuditWord::started, "started"},
      {auth::AuditWord::saved, "saved"},
      {auth::AuditWord::deleted, "deleted"},
      {auth::AuditWord::pending, "pending"},
      {auth::AuditWord::pending_review, "pending_review"},
      {auth::AuditWord::approved, "approved"},
      {auth::AuditWord::self_approved, "self_approved"},
      {auth::AuditWord::confirmed, "confirmed"},
      {auth::AuditWord::confirmed_and_kept, "confirmed_and_kept"},
      {auth::AuditWord::restored, "restored"},
      {auth::AuditWord::reopened, "reopened"},
      {auth::AuditWord::revoked, "revoked"},
      {auth::AuditWord::closed, "closed"},
      {auth::AuditWord::published, "published"},
      {auth::AuditWord::preview, "preview"},
      {auth::AuditWord::recalculated, "recalculated"},
      {auth::AuditWord::unchanged, "unchanged"},
      {auth::AuditWord::paused_before_import, "paused_before_import"},
      {auth::AuditWord::backup_ok, "backup_ok"},
      {auth::AuditWord::backup_failed, "backup_failed"},
      {auth::AuditWord::code_sent, "code_sent"},
      {auth::AuditWord::code_denied, "code_denied"},
      {auth::AuditWord::mail_failed, "mail_failed"},
      {auth::AuditWord::email_missing, "email_missing"},
      {auth::AuditWord::no_email, "no_email"},
      {auth::AuditWord::acked, "acked"},
      {auth::AuditWord::warning_only, "warning_only"},
      {auth::AuditWord::confirmed_701server_stopped, "confirmed_701server_stopped"},
      {base::AuditOutcome::ok, "ok"},
      {base::AuditOutcome::not_completed, "not_completed"},
      {base::AuditOutcome::sent_unconfirmed, "sent_unconfirmed"},
      {auth::AuditOutcome::detail("job=3;people=2"), "job=3;people=2"},
  };
  // Written in table order, which lets the loop below pair rows[i] with cases[i].
  for (const Case& c : cases) ASSERT_TRUE(auth::write_audit(db_, 1, "result", "/api/x", c.outcome));
  auto rows = db_.query_rows("SELECT outcome FROM auth_audit ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ((*rows)[i][0].s, cases[i].stored);
}

}  // namespace
