// The console's two decisions on daily exceptions: acknowledging one exception ("確認免處理",
// bound to the fingerprint the server computes now), and closing a month behind the gate that
// refuses waiting requests and, without "我已知悉", open exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/large_commit.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kAckSavedText = "已確認免處理；之後這天打卡或申請有變動，會重新列為待處理。";
inline constexpr std::string_view kCloseDoneFormat = "{} 月結完成；快照已鎖定並保存規則與出勤明細。";
inline constexpr std::string_view kAcknowledgedValue = "1";

// {"ok":true,"id":…,"msg":…}, the message kCloseDoneFormat with the month.
base::Document close_done_answer(std::int64_t close_id, std::string_view month);

// Runs on the caller's write transaction.
base::Outcome<void> ack_exception(db::Db& db, std::uint32_t user_no, std::string_view date,
                                  std::string_view kind, std::string_view fingerprint,
                                  std::string_view reason, std::int64_t actor);

// A stored close whose transaction is still open: the caller adds its audit row and commits
// with `commit_close`. The close commits as a large commit, which is declared first, so that the
// connection's settings are put back after the transaction is rolled back when the close is
// dropped uncommitted.
struct ClosedMonth {
  db::LargeCommit commit;
  db::Tx tx;
  std::int64_t id = 0;
  // The stored text, let go once the close is on disk: giving back tens of megabytes takes time.
  std::string stored_text;
};

// Commits the close and returns once it is on disk, or the failure to get it there; right after
// the write lock is let go this connection copies the journal into the database file, so that
// no punch writer pays for copying the snapshot in its own commit.
base::Outcome<void> commit_close(ClosedMonth& closed);

// Evaluates in a read transaction, so writers wait only for the short write transaction that
// repeats the cheap checks and stores; a change committed in between (counted by the triggers
// on everything the close reads) makes it evaluate again, the third time inside the write lock.
// Punches stored in between become change records of the month, as if they came after it.
base::Outcome<ClosedMonth> close_month_with_checks(db::Db& db, std::string_view month, std::int64_t actor,
                                                   bool acknowledged);

// Test seam: called between the read and the write transaction of each round.
void set_close_round_hook_for_tests(std::function<void(int round)> hook);
// Test seam: called by `commit_close` as soon as the commit has let go of the write lock.
void set_close_committed_hook_for_tests(std::function<void()> hook);

}  // namespace attendance
