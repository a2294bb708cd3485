/*
 * Closes an attendance month behind a gate and records acknowledgements of single exceptions. A
 * close is drafted from one consistent read, then stored under the write lock if the change
 * counter still has the value that read saw; otherwise it is drafted again. The result carries its
 * transaction still open, and the month is closed only once `commit_close` has committed it. An
 * acknowledgement is checked against freshly classified exceptions and then written on the
 * caller's connection. The only state shared between calls is the pair of hooks behind
 * `g_hook_mutex`.
 */
#include "attendance/close/month_close_gate.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "attendance/close/day_exceptions.h"
#include "attendance/close/exception_views.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/close/month_close.h"
#include "punches/punch_writer.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace attendance {
namespace {

using base::json::Value;

constexpr std::string_view kAckReasonText = "確認免處理的原因要填 2 至 300 個字";
constexpr std::string_view kBadKindText = "異常種類無效";
constexpr std::string_view kPendingNotAckableText = "待覆核的申請要先核准或退回，不能確認免處理";
constexpr std::string_view kLatePunchNotAckableText = "月結後新打卡會在重新月結時併入，不需要確認";
constexpr std::string_view kExceptionGoneText = "這筆異常已經不存在，請重新整理";
constexpr std::string_view kExceptionChangedText = "這天的打卡或申請已有變動，請重新整理後再確認";
constexpr std::string_view kNoIdentityText = "找不到這位人員的身分紀錄，無法確認";
constexpr std::string_view kGatePendingFormat = "本月還有 {} 筆待覆核申請或待確認班別；請先處理再月結";
constexpr std::string_view kGateOpenFormat =
    "本月還有 {} 筆未處理異常（{}）；請處理、確認免處理，或勾選「我已知悉」後再月結";
constexpr std::string_view kCountPieceFormat = "{} {}";

// One row per person, day and kind. Acknowledging the same exception again replaces the
// fingerprint, reason, actor and time, so the earlier values do not stay in this table.
constexpr std::string_view kAckSql =
    "INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
    "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(person_id,work_date,kind) DO UPDATE SET "
    "fingerprint=excluded.fingerprint,reason=excluded.reason,acked_by=excluded.acked_by,"
    "acked_at=datetime('now','localtime')";
constexpr std::string_view kCloseExceptionSql =
    "INSERT INTO attendance_close_exceptions(close_id,open_count,counts_json,acknowledged_by) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kWatchSql = "SELECT changes FROM attendance_close_watch WHERE id=1";
constexpr std::string_view kLastPunchSql = "SELECT COALESCE(MAX(rowid),0) FROM punches";
constexpr std::string_view kLastChangeSql = "SELECT COALESCE(MAX(id),0) FROM attendance_period_changes";
// The columns are read by position: 1 and 2 decide the month, 0 to 3 go into the change record,
// and 4 is the row number that moves `top`. A change of their order must be carried into
// `read_unseen_punches` and `store_checked`.
constexpr std::string_view kNewPunchesSql =
    "SELECT user_no,date,time,COALESCE(source,''),rowid FROM punches WHERE rowid>?1 ORDER BY rowid";

constexpr std::string_view kLogChangeSql =
    "INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,source) VALUES(?1,?2,?3,?4,?5)";

// With 2, a close is evaluated at most three times: twice while others may write, then once under
// the lock, where nothing can overtake it.
constexpr int kRoundsOutsideLock = 2;
constexpr std::string_view kJournalSyncFailedText = "月結已寫入，但無法確認已存到磁碟";

// The kinds that add up to the open count, in the order the refusal names them. Pending requests
// are left out because they refuse the close by themselves, and late punches because they do not
// hold it up.
constexpr std::array<std::string_view, 4> kAckableKinds{kKindMissing, kKindAbsent, kKindLateEarly, kKindUnscheduled};

std::mutex g_hook_mutex;
std::function<void(int)> g_round_hook;
std::function<void()> g_committed_hook;

// The hook is copied under the mutex and called after the mutex is released. A hook that sets a
// hook itself would otherwise lock the same non-recursive mutex twice.
void run_round_hook(int round) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_round_hook;
  }
  if (hook) hook(round);
}

void run_committed_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_committed_hook;
  }
  if (hook) hook();
}

// A kind that is absent from the counts, or whose value is not an integer, counts as 0 and so does
// not block the close.
std::int64_t count_of(const Value& counts, std::string_view kind) {
  const Value* n = counts.find(kind);
  return n ? n->as_int64().value_or(0) : 0;
}

// Where the database stood when a round read it.
struct ReadMark {
  // `watch` is only compared for equality, `last_punch` is the exclusive lower bound for punches
  // the draft did not see, and `last_change` is handed to `store_close_version`.
  std::int64_t watch = 0;
  std::int64_t last_punch = 0;
  std::int64_t last_change = 0;
};

// Call it inside the transaction that also drafts the close. Marks taken from another state of the
// database would let a change slip between the marks and the rows evaluated.
base::Outcome<ReadMark> read_mark(db::Db& db) {
  ReadMark mark;
  for (auto [sql, out] : {std::pair{kWatchSql, &mark.watch}, std::pair{kLastPunchSql, &mark.last_punch},
                          std::pair{kLastChangeSql, &mark.last_change}}) {
    auto v = db.query_int(sql);
    if (!v) return db::refused(v.error());
    *out = v->value_or(0);
  }
  return mark;
}

// What a round worked out: the gate's counts, the snapshot to store, or the refusal.
struct Draft {
  std::int64_t open = 0;
  std::string counts_json;
  std::string snapshot;
  std::string sha256;  // worked out before the write lock: the text is tens of megabytes
};

// The refusals have an order: pending requests first, then open exceptions without
// acknowledgement, then the preconditions, then the row check. A failed precondition is therefore
// held in `checked` while the counts are made, and the caller hears first about the work still to
// be done.
base::Outcome<Draft> draft_close(db::Db& db, std::string_view month, bool acknowledged) {
  auto checked = close_preconditions(db, month);
  MonthDayRows days;
  // The reason is recognised by its text, so `close_preconditions` has to refuse an unfinished
  // month with exactly this constant. Such a month is not evaluated and its counts are made
  // without day rows; a month refused for another reason is still evaluated.
  const bool finished = checked || checked.error().text != kNotFinishedMonthText;
  if (finished) {
    auto evaluated = evaluate_month_days(db, month);
    if (!evaluated) return std::unexpected(evaluated.error());
    days = std::move(*evaluated);
  }
  auto counts = month_exception_counts(db, month, finished ? &days : nullptr);
  if (!counts) return std::unexpected(counts.error());
  // `acknowledged` is not consulted here: a single pending item refuses the close even when the
  // caller has accepted the open exceptions.
  if (const std::int64_t pending = count_of(*counts, kKindPending); pending > 0)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kGatePendingFormat, pending));
  Draft draft;
  std::string pieces;
  // With 2 of the first kind, 0 of the second and 1 of the third, `open` becomes 3 and `pieces`
  // holds two entries joined by "、"; the zero is not listed.
  for (std::string_view kind : kAckableKinds)
    if (const std::int64_t n = count_of(*counts, kind); n != 0) {
      draft.open += n;
      if (!pieces.empty()) pieces += "、";
      pieces += fmt::format(kCountPieceFormat, exception_kind_label(kind), n);
    }
  if (draft.open > 0 && !acknowledged)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kGateOpenFormat, draft.open, pieces));
  // Past this line the month is known to be finished, so `days` was filled above. The row check
  // must come before the snapshot, which takes the rows over by move.
  if (!checked) return std::unexpected(checked.error());
  if (auto refusal = close_row_refusal(days)) return base::refuse(base::RefusalKind::conflict, *refusal);
  auto snapshot = build_close_snapshot(db, month, std::move(days));
  if (!snapshot) return std::unexpected(snapshot.error());
  draft.snapshot = std::move(*snapshot);
  // The digest has to cover exactly the text that is stored, since `verify_close_snapshot` hashes
  // that text again and compares.
  draft.sha256 = crypto::sha256_hex(draft.snapshot);
  draft.counts_json = base::json::dump(*counts);
  return draft;
}

// Punches committed after a read of the database, the month's own to be logged for its next
// close: the snapshot does not hold them. Read before the write lock is taken, so that under it
// only those committed meanwhile (after `top`) are read.
struct UnseenPunches {
  std::string cutoff;
  std::int64_t top = 0;  // the highest row number read
  std::vector<db::Row> rows;
};

// Runs twice on the same `unseen`, each time from where it stopped. `top` also moves past punches
// of other months: from 100, with rows 101 to 103 of which 102 belongs elsewhere, it keeps 101 and
// 103, and the next call starts after 103.
base::Outcome<void> read_unseen_punches(db::Db& db, std::string_view month, UnseenPunches& unseen) {
  auto rows = db.query_rows(kNewPunchesSql, unseen.top);
  if (!rows) return db::refused(rows.error());
  for (db::Row& r : *rows) {
    unseen.top = std::max(unseen.top, r.at(4).i);
    const auto of = punches::attendance_month_of(r.at(1).s, r.at(2).s, unseen.cutoff);
    if (of && *of == month) unseen.rows.push_back(std::move(r));
  }
  return {};
}

// Starts at the draft's own last punch rather than at the newest one, so punches committed while
// the draft was being worked out are picked up too.
base::Outcome<UnseenPunches> unseen_punches(db::Db& db, std::string_view month, std::int64_t last_punch) {
  auto cutoff = db::read_app_setting(db, punches::kDayCutoffKey);
  if (!cutoff) return db::refused(cutoff.error());
  UnseenPunches unseen{cutoff->value_or(std::string(punches::kDefaultDayCutoff)), last_punch, {}};
  if (auto r = read_unseen_punches(db, month, unseen); !r) return std::unexpected(r.error());
  return unseen;
}

// Under the write lock after a round whose reads still hold (the watch counts every change of
// what the close reads but the closes themselves): a close committed meanwhile is the one check
// left, then the store, the change records of the punches not seen and the acknowledged counts.
base::Outcome<std::int64_t> store_checked(db::Db& db, std::string_view month, std::int64_t actor, const Draft& draft,
                                          const ReadMark& mark, UnseenPunches& unseen) {
  if (auto open = refuse_closed_month(db, month); !open) return std::unexpected(open.error());
  // The cutoff cannot have changed: a change of it would have moved the watch.
  if (auto r = read_unseen_punches(db, month, unseen); !r) return std::unexpected(r.error());
  auto id = store_close_version(db, month, draft.snapshot, draft.sha256, actor, mark.last_change);
  if (!id) return std::unexpected(id.error());
  // Written after the store, so these records do not exist yet while `store_close_version` runs.
  // The insert leaves out `incorporated_close_id`, the column `period_close_status` tests when it
  // counts late punches.
  for (const db::Row& r : unseen.rows)
    if (auto w = db.run_cached(kLogChangeSql, month, r.at(0), r.at(1).s, r.at(2).s, r.at(3).s); !w)
      return db::refused(w.error());
  // A close without open exceptions gets no row here; the history query turns the missing row into
  // a count of 0.
  if (draft.open > 0)
    if (auto r = db.run(kCloseExceptionSql, *id, draft.open, draft.counts_json, actor); !r) return db::refused(r.error());
  return *id;
}

// The close whose round ran under the write lock: nothing was committed since it read.
base::Outcome<std::int64_t> store_in_lock(db::Db& db, std::string_view month, std::int64_t actor, const Draft& draft,
                                          const ReadMark& mark) {
  // No new check for a closed month and no unseen punches: the preconditions and the marks were
  // read in this same write transaction.
  auto id = store_close_version(db, month, draft.snapshot, draft.sha256, actor, mark.last_change);
  if (!id) return std::unexpected(id.error());
  if (draft.open > 0)
    if (auto r = db.run(kCloseExceptionSql, *id, draft.open, draft.counts_json, actor); !r) return db::refused(r.error());
  return *id;
}

}  // namespace

void set_close_round_hook_for_tests(std::function<void(int)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_round_hook = std::move(hook);
}

void set_close_committed_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_committed_hook = std::move(hook);
}

base::Document close_done_answer(std::int64_t close_id, std::string_view month) {
  return base::answer_with_ok(true, base::json::ordered({{"id", close_id}, {"msg", fmt::format(kCloseDoneFormat, month)}}));
}

// The two failures mean different things. If the commit is refused, the hook does not run and the
// journal is not settled; if settling fails, the month is already committed and only its arrival
// on disk is unconfirmed, so a caller must not take that refusal for a close that did not happen.
base::Outcome<void> commit_close(ClosedMonth& closed) {
  if (auto c = closed.tx.commit(); !c) return db::refused(c.error());
  run_committed_hook();
  if (!closed.commit.settle()) return base::refuse(base::RefusalKind::storage, kJournalSyncFailedText);
  // Swapping with an empty temporary gives the buffer back at once, whereas `clear` may keep the
  // capacity.
  std::string().swap(closed.stored_text);
  return {};
}

// The input checks come first because they need no database; then the month must be open, and only
// then are the day's exceptions worked out again. The client's fingerprint is compared with the
// fresh one, so a page loaded before a change cannot acknowledge what its user has not seen.
base::Outcome<void> ack_exception(db::Db& db, std::uint32_t user_no, std::string_view date,
                                  std::string_view kind, std::string_view fingerprint,
                                  std::string_view reason, std::int64_t actor) {
  const std::string_view trimmed = base::trim_space(reason);
  const std::size_t chars = base::char_count(trimmed);
  // Counted after trimming, so spaces around the text do not help to reach 2; both 2 and 300 are
  // accepted.
  if (chars < 2 || chars > 300) return base::refuse(base::RefusalKind::invalid_input, kAckReasonText);
  if (!is_exception_kind(kind)) return base::refuse(base::RefusalKind::invalid_input, kBadKindText);
  if (kind == kKindPending) return base::refuse(base::RefusalKind::invalid_input, kPendingNotAckableText);
  if (kind == kKindLatePunch) return base::refuse(base::RefusalKind::invalid_input, kLatePunchNotAckableText);
  if (auto open = ensure_month_not_closed(db, date); !open) return std::unexpected(open.error());
  auto days = load_exception_days(db, date, fmt::format("#{}", user_no));
  if (!days) return std::unexpected(days.error());
  std::vector<ExceptionDay> own;
  // The day is loaded through a text filter, so the rows are narrowed to the exact number before
  // they are classified.
  for (ExceptionDay& d : *days)
    if (d.user_no == user_no) own.push_back(std::move(d));
  auto records = classify_month_exceptions(db, own);
  if (!records) return std::unexpected(records.error());
  // Points into `records`, which must stay alive and unchanged until the last use of `found`.
  const DayException* found = nullptr;
  for (const DayException& r : *records)
    if (r.kind == kind) {
      found = &r;
      break;
    }
  if (!found) return base::refuse(base::RefusalKind::not_found, kExceptionGoneText);
  if (found->fingerprint != fingerprint) return base::refuse(base::RefusalKind::conflict, kExceptionChangedText);
  const std::optional<std::int64_t> person_id = found->person_id;
  if (!person_id) return base::refuse(base::RefusalKind::not_found, kNoIdentityText);
  if (auto r = db.run(kAckSql, *person_id, date, kind, fingerprint, trimmed, actor); !r) return db::refused(r.error());
  return {};
}

// A refusal from the draft ends the call at once; only a moved watch leads to another round. Each
// early return drops the open transaction, so nothing of the close is kept.
base::Outcome<ClosedMonth> close_month_with_checks(db::Db& db, std::string_view month, std::int64_t actor,
                                                   bool acknowledged) {
  // Declared before the transactions, so on an early return it is destroyed after them.
  auto commit = db::LargeCommit::relax(db);
  if (!commit) return db::refused(commit.error());
  for (int round = 1; round <= kRoundsOutsideLock; ++round) {
    ReadMark mark;
    Draft draft;
    {
      auto read = db::Tx::deferred(db);
      if (!read) return db::refused(read.error());
      // The first read of a deferred transaction fixes what it sees, so the marks and the
      // evaluation that follows describe the same state.
      auto m = read_mark(db);
      if (!m) return std::unexpected(m.error());
      mark = *m;
      auto d = draft_close(db, month, acknowledged);
      if (!d) return std::unexpected(d.error());
      draft = std::move(*d);
    }
    auto unseen = unseen_punches(db, month, mark.last_punch);
    if (!unseen) return std::unexpected(unseen.error());
    run_round_hook(round);
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto watch = db.query_int(kWatchSql);
    if (!watch) return db::refused(watch.error());
    // Compared only once the write lock is held, so the counter cannot move between this test and
    // the store. If the read saw 41 and this sees 42, the draft is dropped, `tx` rolls back at the
    // end of the iteration and the next round reads anew.
    if (watch->value_or(0) == mark.watch) {
      commit->gather_journal();
      auto id = store_checked(db, month, actor, draft, mark, *unseen);
      if (!id) return std::unexpected(id.error());
      return ClosedMonth{std::move(*commit), std::move(*tx), *id, std::move(draft.snapshot)};
    }
  }
  // Reached when both rounds were overtaken. The lock is now taken before reading, so writers wait
  // for the whole evaluation, but the result needs no further comparison.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto mark = read_mark(db);
  if (!mark) return std::unexpected(mark.error());
  auto draft = draft_close(db, month, acknowledged);
  if (!draft) return std::unexpected(draft.error());
  commit->gather_journal();
  auto id = store_in_lock(db, month, actor, *draft, *mark);
  if (!id) return std::unexpected(id.error());
  return ClosedMonth{std::move(*commit), std::move(*tx), *id, std::move(draft->snapshot)};
}

}  // namespace attendance
