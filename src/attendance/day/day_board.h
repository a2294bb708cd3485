// The day board: how every selected staff member stands on one attendance date. One row per
// person (the workbench's evaluation where it arranges the day, else the roster model's), the
// people counted per status word, filtered by a status filter and served in pages of 100. The
// day view, the employee's own day, the month grid and the month close all read it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/day/day_record.h"
#include "attendance/day/day_summary.h"
#include "attendance/roster/day_row_figures.h"
#include "attendance/list_order.h"
#include "attendance/roster/roster_day.h"
#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kDayBoardPageSize = 100;

// The sort words of the board's rows; any other word keeps the order by name and position.
inline constexpr std::string_view kDayBoardSortKeys[] = {
    "name", "day_type", "shift", "first", "last", "status", "late_minutes", "early_minutes"};

struct DayOutcome;
struct DayReads;

// One served row of a board: the evaluation it comes from and, for a roster model's row, its text
// as served (none for a workbench row, whose text is written from its record: day_board_row_text).
struct DayBoardRow {
  const std::string* text = nullptr;
  const DayOutcome* outcome = nullptr;
};

// A board as records: what its JSON text says, with the served rows pointing into `held`, which
// keeps them for the board's life.
struct DayBoard {
  std::string date;
  bool period_closed = false;
  std::uint64_t total = 0, matched_total = 0, page = 1, page_size = 0;
  DaySummary summary;
  std::vector<DayBoardRow> rows;
  std::vector<std::shared_ptr<const DayOutcome>> held;
  std::string cutoff_note;  // only the staff's day view tells of night shifts cut short
  // The served rows' people whose shift is under way without their in-punch, though its start
  // and late grace have passed.
  std::vector<std::uint32_t> not_arrived;
};

// The board's JSON text: {"ok","date","period_closed","total","matched_total","page",
// "page_size","summary","rows"}, each row as served, then "cutoff_note" when set and
// "not_arrived" (the user positions) when any.
base::Document day_board_text(const DayBoard& board);
// The same members with every object's members in name order, "ok" among them, each row written
// from its record: as the workbench's day view reads the board.
base::Document day_board_in_name_order(const DayBoard& board);

// The user position a search names as "#<number>" (an optional "+", then up to 4294967295);
// none for any other text, which is searched in "<position> <name>".
std::optional<std::uint32_t> searched_position(std::string_view search);

// A served row's figures, the same as read from its text.
DayRowFigures day_board_row_figures(const DayBoardRow& row);
// The name of a served row's shift, empty without one.
std::string day_board_row_shift_name(const DayBoardRow& row);
// A served row's text.
std::string day_board_row_text(const DayBoardRow& row);

// The full entry; answers the board's JSON text or one message. `scope` keeps the people the
// account approves; former employees are included for past dates and when `include_inactive`.
// The rows are put in `order` before the page is cut from them.
base::Outcome<base::Document> evaluate_attendance_range_filtered(db::Db& db, std::string_view date,
                                                                 std::string_view search, std::string_view filter,
                                                                 std::uint64_t page, std::optional<std::int64_t> scope,
                                                                 bool include_inactive, std::string_view department,
                                                                 const ListOrder& order = {});

base::Outcome<base::Document> evaluate_attendance_range(db::Db& db, std::string_view date, std::string_view search,
                                                        std::string_view filter, std::uint64_t page,
                                                        std::optional<std::int64_t> scope, bool include_inactive,
                                                        const ListOrder& order = {});
// The same board as records.
base::Outcome<DayBoard> attendance_range_board(db::Db& db, std::string_view date, std::string_view search,
                                               std::string_view filter, std::uint64_t page,
                                               std::optional<std::int64_t> scope, bool include_inactive,
                                               const ListOrder& order = {}, std::string_view department = {});

// Every row of the date on one page (filter "all", no scope, former employees included): the
// same rows as the pages of evaluate_attendance_range one after the other, evaluated once.
base::Outcome<base::Document> evaluate_attendance_whole_day(db::Db& db, std::string_view date, std::string_view search);
base::Outcome<DayBoard> whole_day_board(db::Db& db, std::string_view date, std::string_view search);
// The same rows for their records alone: a roster model's row comes without its text (its text
// is empty; day_board_row_text is not for them). The workbench's evaluations take what `reads`
// hold (day_evaluation.h).
base::Outcome<DayBoard> whole_day_records(db::Db& db, std::string_view date, std::string_view search,
                                          DayReads* reads = nullptr);
// The people of whole_day_board(date, search) for each of `dates`, with their names, none of
// them evaluated, read once for all the dates: the employed, whom every date lists, and for each
// date the former employees it lists (for what they have on it), each list in the board's order
// (name, then position). What the month grid puts in order before it evaluates only the page it
// serves.
struct DatesPeople {
  std::vector<PersonOfDay> employed;
  std::vector<std::vector<PersonOfDay>> former_on;  // one list per date
};
base::Outcome<DatesPeople> dates_people(db::Db& db, const std::vector<std::string>& dates,
                                        std::string_view search);
// The same board with the rows of only some of those people, as dates_people listed them; the
// others are neither evaluated nor counted. Its rows are for their figures
// (day_board_row_figures): a roster model's row may come without its text, and `not_arrived` is
// named only with `whole_rows`, which evaluates the rows whole.
base::Outcome<DayBoard> whole_day_board(db::Db& db, std::string_view date,
                                        std::vector<PersonOfDay> people, bool whole_rows = false);

// The board of evaluate_attendance_days(date, "", "all", 1) with the same summary and no rows
// (`total` 0): for pages that show only the counts.
base::Outcome<base::Document> attendance_day_counts(db::Db& db, std::string_view date);
// The same counts as records.
base::Outcome<DayBoard> attendance_day_counts_board(db::Db& db, std::string_view date);

base::Outcome<base::Document> evaluate_attendance_days(db::Db& db, std::string_view date, std::string_view search,
                                                       std::string_view filter, std::uint64_t page);
// The same board as records.
base::Outcome<DayBoard> attendance_days_board(db::Db& db, std::string_view date, std::string_view search,
                                              std::string_view filter, std::uint64_t page);

// A workbench evaluation's row under a status filter, and the word it is counted under.
bool workbench_row_kept(const DayRecord& row, std::string_view filter);
std::string_view workbench_word(const DayRecord& row);

// A workbench record's figures, the same as its text names them.
DayRowFigures day_record_figures(const DayRecord& row);

// The board of the whole staff, or why it cannot be read. When a shift that someone works on the
// date ends after the day cutoff, "cutoff_note" says so.
base::Outcome<base::Document> attendance_day_view(db::Db& db, std::string_view date, std::string_view search,
                                                  std::string_view filter, std::uint64_t page,
                                                  const ListOrder& order = {});

inline constexpr std::string_view kEmployeeUnavailableText = "此員工帳號目前無法使用";

// The board of one employed person (the linked account's), or the refusal.
base::Outcome<base::Document> employee_day_view(db::Db& db, std::uint32_t user_no, std::string_view date);

}  // namespace attendance
