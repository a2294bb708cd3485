/*
 * Saves a batch of day edits either as drafts or as published corrections, and reports compliance
 * warnings for the published ones. save_workbench_batch first checks every edit without writing,
 * then writes all rows, and only then tests the resulting schedule for month closing and overlap
 * between neighbouring days. Those tests read days through workbench_day_of_person on the same
 * database handle, which is why they follow the writes. The revision is checked at the start and
 * bumped at the end, so each saved batch moves it on.
 */
#include "attendance/workbench/workbench_publish.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_compliance.h"
#include "attendance/workbench/workbench_day.h"

namespace attendance {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A plain insert, whereas the draft statement below overwrites the row for the same person and
// date, leaving one draft per person-day.
constexpr std::string_view kPublishSql =
    "INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kDropDraftSql = "DELETE FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2";
constexpr std::string_view kDraftSql =
    "INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(?1,?2,?3,?4) "
    "ON CONFLICT(person_id,work_date) DO UPDATE SET payload=excluded.payload,created_by=excluded.created_by";
// The join and the retired_at test mean a person without a user row, or a retired one, gives no
// row at all.
constexpr std::string_view kPersonNameSql =
    "SELECT p.id,COALESCE(u.name,'') FROM person_identity p JOIN users u ON u.user_no=p.user_no WHERE "
    "p.user_no=?1 AND p.retired_at IS NULL";
constexpr std::string_view kAuditTarget = "dates={};reason={}";
// The first minute past midnight on a day's axis. A shift ending exactly at 1440 does not reach
// into the next date.
constexpr std::int64_t kMidnight = 1441;

// Goes through sys_days so that month and year ends carry: January 31 plus 1 is February 1.
base::Date shifted(base::Date d, int n) { return base::Date{sys_days{d} + days{n}}; }

// An edit without an arrangement is stored as the inherit marker instead of a day of its own.
std::string payload_of(const DayEdit& e) {
  return e.arrangement ? write_arrangement_payload(*e.arrangement) : std::string(kInheritPayload);
}

// Flex counts towards the end: a last segment ending at 1430 with 15 minutes of flex reaches 1445
// and is past midnight. Shifts without segments are skipped, since back() on an empty list is
// undefined.
bool ends_after_midnight(const Arrangement& a) {
  return std::ranges::any_of(a.shifts, [](const Shift& s) {
    return !s.segments.empty() && s.segments.back().end + s.flex >= kMidnight;
  });
}

// Reduces the resolved day to its arrangement; none means that no day was found for the person on
// that date.
base::Outcome<std::optional<Arrangement>> effective(db::Db& db, std::int64_t person, base::Date d) {
  auto day = workbench_day_of_person(db, person, d);
  if (!day) return std::unexpected(std::move(day.error()));
  if (!*day) return std::optional<Arrangement>{};
  return std::optional<Arrangement>(std::move((*day)->arrangement));
}

// The later day's first start (moved onto the earlier day's axis) may meet the earlier end but not
// come before it; only two "work" days are compared.
base::Outcome<bool> neighbours_overlap(db::Db& db, std::int64_t person, base::Date earlier) {
  auto a = effective(db, person, earlier);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = effective(db, person, shifted(earlier, 1));
  if (!b) return std::unexpected(std::move(b.error()));
  if (!*a || !*b || (*a)->day_type != kDayWork || (*b)->day_type != kDayWork) return false;
  if ((*a)->shifts.empty() || (*b)->shifts.empty()) return false;
  // Compares only the last segment of the last shift with the first segment of the first one, so
  // it relies on shifts and segments being stored in time order.
  const Shift& last = (*a)->shifts.back();
  const Shift& first = (*b)->shifts.front();
  if (last.segments.empty() || first.segments.empty()) return false;
  // With an end at 1560 (02:00) and 30 minutes of flex the earlier day reaches 1590. A start at
  // 120 becomes 1560 and overlaps; a start at 150 becomes 1590 and only touches.
  return first.segments.front().start + 1440 < last.segments.back().end + last.flex;
}

struct EditedSpan {
  base::Date first;
  base::Date last;
};

// Folds the edits into one date span per person, from the earliest to the latest edited date, and
// checks each span once. Unedited dates in between are covered too: edits on the 3rd and the 20th
// check everything from the 3rd on.
base::Outcome<std::vector<ComplianceIssue>> batch_warnings(db::Db& db, const Batch& batch) {
  std::map<std::uint32_t, EditedSpan> people;
  for (const auto& e : batch.edits) {
    auto d = parse_ymd(e.date);
    if (!d) return std::unexpected(std::move(d.error()));
    auto [it, fresh] = people.try_emplace(e.user_no, EditedSpan{*d, *d});
    if (!fresh) {
      it->second.first = std::min(sys_days{it->second.first}, sys_days{*d});
      it->second.last = std::max(sys_days{it->second.last}, sys_days{*d});
    }
  }
  auto settings = compliance_settings(db);
  if (!settings) return db::refused(settings.error());
  // The check runs past the last edit because an edit can lengthen a run of work days that ends
  // later. A limit of 6 consecutive days still gives 7 days ahead, a limit of 12 gives 12.
  const int ahead = static_cast<int>(std::max<std::int64_t>(7, settings->max_consecutive_days));

  std::vector<ComplianceIssue> out;
  // The map is ordered by user number, so the warnings come out grouped by person in ascending
  // order, whatever the order of the edits.
  for (const auto& [user_no, span] : people) {
    auto rows = db.query_rows(kPersonNameSql, user_no);
    if (!rows) return db::refused(rows.error());
    // Someone without a current identity row contributes no warnings and does not fail the batch.
    if (rows->empty()) continue;
    const auto person = (*rows)[0][0].i;
    const std::string name = (*rows)[0][1].s;
    auto warnings =
        check_schedule_compliance(db, *settings, person, user_no, span.first, shifted(span.last, ahead), false);
    if (!warnings) return std::unexpected(std::move(warnings.error()));
    for (auto& w : *warnings)
      out.push_back({user_no, name, base::format_date(w.date), std::move(w.kind), std::move(w.message)});
  }
  return out;
}

// The standard library has no hash for pairs. Collisions cost only time, as the set still compares
// both members for equality.
struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::string>& p) const {
    return std::hash<std::string>{}(p.second) ^ (std::hash<std::uint32_t>{}(p.first) * 0x9E3779B97F4A7C15ULL);
  }
};

}  // namespace

// A shift past midnight ties two dates together, so an edit at a month's edge can touch the
// neighbouring month. For January 31 with an overnight shift, February must be open; for February
// 1 after such a shift, January must be. The month of `date` itself is not tested here.
base::Outcome<void> guard_overnight_months(db::Db& db, std::int64_t person_id, base::Date date) {
  auto today = effective(db, person_id, date);
  if (!today) return std::unexpected(std::move(today.error()));
  if (*today && ends_after_midnight(**today))
    if (auto r = ensure_date_month_open(db, base::format_date(shifted(date, 1))); !r) return r;
  auto before = effective(db, person_id, shifted(date, -1));
  if (!before) return std::unexpected(std::move(before.error()));
  if (*before && ends_after_midnight(**before))
    if (auto r = ensure_date_month_open(db, base::format_date(shifted(date, -1))); !r) return r;
  return {};
}

// Opens no transaction itself, and some refusals come after rows have been written, so the caller
// has to provide one and roll it back on a refusal.
base::Outcome<BatchSaved> save_workbench_batch(db::Db& db, const Batch& batch, std::int64_t actor,
                                               bool publish) {
  if (batch.edits.empty() || batch.edits.size() > kMaxBatchEdits) return base::refuse(base::RefusalKind::invalid_input, kBatchSizeText);
  // Comes before any other database work, so a batch built on an outdated revision is turned away
  // before its edits are looked at.
  if (auto r = check_workbench_revision(db, batch.revision); !r) return std::unexpected(r.error());

  std::unordered_set<std::pair<std::uint32_t, std::string>, PairHash> seen;
  seen.reserve(batch.edits.size());
  std::vector<std::int64_t> persons;
  std::vector<base::Date> dates;
  persons.reserve(batch.edits.size());
  dates.reserve(batch.edits.size());
  for (const auto& e : batch.edits) {
    if (auto r = check_correction_reason(db, e.date, batch.reason); !r) return std::unexpected(r.error());
    // The key is the user number and the date text. Two edits for one person-day would otherwise
    // make the result depend on their order.
    if (!seen.emplace(e.user_no, e.date).second) return base::refuse(base::RefusalKind::invalid_input, kBatchDuplicateText);
    if (e.arrangement)
      if (auto r = validate_day_edit(*e.arrangement); !r) return std::unexpected(r.error());
    auto person = resolve_workbench_person(db, e.user_no);
    if (!person) return std::unexpected(std::move(person.error()));
    auto date = parse_ymd(e.date);
    if (!date) return std::unexpected(std::move(date.error()));
    // Looks at the schedule as it stands before the batch, so an overnight shift about to be
    // removed still counts. Drafts skip this.
    if (publish)
      if (auto r = guard_overnight_months(db, *person, *date); !r) return std::unexpected(r.error());
    // Both lists grow once per edit, so index i names the same edit in `persons`, `dates` and
    // `batch.edits` in the loops below.
    persons.push_back(*person);
    dates.push_back(*date);
  }

  for (std::size_t i = 0; i < batch.edits.size(); ++i) {
    const auto& e = batch.edits[i];
    const auto payload = payload_of(e);
    if (publish) {
      if (auto r = db.run(kPublishSql, persons[i], e.date, payload, batch.reason, actor); !r)
        return db::refused(r.error());
      // Publishing takes the place of the draft for that person-day, so the draft row is removed
      // along with it.
      if (auto r = db.run(kDropDraftSql, persons[i], e.date); !r) return db::refused(r.error());
    } else if (auto r = db.run(kDraftSql, persons[i], e.date, payload, actor); !r) {
      return db::refused(r.error());
    }
  }

  std::vector<ComplianceIssue> issues;
  if (publish) {
    // A separate loop, so that neighbouring edits are judged together. If one batch shortens
    // Monday's night shift and moves Tuesday's start earlier, testing after the first write alone
    // could refuse a valid result.
    for (std::size_t i = 0; i < batch.edits.size(); ++i) {
      // The second run sees the new arrangements, catching an overnight shift that this batch has
      // just introduced.
      if (auto r = guard_overnight_months(db, persons[i], dates[i]); !r) return std::unexpected(r.error());
      // Each edited date has two borders: back 1 compares the day before with it, back 0 compares
      // it with the day after.
      for (int back : {1, 0}) {
        auto overlap = neighbours_overlap(db, persons[i], shifted(dates[i], -back));
        if (!overlap) return std::unexpected(std::move(overlap.error()));
        if (*overlap) return base::refuse(base::RefusalKind::conflict, fmt::format(kNeighbourOverlapText, batch.edits[i].user_no));
      }
    }
    // Compliance findings are returned with the answer and do not stop the publication; only a
    // failure to compute them does.
    auto warnings = batch_warnings(db, batch);
    if (!warnings) return std::unexpected(std::move(warnings.error()));
    issues = std::move(*warnings);
  }

  // Left until nothing else can refuse the batch. The audit text counts edits, not distinct dates:
  // the same date edited for three people gives "dates=3".
  auto revision = bump_workbench_revision(db, actor, publish ? kPublishAuditAction : kDraftAuditAction,
                                          fmt::format(kAuditTarget, batch.edits.size(), batch.reason));
  if (!revision) return std::unexpected(std::move(revision.error()));
  // Drafts are not checked for compliance, so their list is empty without meaning that no issue
  // exists; hence `publish` is tested before the list.
  std::string msg = !publish           ? std::string(kDraftSavedText)
                    : issues.empty()   ? std::string(kPublishedText)
                                       : fmt::format(kPublishedWarnedText, issues.size());
  return BatchSaved{*revision, std::move(issues), std::move(msg)};
}

base::json::Value compliance_issue_json(const ComplianceIssue& issue) {
  return base::json::ordered({{"user_no", issue.user_no},
                              {"name", issue.name},
                              {"date", issue.date},
                              {"kind", issue.kind},
                              {"msg", issue.msg}});
}

base::Document batch_saved_json(const BatchSaved& saved) {
  base::json::Array list;
  for (const auto& i : saved.compliance) list.push_back(compliance_issue_json(i));
  return base::answer_with_ok(
      true, base::json::ordered({{"revision", saved.revision}, {"compliance", std::move(list)}, {"msg", saved.msg}}));
}

}  // namespace attendance
