/*
 * Compares what the running program keeps with what the file holds, and puts each difference into
 * words. The three database comparisons follow one pattern: open a read-only connection, get the
 * answer once from the kept state and once by fresh calculation, and compare the two. The
 * collection hold is different, as its kept side is an in-memory flag and its other side is the
 * stored value. Failures to open or read come back as text too, so a caller that expects an empty
 * string also notices a file it could not check.
 */
#include "support/kept_state.h"

#include <functional>
#include <optional>

#include "attendance/day/day_board.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/evaluation_cache.h"
#include "db/sqlite.h"
#include "event/work_gate.h"
#include "jobs/sync_state.h"
#include "payroll_runs/run_staleness.h"
#include "support/answer_text.h"
#include "support/faulting_files.h"

namespace testing_support {

namespace {

// Opened raw and read-only, so that a comparison cannot alter the file it is judging.
db::Result<db::Db> look_at(const std::string& path) {
  return db::Db::open_raw(path, db::open_flags_read_only(), 1000);
}

// Flattens an outcome to one string so that two outcomes compare with a plain !=. Reasons "a" and
// "b" give "a; b; ", no reasons give "", and a refusal gives its text after "refused: ", so two
// refusals with the same text count as agreement.
std::string joined(const base::Outcome<std::vector<std::string>>& reasons) {
  if (!reasons) return "refused: " + reasons.error().text;
  std::string out;
  for (const auto& r : *reasons) out += r + "; ";
  return out;
}

}  // namespace

std::string kept_day_rows_disagree(const std::string& path, const std::vector<std::string>& dates,
                                   const std::vector<std::string>& months) {
  // Declared before the connection, so it is still in place when the connection is closed at the
  // end of the function.
  Observing look;
  auto d = look_at(path);
  if (!d) return "the file cannot be read: " + d.error().display();
  // Each page as served with what is kept, then afresh: without the kept rows nothing of the
  // months' kept totals is used either.
  using Page = std::function<base::Outcome<std::string>()>;
  // Pairs a description with a callable, because each page has to be evaluated twice under
  // different settings.
  std::vector<std::pair<std::string, Page>> pages;
  for (const std::string& date : dates)
    pages.emplace_back("the day board of " + date,
                       [&, date] { return answer_text(attendance::evaluate_attendance_whole_day(*d, date, "")); });
  for (const std::string& month : months) {
    pages.emplace_back("the month grid of " + month,
                       [&, month] { return answer_text(attendance::attendance_month_grid(*d, month, "", 1)); });
  }
  std::string out;
  for (const auto& [what, page] : pages) {
    auto kept = page();
    // The switch takes no connection, so it is not limited to this one. It has to be on again
    // before the next page, or that page's kept side would also be evaluated afresh and the
    // comparison would prove nothing.
    attendance::set_kept_days_enabled_for_tests(false);
    auto fresh = page();
    attendance::set_kept_days_enabled_for_tests(true);
    if (!kept || !fresh) {
      // An unreadable page is reported and the remaining pages are still compared.
      out += what + " cannot be read; ";
      continue;
    }
    if (*kept != *fresh) out += what + " shows " + *kept + " from what is kept where the file holds " + *fresh + "; ";
  }
  return out;
}

std::string kept_staleness_disagrees(const std::string& path) {
  Observing look;
  auto d = look_at(path);
  if (!d) return "the file cannot be read: " + d.error().display();
  auto ids = d->query_rows("SELECT id FROM payroll_runs ORDER BY id");
  if (!ids) return "the versions cannot be read: " + ids.error().display();
  std::string out;
  for (const auto& row : *ids) {
    // One snapshot for the stamp and what the staleness reads.
    auto tx = db::Tx::deferred(*d);
    if (!tx) return "no read transaction: " + tx.error().display();
    // Both sides go through joined, so a different order of the same reasons also counts as a
    // disagreement.
    const std::string kept = joined(payroll_runs::kept_payroll_run_staleness(*d, row[0].i));
    const std::string fresh = joined(payroll_runs::payroll_run_staleness(*d, row[0].i));
    if (kept != fresh)
      out += "version " + std::to_string(row[0].i) + " is kept as [" + kept + "] but is [" + fresh + "]; ";
  }
  return out;
}

std::string kept_sync_tally_disagrees(const std::string& path) {
  Observing look;
  auto d = look_at(path);
  if (!d) return "the file cannot be read: " + d.error().display();
  // One snapshot for both.
  auto tx = db::Tx::deferred(*d);
  if (!tx) return "no read transaction: " + tx.error().display();
  auto kept = jobs::tally_sync_states(*d);
  auto fresh = jobs::count_sync_states(*d);
  if (!kept || !fresh) return "the sync tally cannot be read";
  // Equality is decided on the tallies themselves; the text below is built only to describe a
  // difference.
  if (*kept == *fresh) return "";
  const auto text = [](const jobs::SyncTally& t) {
    std::string out = "open " + std::to_string(t.open_people) + ":";
    for (const auto& d : t.devices) out += " " + d.device_key + " pending " + std::to_string(d.pending) + " failed " + std::to_string(d.failed);
    return out;
  };
  return "the sync tally is kept as [" + text(*kept) + "] but is [" + text(*fresh) + "]";
}

std::string collection_hold_disagrees(const std::string& path) {
  Observing look;
  auto d = look_at(path);
  if (!d) return "the file cannot be read: " + d.error().display();
  auto stored = event::collection_hold_active(*d);
  if (!stored) return "the stored hold cannot be read: " + stored.error().display();
  const bool kept = event::collection_hold_flag().load();
  // With the hold stored but the flag false, the answer reads "the collection hold is stored but
  // not kept by the running program".
  if (*stored == kept) return "";
  return std::string("the collection hold is ") + (*stored ? "stored" : "not stored") + " but " +
         (kept ? "kept" : "not kept") + " by the running program";
}

}  // namespace testing_support
