// Holds: one per card machine, the latest reason wins; a person's resolution abandons what was
// unresolved without sending anything and lets collection start over.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/holds.h"

namespace {

using namespace collection_test;

// Runs the hold functions on a database alone, with journal rows written by hand and no simulated
// machine. journal() lays down a session and perhaps an advance, hold_queue adds the hold, and
// resolve_queue_hold must then settle all of them together or, when it refuses, leave them as they
// were.
constexpr const char* kKey = "10.1.1.1:1621@2";

// A null advance_state writes the session alone. The session's id is fixed at 1, so this can run
// once per Site. The advance is marked as sent, so the tests cover one whose outcome at the
// machine may be unknown.
void journal(Site& site, const char* session_state, const char* advance_state, const char* reason) {
  ASSERT_TRUE(site.db.run("INSERT INTO queue_sessions(id,device,epoch,state) VALUES(1,?1,'E-1',?2)", kKey, session_state));
  if (advance_state) {
    ASSERT_TRUE(site.db.run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,"
                            "reason,send_started) VALUES(1,1,?1,'E-1',5,x'7e',?2,?3,1)",
                            kKey, advance_state, reason));
  }
}

TEST(QueueHolds, SettingAHoldTwiceKeepsOneRowWithTheSecondReason) {
  Site site;
  ASSERT_EQ(*event::hold_queue(site.db, kKey, "head_changed"), 1);
  ASSERT_TRUE(event::hold_queue(site.db, kKey, "session_blocked"));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 1);
  // The first dereference takes the result of the query, the second the reason, which may be
  // absent.
  EXPECT_EQ(**event::hold_reason(site.db, kKey), "session_blocked");
}

TEST(QueueHolds, ResolutionAbandonsTheUnresolvedAdvanceAndClosesTheSession) {
  Site site;
  journal(site, "blocked", "uncertain", "advance_not_proven");
  ASSERT_TRUE(event::hold_queue(site.db, kKey, "advance_not_proven"));
  ASSERT_TRUE(event::resolve_queue_hold(site.db, kKey));
  // The old reason is kept behind the new word, so the row still tells what the doubt was.
  EXPECT_EQ(site.text("SELECT state||' '||reason FROM queue_advances"), "abandoned manual_resolved:advance_not_proven");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE finished_at IS NOT NULL"), 1);
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "closed");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
}

TEST(QueueHolds, ResolutionWithoutAdvanceStillClosesAndLifts) {
  Site site;
  journal(site, "active", nullptr, nullptr);
  ASSERT_TRUE(event::hold_queue(site.db, kKey, "model_mismatch_e"));
  ASSERT_TRUE(event::resolve_queue_hold(site.db, kKey));
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "closed");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
}

TEST(QueueHolds, ResolvingAMachineThatIsNotHeldChangesNothing) {
  Site site;
  journal(site, "blocked", "uncertain", "advance_not_proven");
  // The last key has a blocked session and an uncertain advance but no hold row. The missing hold
  // alone must make the resolution refuse, before it touches the journal.
  for (const char* key : {"", "nobody@1", kKey}) {
    auto r = event::resolve_queue_hold(site.db, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "此設備目前沒有暫停");
    EXPECT_EQ(r.error().kind, base::RefusalKind::not_found);
  }
  EXPECT_EQ(site.text("SELECT state FROM queue_advances"), "uncertain");
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "blocked");
}

TEST(QueueHolds, AMachineWaitingBehindAKeptRecordIsNotResumedByAResolution) {
  Site site;
  journal(site, "active", "prepared", "");
  ASSERT_TRUE(event::hold_queue(site.db, kKey, "receipt_kept_for_person"));
  auto r = event::resolve_queue_hold(site.db, kKey);
  ASSERT_FALSE(r);
  // A conflict, not not_found: the hold exists, but lifting it would only bring collection back to
  // the same record.
  EXPECT_EQ(r.error().kind, base::RefusalKind::conflict);
  EXPECT_EQ(r.error().text, "這台卡機最舊的一筆事件須先在卡機頁面查看並擱置，才能繼續收取；恢復收取不會略過這筆事件");
  EXPECT_EQ(site.text("SELECT reason FROM queue_holds"), "receipt_kept_for_person");
  EXPECT_EQ(site.text("SELECT state FROM queue_advances"), "prepared");
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "active");
}

TEST(QueueHolds, ResolvingWhileAnotherWriterHoldsTheLockChangesNothing) {
  Site site;
  journal(site, "blocked", "uncertain", "advance_not_proven");
  ASSERT_TRUE(event::hold_queue(site.db, kKey, "advance_not_proven"));
  auto other = must_open(site.path);
  // BEGIN IMMEDIATE takes the write lock at once, without having to write anything.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  // Shortens the wait for the lock to 20 milliseconds on the connection that will be refused.
  ASSERT_TRUE(site.db.exec("PRAGMA busy_timeout=20"));
  auto r = event::resolve_queue_hold(site.db, kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "database is locked");
  EXPECT_EQ(r.error().kind, base::RefusalKind::storage);
  // The other connection changed nothing, so the rows read below show what the refused resolution
  // left behind.
  ASSERT_TRUE(other.exec("ROLLBACK"));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 1);
  EXPECT_EQ(site.text("SELECT state FROM queue_advances"), "uncertain");
}

TEST(QueueHolds, ReasonWordsAreExplainedAndOthersShownAsTheyAre) {
  EXPECT_EQ(event::hold_reason_text("advance_not_proven"), "送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）");
  EXPECT_EQ(event::hold_reason_text("model_mismatch_e"),
            "設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（AR-721H／727H 請選 H 系列）");
  // A word without an explanation, such as the database's own error text, comes back unchanged and
  // not as an empty string.
  EXPECT_EQ(event::hold_reason_text("database is locked"), "database is locked");
}

}  // namespace
