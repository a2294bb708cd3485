// The day board's rows kept between evaluations: one person's row of one date as it was last
// evaluated, with what the board counts beside it. Triggers count every change that can alter a
// row (attendance_eval_watch) except a new punch, which is found by its row number so that the
// event store pays no extra write for it: a board drops what changed since the rows were kept, and a row
// that depended on the time of day is served only until the first minute at which any of its
// comparisons with the clock turns. Shared by every connection to the same database file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/day/day_record.h"
#include "attendance/day/day_summary.h"
#include "attendance/evaluation_depth.h"
#include "attendance/roster/roster_day.h"
#include "attendance/workbench/workbench_compliance.h"
#include "base/refusal.h"
#include "punches/punch_writer.h"
#include "base/json.h"
#include "db/sqlite.h"

namespace attendance {

// The settings the kept rows, and what is kept by their watch, read: a change of one of them
// alters everybody's rows and moves the watch; no other setting does. A test records every key
// the evaluation reads and fails when one is missing here.
inline constexpr std::array<std::string_view, 3> kKeptRowSettingKeys{punches::kDayCutoffKey, kMinRestKey, kMaxConsecutiveKey};

enum class DayRowKind { workbench, roster, unassigned };

// What the day's counts and the month grid read of a roster model's row: a row read for them
// alone is kept as this, a fraction of its whole record's size. The counted members carry the
// record's own names; the texts are one string (most of them are short), read by `text`.
struct RosterRowFigures {
  enum Text { name, day_type, leave_label, first, last };
  std::string texts;                    // the texts one after another, in the order of Text
  std::array<std::uint32_t, 4> ends{};  // where each but the last ends in `texts`
  std::uint32_t user_no = 0;
  std::string_view status;  // one of the status words
  std::optional<std::int64_t> late_minutes, early_minutes;
  std::int64_t observed_minutes = 0, overtime_approved_minutes = 0, overtime_approved_observed_overlap_minutes = 0;
  std::int64_t pending_corrections = 0, overtime_pending = 0, overtime_approved = 0;
  std::uint64_t leave_pending = 0;
  double leave_approved_units = 0;
  std::string_view text(Text which) const;
};
RosterRowFigures roster_row_figures(const RosterDayRecord& record);
// The same as roster_day_figures of the record they were taken from.
DayRowFigures roster_day_figures(const RosterRowFigures& figures);

// Deletes a row's figures unless they live in the same block as their outcome (figures_outcome).
struct FiguresRelease {
  bool owned = true;
  FiguresRelease() = default;
  explicit FiguresRelease(bool owns) : owned(owns) {}
  FiguresRelease(std::default_delete<const RosterRowFigures>) {}  // NOLINT: taken from make_unique
  void operator()(const RosterRowFigures* figures) const {
    if (owned) delete figures;
  }
};

// A workbench row is kept as its record only, its text written when a page serves it: the text
// of a whole month's rows would double what is kept, and a page writes at most a page of them.
// Each kind's record is held apart, so that an outcome costs only the one it holds.
struct DayOutcome {
  DayRowKind kind = DayRowKind::unassigned;
  std::unique_ptr<const DayRecord> workbench;       // the workbench row, with the board's leave figures
  std::unique_ptr<const RosterDayResult> roster;    // the roster kinds' result, text and record
  std::unique_ptr<const RosterRowFigures, FiguresRelease> figures;  // or, for a row read for its figures, only those
  // False for a roster row read for its record alone (the exceptions and the close judge records):
  // its result holds no text, which is most of a whole row's cost.
  bool roster_text = true;
};

// A row read for its figures, outcome and figures in one block: a whole staff's rows are made at
// once, and a block for each of the two would cost about as much again in the allocator.
std::shared_ptr<const DayOutcome> figures_outcome(DayRowKind kind, RosterRowFigures figures);

// Whether the outcome holds its row's text (or, for a workbench row, the record it is written
// from): a row kept for its figures alone does not.
inline bool has_row_text(const DayOutcome& outcome) {
  return outcome.kind == DayRowKind::workbench || (outcome.roster != nullptr && outcome.roster_text);
}
// Whether the outcome holds its row's whole record (with or without its text).
inline bool has_row_record(const DayOutcome& outcome) {
  return outcome.kind == DayRowKind::workbench || outcome.roster != nullptr;
}

struct KeptDaysFile;

// The minutes of the clock through which rows hold: from `since` up to, not including, `until`.
struct KeptWindow {
  std::int64_t since = 0;
  std::optional<std::int64_t> until;
  bool keepable = true;  // false when some row could not be kept
  // Narrowed to the part that `other` shares.
  void narrow(const KeptWindow& other);
};

// A whole day's counts as a board of counts only serves them (the summary and how many rows
// were evaluated), kept while every row they count holds.
struct KeptDayCounts {
  DaySummary summary;
  std::uint64_t evaluated = 0;
};

// One board's use of the kept rows, opened inside the board's read snapshot. It serves and keeps
// nothing when the connection holds uncommitted writes, when the database is not a file, or
// when what is kept is newer than the snapshot.
class KeptDays {
 public:
  KeptDays() = default;
  // The row with, in `window` when given, the minutes through which it holds.
  std::shared_ptr<const DayOutcome> find(std::uint32_t user_no, base::Date date, std::int64_t now,
                                         KeptWindow* window = nullptr) const;
  void keep(std::uint32_t user_no, base::Date date, std::shared_ptr<const DayOutcome> outcome,
            const ClockWatch& watch) const;
  // The counts of a date's whole staff (`listing` tells which people a board lists: former
  // employees too or not), kept until any row changes or the clock leaves their window.
  std::shared_ptr<const KeptDayCounts> find_counts(base::Date date, bool listing, std::int64_t now) const;
  void keep_counts(base::Date date, bool listing, std::shared_ptr<const KeptDayCounts> counts,
                   const KeptWindow& window) const;
  // Whether nothing was kept when the board opened them (a change for everybody lets go of every
  // row): finding a row is then of no use, though another board may keep some meanwhile.
  bool opened_empty() const { return opened_empty_; }

 private:
  friend base::Outcome<KeptDays> open_kept_days(db::Db& db);
  std::shared_ptr<KeptDaysFile> file_;
  std::int64_t seq_ = 0;
  std::int64_t punch_top_ = 0;
  bool opened_empty_ = false;
};

base::Outcome<KeptDays> open_kept_days(db::Db& db);

// Where the kept rows' watch stands in a snapshot: what else is kept with it (a month's punch
// counts) holds while a later snapshot stands at the same place. `file` tells the database file,
// `seq` and `punch_top` every change the watch counts and the new punches, `all_seq` the last
// change for everybody (settings, shifts, calendars, closes, card machines), by which what
// belongs to no one person (a closed month's snapshot) is kept.
struct EvaluationWatch {
  std::string file;
  std::int64_t seq = 0;
  std::int64_t punch_top = 0;
  std::int64_t all_seq = 0;
  bool operator==(const EvaluationWatch&) const = default;
};
// None when nothing may be kept: as open_kept_days serves nothing.
base::Outcome<std::optional<EvaluationWatch>> read_evaluation_watch(db::Db& db);

// About what a kept row holds in memory, by which the kept rows are bounded.
std::size_t kept_bytes(const DayOutcome& outcome);

// The minutes through which a row evaluated under `watch` holds.
KeptWindow window_of(const ClockWatch& watch);

// What is kept for the database's file: the rows and about the bytes they hold (kept_bytes).
struct KeptDaysSize {
  std::size_t rows = 0, bytes = 0;
  bool operator==(const KeptDaysSize&) const = default;
};
base::Outcome<KeptDaysSize> kept_days_size(db::Db& db);

// Test seam: with false, boards evaluate every row afresh and keep nothing.
void set_kept_days_enabled_for_tests(bool enabled);
// Test seam: the bytes past which the kept rows are let go; none for the built-in bound.
void set_kept_days_byte_bound_for_tests(std::optional<std::size_t> bytes);

}  // namespace attendance
