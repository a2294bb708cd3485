// The source reader: the records behind other areas' console answers, and those computed here.
#include <algorithm>
#include <array>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/request_lists.h"
#include "attendance/day/team_day.h"
#include "auth/account_texts.h"
#include "backup_restore/scheduled_backup.h"
#include "jobs/devices_overview.h"
#include "people/identity.h"
#include "punch_export/export_settings_save.h"
#include "update/update.h"
#include "db/settings.h"
#include "event/collection_status.h"
#include "fingerprints/fingerprint_console.h"
#include "jobs/item_states.h"
#include "jobs/job_views.h"
#include "jobs/sync_state.h"
#include "legacy_migration/switchover.h"
#include "attendance/day/evaluation_cache.h"
#include "todos/todo_build.h"

namespace todos {

namespace {

constexpr std::int64_t kDeviceWindowHours = 24;

// Ordering by PIN puts the people who share one next to each other, which pin_duplicates needs to
// form its groups. NULL and 0 both mean no PIN here, so people without one are not grouped
// together.
constexpr std::string_view kSharedPinsSql =
    "SELECT pin, user_no, COALESCE(name, '') FROM users WHERE pin IS NOT NULL AND pin != 0 AND pin IN "
    "(SELECT pin FROM users WHERE pin IS NOT NULL AND pin != 0 GROUP BY pin HAVING COUNT(*) >= 2) "
    "ORDER BY pin, user_no";
// The access rows and the card-drop list lead: both are narrower than users and the second is
// short, so neither walks every person's row.
constexpr std::string_view kPinMissingSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM user_access a CROSS JOIN users u ON a.user_no = u.user_no "
    "WHERE a.mode = 3 AND COALESCE(u.pin, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' "
    "ORDER BY u.user_no";
// SQLite keeps the left table of a CROSS JOIN as the outer loop, which is what fixes the reading
// order. A person with a NULL employment status is kept, because COALESCE turns it into an empty
// text that differs from 'inactive'.
constexpr std::string_view kCardDroppedSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM legacy_card_dropped d CROSS JOIN users u ON d.user_no = u.user_no "
    "WHERE COALESCE(u.card_tag, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' ORDER BY u.user_no";
constexpr std::string_view kUnconfirmedRetiredSql =
    "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NOT NULL AND model_confirmed = 0";
constexpr std::string_view kUnboundControllersSql = "SELECT COUNT(*) FROM legacy_unbound_controllers";
// A person with several unverified rows on one card machine counts once: rows for persons 5, 5 and
// 9 give 2.
constexpr std::string_view kPendingClearSql =
    "SELECT device_key, COUNT(DISTINCT user_no) FROM pending_clear WHERE state != 'verified' GROUP BY device_key";
// apply_jobs reads these columns by position: 8 is the offline message test, 9 the never-written
// test and 10 the refused test, so a column added in between shifts them. SQLite's substr counts
// characters rather than bytes, so 4 covers the whole four-character prefix. The states listed are
// the same six that kStateRanks ranks.
const std::string kOpenItemsSql = fmt::format(
    "SELECT id, job_id, device_key, user_no, kind, lift_to, lift_users, state, substr(msg,1,4)='卡機離線', {}, {} "
    "FROM apply_items WHERE state IN ('queued','running','review','failed','skipped','paused')",
    jobs::kNeverWrittenSql, jobs::kRefusedWriteSql);

// The counters the recount replaces; the others stay as the job list counted them.
constexpr std::int64_t jobs::JobTally::*kJobCounters[] = {
    &jobs::JobTally::queued,  &jobs::JobTally::running,      &jobs::JobTally::review,
    &jobs::JobTally::failed,  &jobs::JobTally::skipped,      &jobs::JobTally::paused,
    &jobs::JobTally::offline_wait, &jobs::JobTally::unsent_failed, &jobs::JobTally::unsent_skipped,
    &jobs::JobTally::refused_failed};
// This and the four indexes after it are positions in kJobCounters and must change with its order.
constexpr std::size_t kFailedCounter = 3;
constexpr std::size_t kOfflineWaitCounter = 6;
constexpr std::size_t kUnsentFailedCounter = 7;
constexpr std::size_t kUnsentSkippedCounter = 8;
constexpr std::size_t kRefusedFailedCounter = 9;
// One past the last valid index, so it can never be mistaken for a real counter.
constexpr std::size_t kNoCounter = std::size(kJobCounters);
// Most serious first; the index of each state in kJobCounters.
constexpr std::pair<std::string_view, std::size_t> kStateRanks[] = {
    {"review", 2}, {"failed", 3}, {"paused", 5}, {"running", 1}, {"queued", 0}, {"skipped", 4}};

// One open item read for the recount. Its slot (card machine, person, slot kind, lift floor and
// lift users) is held as numbers standing for the texts, so that the items sort cheaply.
struct OpenItem {
  int device = 0;
  int kind = 0;
  // TextNumbers starts at 0, so -1 cannot collide with a real text.
  int lift_users = -1;  // none
  // Keeps a missing lift floor apart from a stored 0; both leave lift_to at 0, but they are
  // different slots.
  bool has_lift_to = false;
  std::int64_t lift_to = 0;
  std::int64_t user_no = 0;
  // Position in kStateRanks, where a lower number is more serious. It is not the counter index:
  // "review" has rank 0 and counter 2.
  std::size_t rank = 0;
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::size_t counter = 0;
  // The counter of a never-written or refused item besides its state's.
  std::size_t apart = kNoCounter;

  // A tuple of references into this item, good for comparing items in place; it must not outlive
  // the item.
  auto slot() const { return std::tie(device, user_no, kind, has_lift_to, lift_to, lift_users); }
};

// Numbers for texts, in the order first seen.
class TextNumbers {
 public:
  // The size is taken before the insert, so the first text gets 0, the next new one 1, and a
  // repeated text keeps the number it had. The numbers tell texts apart but do not follow
  // alphabetical order.
  int of(std::string text) {
    return numbers_.try_emplace(std::move(text), static_cast<int>(numbers_.size())).first->second;
  }

 private:
  std::unordered_map<std::string, int> numbers_;
};

// Expects the query to return the person's number first and the name second, with the name never
// NULL; both queries that use it wrap the name in COALESCE.
db::Result<std::vector<PersonRef>> person_rows(db::Db& db, std::string_view sql) {
  auto rows = db.query_rows(sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PersonRef> out;
  for (const db::Row& r : *rows) out.push_back(PersonRef{r[0].i, r[1].s});
  return out;
}

// A failed query and a NULL result both count as 0, so these counts cannot make the caller's whole
// read fail.
std::int64_t count_or_zero(db::Db& db, std::string_view sql) {
  auto n = db.query_int(sql);
  return n && *n ? **n : 0;
}

using auth::kNotLinkedText;
constexpr std::string_view kInboxKindAll = "all";
constexpr std::string_view kReviewFilter = "review";

// Every pending request of the present occupants, with the time its current stage began: the
// first-stage approval for a request past stage 1, else its creation.
constexpr auto kPendingRequestSelect = FMT_STRING(
    "SELECT '{0}' AS kind, x.id AS id, x.user_no AS user_no, COALESCE(u.name,'') AS name, x.{1} AS date, "
    "x.reason AS reason, x.created_at AS created_at, x.stage AS stage, CASE WHEN x.stage>1 THEN COALESCE((SELECT MAX(a.at) FROM attendance_request_approvals a "
    "WHERE a.kind='{0}' AND a.request_id=x.id AND a.stage=1 AND a.decision='approved'),x.created_at) "
    "ELSE x.created_at END AS stage_at FROM {2} x LEFT JOIN users u ON u.user_no=x.user_no "
    "WHERE x.status='pending' AND {3}");
// Column 9 is the overdue flag, computed by the database against the local time moved back by the
// modifier in ?1. The comparison is between texts, so it relies on stage times being stored in
// local time in the form datetime() returns, "YYYY-MM-DD HH:MM:SS". The oldest request comes
// first, and kind and id settle ties so the order is stable.
constexpr auto kPendingRequestsSql = FMT_STRING(
    "SELECT kind,id,user_no,name,date,reason,created_at,stage,stage_at,"
    "stage_at<=datetime('now','localtime',?1) FROM ({} UNION ALL {} UNION ALL {}) "
    "ORDER BY created_at,kind,id");
// A limit of 3 gives "-3 days", so a stage that began exactly three days ago already counts as
// overdue.
constexpr auto kOverdueModifier = FMT_STRING("-{} days");

// Built on first use and kept for the life of the process. The predicate is made for the alias x,
// which must stay the request table's alias in kPendingRequestSelect. Leave requests supply their
// start date as the date, the other two kinds their work date.
const std::string& pending_requests_sql() {
  static const std::string sql = [] {
    const std::string who = people::current_identity_predicate("x");
    return fmt::format(kPendingRequestsSql,
                       fmt::format(kPendingRequestSelect, "leave", "start_date", "attendance_leave_requests", who),
                       fmt::format(kPendingRequestSelect, "overtime", "work_date", "attendance_overtime_requests", who),
                       fmt::format(kPendingRequestSelect, "correction", "work_date", "attendance_corrections", who));
  }();
  return sql;
}

// Sorts each pending request into one of three attention values or leaves it out. The values are
// the texts add_overdue chooses its wording by, and the day limit travels along because that
// wording quotes it.
SourceRead<OverdueRequests> overdue_requests(db::Db& db) {
  OverdueRequests out;
  out.overdue_days = attendance::read_approval_overdue_days(db);
  auto rows = db.query_rows(pending_requests_sql(), fmt::format(kOverdueModifier, out.overdue_days));
  if (!rows) return std::unexpected(rows.error().display());
  // Who reviews whom reads everybody's assignments: only worth it with a request to look at.
  db::Result<auth::ApproverMap> approvers = auth::ApproverMap{};
  // With no pending requests the empty map above stays in place, and it holds a value, so the
  // check that follows passes.
  if (!rows->empty()) approvers = attendance::build_approver_map(db);
  if (!approvers) return std::unexpected(approvers.error().display());
  for (const db::Row& r : *rows) {
    const std::int64_t stage = r[7].i;
    const bool overdue = r[9].i != 0;
    const auto found = approvers->find(static_cast<std::uint32_t>(r[2].i));
    // Stands in for a person who has no entry in the map, so that ids can refer to a list in
    // either case. It has to live as long as ids is used.
    const std::vector<std::int64_t> none;
    const auto& ids = found == approvers->end() ? none : found->second;
    std::string attention;
    // A request past stage 1 is listed whatever its age and whoever the approvers are. At stage 1,
    // one with approvers is skipped until it is overdue, and one without approvers is "unassigned"
    // from the start, even when it is also overdue.
    if (stage > 1) {
      attention = "stage2";
    } else if (!ids.empty() && !overdue) {
      continue;
    } else {
      attention = ids.empty() ? "unassigned" : "overdue";
    }
    // Looked up after the skip above, so names are read just for the requests that are listed. A
    // failed lookup fails the whole read.
    auto names = attendance::approver_display_names(db, ids);
    if (!names) return std::unexpected(names.error().display());
    out.rows.push_back(OverdueRequest{.kind = r[0].s,
                                      .id = r[1].i,
                                      .user_no = r[2].i,
                                      .name = r[3].s,
                                      .date = r[4].s,
                                      .reason = r[5].s,
                                      .created_at = r[6].s,
                                      .stage = stage,
                                      .stage_at = r[8].s,
                                      .attention = std::move(attention),
                                      .approvers = {names->begin(), names->end()}});
  }
  return out;
}

// Reads one day's requests of one kind into a common row shape. The same date is given as both
// ends of the range. Status is passed through unfiltered, and the caller picks the pending ones.
SourceRead<std::vector<QueuedRequest>> request_queue(db::Db& db, const std::string& date, std::string_view kind) {
  std::vector<QueuedRequest> out;
  if (kind == "correction") {
    auto rows = attendance::listed_corrections(db, date, date);
    if (!rows) return std::unexpected(std::move(rows.error().text));
    // The day shown is the punch date, or the work date when the punch date is empty.
    for (attendance::ListedCorrection& r : *rows)
      out.push_back(QueuedRequest{.id = r.id, .user_no = r.user_no, .status = std::move(r.status),
                                  .name = std::move(r.name),
                                  .day = r.punch_date.empty() ? std::move(r.work_date) : std::move(r.punch_date),
                                  .time = std::move(r.punch_time), .reason = std::move(r.reason),
                                  .requester = std::move(r.requester)});
  } else if (kind == "overtime") {
    auto rows = attendance::listed_overtime_requests(db, date, date);
    if (!rows) return std::unexpected(std::move(rows.error().text));
    for (attendance::ListedOvertime& r : *rows)
      out.push_back(QueuedRequest{.id = r.id, .user_no = r.user_no, .status = std::move(r.status),
                                  .name = std::move(r.name), .day = std::move(r.work_date),
                                  .time = std::move(r.start_time), .reason = std::move(r.reason),
                                  .requester = std::move(r.requester)});
  } else {
    // Reached for "leave" and for any other kind that is not named above, so a new kind needs its
    // own branch before this one.
    auto rows = attendance::listed_leave_requests(db, date, date);
    if (!rows) return std::unexpected(std::move(rows.error().text));
    for (attendance::ListedLeave& r : *rows)
      out.push_back(QueuedRequest{.id = r.id, .user_no = r.user_no, .status = std::move(r.status),
                                  .name = std::move(r.name), .day = std::move(r.start_date),
                                  .time = std::move(r.start_time), .reason = std::move(r.reason),
                                  .requester = std::move(r.requester)});
  }
  return out;
}

SourceRead<std::vector<PinGroup>> pin_duplicates(db::Db& db) {
  auto rows = db.query_rows(kSharedPinsSql);
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<PinGroup> groups;
  // Empty until the first row, so that row opens a group whatever its PIN is.
  std::optional<std::int64_t> last_pin;
  for (const db::Row& r : *rows) {
    // Opens a new group when the PIN changes, so rows with PINs 11, 11, 22, 22 become two groups
    // of two. This works because the query sorts by PIN. The PIN itself is left out of the result.
    if (!last_pin || *last_pin != r[0].i) groups.emplace_back();
    last_pin = r[0].i;
    groups.back().push_back(PersonRef{r[1].i, r[2].s});
  }
  return groups;
}

// Either list failing to read fails the whole result. The switch-over count is treated more
// lightly: a failed, missing or empty setting leaves it at its default, and its two queries fall
// back to 0.
SourceRead<PeopleCleanup> people_cleanup(db::Db& db) {
  PeopleCleanup out;
  auto pin_missing = person_rows(db, kPinMissingSql);
  if (!pin_missing) return std::unexpected(pin_missing.error().display());
  out.pin_missing = std::move(*pin_missing);
  auto card_dropped = person_rows(db, kCardDroppedSql);
  if (!card_dropped) return std::unexpected(card_dropped.error().display());
  out.card_dropped = std::move(*card_dropped);
  auto done = db::read_app_setting(db, legacy_migration::kSwitchoverDoneAtKey);
  // Counted only once the switch-over has been recorded, as the item reads it.
  if (done && *done && !(*done)->empty())
    out.switch_pending = count_or_zero(db, kUnconfirmedRetiredSql) + count_or_zero(db, kUnboundControllersSql);
  return out;
}

SourceRead<std::vector<PendingClear>> pending_clear(db::Db& db) {
  auto rows = db.query_rows(kPendingClearSql);
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<PendingClear> devices;
  for (const db::Row& r : *rows) devices.push_back(PendingClear{r[0].s, r[1].i});
  return devices;
}

// Recounts the open items so that each slot is counted once, under the job whose item matters
// most, instead of once in every job that touched it. Jobs left with nothing to count are dropped.
SourceRead<std::vector<jobs::ListedJob>> apply_jobs(db::Db& db) {
  // Held until the function returns, so that the job list and the items come from the same state
  // of the database. Without it a write between the two reads could give items whose job is not in
  // the list. A caller's open transaction is used as it is, since SQLite does not nest them.
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error().display());
    snapshot.emplace(std::move(*tx));
  }
  auto list = jobs::listed_apply_jobs(db);
  if (!list) return std::unexpected(list.error().display());
  std::vector<OpenItem> items;
  {
    auto st = db.prepare(kOpenItemsSql);
    if (!st) return std::unexpected(st.error().display());
    // The numbers mean something within this one call alone, which is enough because the items are
    // compared with each other and then discarded.
    TextNumbers device_numbers, kind_numbers, lift_user_numbers;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().display());
      if (!*row) break;
      const std::string state = st->text(7);
      std::size_t rank = 0;
      while (rank < std::size(kStateRanks) && kStateRanks[rank].first != state) ++rank;
      // The query selects just the ranked states, so this matters if the two lists ever differ: an
      // unranked state is ignored rather than used as an index past the end.
      if (rank == std::size(kStateRanks)) continue;
      std::string kind = st->text(4);
      // Writing a person and clearing one concern the same place on the card machine, so both
      // kinds share a slot. A failed "person" item and a queued "clear" for the same person and
      // machine are then counted once, as failed.
      if (kind == "person" || kind == "clear") kind = "person_slot";
      OpenItem item;
      item.id = st->int64(0);
      item.job_id = st->int64(1);
      item.device = device_numbers.of(st->text(2));
      item.user_no = st->int64(3);
      item.kind = kind_numbers.of(std::move(kind));
      item.has_lift_to = !st->is_null(5);
      item.lift_to = item.has_lift_to ? st->int64(5) : 0;
      if (!st->is_null(6)) item.lift_users = lift_user_numbers.of(st->text(6));
      item.rank = rank;
      // A skipped item whose message starts with the offline text counts as waiting for the
      // machine instead of as skipped.
      item.counter = state == "skipped" && st->int64(8) != 0 ? kOfflineWaitCounter : kStateRanks[rank].second;
      // Counted in addition to the state's own counter: a failed item that was never written
      // raises both failed and unsent_failed. Any other never-written item goes to unsent_skipped.
      // The never-written test comes first, so an item matching both tests is not counted as
      // refused.
      if (st->int64(9) != 0) item.apart = item.counter == kFailedCounter ? kUnsentFailedCounter : kUnsentSkippedCounter;
      else if (st->int64(10) != 0) item.apart = kRefusedFailedCounter;
      items.push_back(item);
    }
  }
  // Per slot, the most serious state first and within it the newest row: the first one counts.
  std::ranges::sort(items, [](const OpenItem& a, const OpenItem& b) {
    // Slots are compared first so that all items of one slot end up next to each other, which the
    // counting loop depends on.
    if (a.slot() != b.slot()) return a.slot() < b.slot();
    if (a.rank != b.rank) return a.rank < b.rank;
    // The higher id is taken as the newer row. For one slot with failed item 10 of job 1 and
    // queued item 12 of job 2, rank decides before id: the failed item counts for job 1 and job 2
    // gets nothing from the slot.
    return a.id > b.id;
  });
  std::unordered_map<std::int64_t, std::array<std::int64_t, std::size(kJobCounters)>> counts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Comparing with the item just before is enough, even when that one was itself passed over,
    // because the whole slot is contiguous after the sort.
    if (i != 0 && items[i].slot() == items[i - 1].slot()) continue;
    // A job seen for the first time gets an array of zeros from operator[], so counters that are
    // never raised overwrite the old tally with 0.
    auto& job = counts[items[i].job_id];
    ++job[items[i].counter];
    if (items[i].apart != kNoCounter) ++job[items[i].apart];
  }
  std::vector<jobs::ListedJob> kept;
  for (jobs::ListedJob& job : *list) {
    const auto found = counts.find(job.id);
    // None of this job's items was chosen for its slot, or it has no open items, so there is
    // nothing left to show for it.
    if (found == counts.end()) continue;
    // Replaces the listed counters and leaves the rest of the tally as listed_apply_jobs made it.
    // The jobs keep the order of that list.
    for (std::size_t c = 0; c < std::size(kJobCounters); ++c) job.tally.*kJobCounters[c] = found->second[c];
    kept.push_back(std::move(job));
  }
  return kept;
}

}  // namespace

// The three overloads store a result the caller already has, so the matching read can use it
// instead of querying again. They have to be called before that read to have an effect.
void TodoSourceReader::hand_over(jobs::SyncTally tally) { handed_sync_ = std::move(tally); }
void TodoSourceReader::hand_over(jobs::DevicesOverview overview) { handed_devices_ = std::move(overview); }
void TodoSourceReader::hand_over(event::CollectionStatus status) { handed_collection_ = std::move(status); }

// Tallies on the first call and keeps the result for the life of the reader, a failure included,
// so people_sync and device_status work from the same figures and a failed tally is not retried.
const db::Result<jobs::SyncTally>& TodoSourceReader::sync_tally() {
  if (!tally_) tally_.emplace(jobs::tally_sync_states(db_));
  return *tally_;
}

SourceRead<jobs::SyncTally> TodoSourceReader::people_sync() {
  // The exchange empties the slot, so a handed-over tally serves one call and the next one goes to
  // the database. The tally is not put into the shared cache, so device_status still makes its
  // own.
  if (handed_sync_) return *std::exchange(handed_sync_, std::nullopt);
  const auto& tally = sync_tally();
  if (!tally) return std::unexpected(tally.error().display());
  // Returns a copy, because the cached tally may still be needed by device_status.
  return *tally;
}

// Uses the handed-over overview if there is one, and otherwise builds it on the shared tally;
// without a tally there is no overview.
SourceRead<jobs::DevicesOverview> TodoSourceReader::device_status() {
  if (handed_devices_) return *std::exchange(handed_devices_, std::nullopt);
  const auto& tally = sync_tally();
  if (!tally) return std::unexpected(tally.error().display());
  auto overview = jobs::read_devices_overview(db_, kDeviceWindowHours, *tally);
  if (!overview) return std::unexpected(overview.error().display());
  return std::move(*overview);
}

SourceRead<TeamDayPage> TodoSourceReader::team_day(const SourceRequest& request) {
  // Pages start at 1. Zero and negative numbers become 1 before the conversion to unsigned, which
  // would otherwise turn -1 into a huge page number.
  const std::uint64_t page = request.page > 0 ? static_cast<std::uint64_t>(request.page) : 1;
  // Limited to what this account may see and to the rows matching the review filter, so
  // add_team_reviews can make an item of each row it receives.
  auto board = attendance::scoped_day_board(db_, scope_.account_id, request.date, "", kReviewFilter, page);
  if (!board) return std::unexpected(std::move(board.error().text));
  return team_day_page(*board);
}

// Takes the page number in the same way as team_day, and asks for all kinds of request in one
// queue.
SourceRead<attendance::ReviewQueuePage> TodoSourceReader::team_requests(const SourceRequest& request) {
  const std::uint64_t page = request.page > 0 ? static_cast<std::uint64_t>(request.page) : 1;
  auto queue = attendance::review_queue_page(db_, scope_.account_id, page, kInboxKindAll, "");
  if (!queue) return std::unexpected(queue.error().display());
  return std::move(*queue);
}

SourceRead<std::vector<attendance::PendingOwnRequest>> TodoSourceReader::my_requests() {
  // An account with no linked person gets an error text and not an empty list, so callers that do
  // not want that error line must check the link first.
  if (!scope_.linked_user_no) return std::unexpected(std::string(kNotLinkedText));
  auto pending = attendance::pending_own_requests(db_, *scope_.linked_user_no);
  if (!pending) return std::unexpected(pending.error().display());
  return std::move(*pending);
}

SourceRead<std::vector<QueuedRequest>> TodoSourceReader::request_queue(const SourceRequest& request) {
  // The qualification is needed: inside the class the plain name finds this member function, not
  // the free one above.
  return todos::request_queue(db_, request.date, request.kind);
}

SourceRead<std::vector<PinGroup>> TodoSourceReader::pin_duplicates() { return todos::pin_duplicates(db_); }
SourceRead<PeopleCleanup> TodoSourceReader::people_cleanup() { return todos::people_cleanup(db_); }
SourceRead<std::vector<PendingClear>> TodoSourceReader::pending_clear() { return todos::pending_clear(db_); }
SourceRead<event::CollectionStatus> TodoSourceReader::event_collection() {
  // A handed-over status is used up by the first call, as in people_sync.
  if (handed_collection_) return *std::exchange(handed_collection_, std::nullopt);
  auto status = event::read_collection_status(db_);
  if (!status) return std::unexpected(status.error().display());
  return std::move(*status);
}

SourceRead<OverdueRequests> TodoSourceReader::overdue_requests() { return todos::overdue_requests(db_); }

SourceRead<std::vector<jobs::ListedJob>> TodoSourceReader::apply_jobs() { return todos::apply_jobs(db_); }

SourceRead<std::vector<fingerprints::FingerprintJob>> TodoSourceReader::fingerprint_jobs() {
  auto listed = fingerprints::fingerprint_jobs(db_);
  if (!listed) return std::unexpected(listed.error().display());
  return std::move(*listed);
}

SourceRead<update::UpdateOffer> TodoSourceReader::update_status() {
  auto offer = update::update_offer(db_);
  if (!offer) return std::unexpected(offer.error().text);
  return std::move(*offer);
}

SourceRead<backup_restore::BackupStatus> TodoSourceReader::backup_status() {
  auto status = backup_restore::read_backup_status(db_);
  if (!status) return std::unexpected(status.error().text);
  return std::move(*status);
}

SourceRead<punch_export::PunchExportState> TodoSourceReader::punch_export_status() {
  auto state = punch_export::read_punch_export_state(db_);
  if (!state) return std::unexpected(state.error().text);
  return std::move(*state);
}

// Each entry captures this, so the reader must outlive the returned object and stay at the same
// address. The reads happen when an entry is called, not here, so results may still be handed over
// after this call. Designated initialisers must follow the order in which SourceReader declares
// its members.
SourceReader TodoSourceReader::readers() {
  return SourceReader{.people_sync = [this] { return people_sync(); },
                      .device_status = [this] { return device_status(); },
                      .team_day = [this](const SourceRequest& r) { return team_day(r); },
                      .team_requests = [this](const SourceRequest& r) { return team_requests(r); },
                      .my_requests = [this] { return my_requests(); },
                      .request_queue = [this](const SourceRequest& r) { return request_queue(r); },
                      .pin_duplicates = [this] { return pin_duplicates(); },
                      .people_cleanup = [this] { return people_cleanup(); },
                      .pending_clear = [this] { return pending_clear(); },
                      .event_collection = [this] { return event_collection(); },
                      .apply_jobs = [this] { return apply_jobs(); },
                      .fingerprint_jobs = [this] { return fingerprint_jobs(); },
                      .overdue_requests = [this] { return overdue_requests(); },
                      .update_status = [this] { return update_status(); },
                      .backup_status = [this] { return backup_status(); },
                      .punch_export_status = [this] { return punch_export_status(); }};
}

// Reduces the day board to what the to-dos need. The total and the page size are carried along
// because read_pages uses them to decide when to stop.
TeamDayPage team_day_page(const attendance::DayBoard& board) {
  TeamDayPage page;
  page.total = static_cast<std::int64_t>(board.total);
  page.page_size = static_cast<std::int64_t>(board.page_size);
  for (const attendance::DayBoardRow& row : board.rows) {
    const attendance::DayRowFigures figures = attendance::day_board_row_figures(row);
    // Filled by position, so the values must stay in the order of TeamDayRow's fields. A row
    // without a person number gets 0.
    page.rows.push_back(TeamDayRow{figures.user_no.value_or(0), figures.name, figures.status, figures.late_minutes,
                                   figures.early_minutes, attendance::day_board_row_shift_name(row), figures.day_type,
                                   figures.first});
  }
  return page;
}

}  // namespace todos
