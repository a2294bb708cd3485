// GET /api/payroll/runs: the review page of one payroll month. Every stored version with its
// whole snapshot, what blocks the newest preview, publication and payslip reads, the sign-off,
// who can review, and the previous month's approved figures for comparison. Only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "zip/deflate_pieces.h"

namespace payroll_runs {

// The answer's JSON text, or the first failure (a version whose text no longer matches its
// digest stops the whole view).
// The newest preview's staleness is worked out again only when the payroll change stamp moved
// since the last answer for that version of this database file; approval always works it out.
base::Outcome<base::Document> payroll_runs_view(db::Db& db, std::string_view month);

// One version's snapshot as the whole view writes it, checked against its digest. The view keeps
// a month's snapshots per database file while the runs' change stamp (moved by a trigger on every
// write of payroll_runs) stays where they were read, so that the next answer neither reads nor
// checks them again; the parts below hand them out.
class SnapshotText {
 public:
  explicit SnapshotText(std::string text) : text_(std::move(text)) {}
  std::string_view text() const { return text_; }
  // Its deflated piece at `level`, made on the first call and kept with it; none when zlib fails
  // or when it was made at another level.
  const zip::DeflatedPiece* deflated(int level) const;

 private:
  std::string text_;
  mutable std::mutex mutex_;
  mutable std::optional<zip::DeflatedPiece> deflated_;
  mutable int level_ = 0;
};

// The same answer as payroll_runs_view, with its snapshots apart: `head` is the answer with every
// version's snapshot text left out (its "snapshot": with nothing after it), and each snapshot goes
// back at `at` (bytes of the versions' text, head's "runs", in ascending order). The edge sends
// them without joining the megabytes again, or as a gzip member of pieces each deflated once.
struct RunsViewParts {
  struct Placed {
    std::size_t at = 0;
    std::shared_ptr<const SnapshotText> snapshot;
  };
  base::Document head;
  std::vector<Placed> snapshots;
};
base::Outcome<RunsViewParts> payroll_runs_view_parts(db::Db& db, std::string_view month);

// Deflates, side by side, the snapshots of `parts` not deflated at `level` yet.
void deflate_snapshots(const RunsViewParts& parts, int level);

// Test seams: how many version texts the whole view has read and checked in this process, and
// dropping every month it keeps, so that the next answer is read from scratch.
std::int64_t payroll_runs_view_snapshot_reads();
void forget_kept_runs_views_for_tests();

// The review page's own form of the same view: every version as above but, instead of its whole
// snapshot, only the snapshot's `totals`; the page reads the people of the version it shows with
// payroll_run_people and one person's whole entry with payroll_run_person.
base::Outcome<base::Document> payroll_runs_review(db::Db& db, std::string_view month);

// The people table of one version: {"attendance_rules","id","ok","people","version","warnings"},
// each person with only the members the table shows, in the snapshot's order. A version whose
// text no longer matches its digest is refused as the runs view refuses it.
base::Outcome<base::Document> payroll_run_people(db::Db& db, std::int64_t run_id);

// One person's whole entry of a version, by its place in the snapshot's people (from 0):
// {"ok","person"}.
base::Outcome<base::Document> payroll_run_person(db::Db& db, std::int64_t run_id, std::int64_t index);

// Test seam: how many times the view has worked out a staleness in this process.
std::int64_t payroll_runs_view_staleness_computations();

}  // namespace payroll_runs
