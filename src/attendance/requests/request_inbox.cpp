/*
 * Builds one page of the pending-request inbox as a JSON document. read_pending loads every
 * pending row of the three request tables with one UNION ALL query, and request_inbox then counts,
 * filters, sorts and cuts the page in memory. The filtered list holds pointers into the loaded
 * vector, so that vector must stay unchanged until the rows are written. Approver names, stage-1
 * approvals and overtime figures are looked up for the rows of the page shown; sorting by
 * "waiting" or "stage1_at" needs its lookup for every kept request as well.
 */
#include "attendance/requests/request_inbox.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/requests/request_rows.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode_case.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// The same columns for every kind: kind, id, user_no, name, emp_id, start, end, reason,
// created_at, stage, then the kind's detail parts.
const std::string& pending_requests_sql() {
  // Built once on the first call; the returned reference stays valid for later calls.
  static const std::string sql = [] {
    // The user is LEFT JOINed, so a request without a users row still appears, with an empty name
    // and staff number instead of NULL.
    const std::string common =
        "x.id,x.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),";
    // Begins with the alias x because it is appended straight after each table name; the columns
    // before FROM already rely on that alias.
    const std::string tail = " x LEFT JOIN users u ON u.user_no=x.user_no WHERE x.status='pending' AND " +
                             people::current_identity_predicate("x");
    // Each SELECT must give the same 15 columns in the same order, since read_pending reads them
    // by position. Corrections and overtime pad the details they lack with '' and repeat work_date
    // as start and end, so later code can treat every kind as a date span.
    return "SELECT 'correction'," + common +
           "x.work_date,x.work_date,x.reason,x.created_at,x.stage,x.punch_time,x.punch_kind,'','','' "
           "FROM attendance_corrections" + tail + " UNION ALL SELECT 'overtime'," + common +
           "x.work_date,x.work_date,x.reason,x.created_at,x.stage,x.start_time,x.end_time,'','','' "
           "FROM attendance_overtime_requests" + tail + " UNION ALL SELECT 'leave'," + common +
           "x.start_date,x.end_date,x.reason,x.created_at,x.stage,x.leave_type,x.duration_kind,x.part,x.start_time,"
           "x.end_time FROM attendance_leave_requests" + tail;
  }();
  return sql;
}

// The latest stage-1 approval of a request, with the approver's person name or account name.
constexpr std::string_view kStageOneSql =
    "SELECT COALESCE(NULLIF(u.name,''),a.username,''),r.at,r.note FROM attendance_request_approvals r "
    "LEFT JOIN auth_accounts a ON a.id=r.actor_id LEFT JOIN auth_account_people ap ON ap.account_id=r.actor_id "
    "LEFT JOIN users u ON u.user_no=ap.user_no "
    "WHERE r.kind=?1 AND r.request_id=?2 AND r.stage=1 AND r.decision='approved' ORDER BY r.id DESC LIMIT 1";

// One row of the union, whatever its kind. For corrections and overtime, start equals end.
struct Pending {
  std::string kind;
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::string name, emp_id, start, end, reason, created_at;
  std::int64_t stage = 1;
  std::array<std::string, 5> parts;  // the kind's detail columns
};

// Fails as a whole when one row does not read, so the totals are never counted over a partial
// list.
base::Outcome<std::vector<Pending>> read_pending(db::Db& db) {
  auto rows = db.query_rows(pending_requests_sql());
  if (!rows) return db::refused(rows.error());
  std::vector<Pending> out;
  out.reserve(rows->size());
  for (const db::Row& row : *rows) {
    Pending p;
    // Paired by index with kTextColumns: texts[7] is parts[0] and is read from column 10. Columns
    // 1, 2 and 9 are left out there because they are integers, read below. A new column means
    // changing both arrays and the SQL together.
    const std::array<std::string*, 12> texts = {&p.kind,     &p.name,     &p.emp_id,   &p.start,
                                                &p.end,      &p.reason,   &p.created_at, &p.parts[0],
                                                &p.parts[1], &p.parts[2], &p.parts[3], &p.parts[4]};
    constexpr std::array<std::size_t, 12> kTextColumns = {0, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
    for (std::size_t i = 0; i < kTextColumns.size(); ++i) {
      auto t = row_text(row, kTextColumns[i], "inbox");
      if (!t) return db::refused(t.error());
      *texts[i] = std::move(*t);
    }
    auto id = row_int(row, 1, "id");
    auto user_no = row_int(row, 2, "user_no");
    auto stage = row_int(row, 9, "stage");
    // The range is checked before the cast to 32 bits; otherwise 4294967296 would wrap to position
    // 0 and show the request under another person.
    if (!id || !user_no || !stage || *user_no < 0 || *user_no > 0xFFFFFFFFLL)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "inbox"});
    p.id = *id;
    p.user_no = static_cast<std::uint32_t>(*user_no);
    p.stage = *stage;
    out.push_back(std::move(p));
  }
  return out;
}

std::string date_text(const Pending& p) { return p.start == p.end ? p.start : span_text(p.start, p.end); }

// The parts mean something different for each kind, in the order the SQL selects them: punch time
// and kind for a correction, start and end time for overtime, and all five for leave.
std::string detail_text(const Pending& p) {
  if (p.kind == "correction") return correction_detail_text(p.parts[0], p.parts[1]);
  if (p.kind == "overtime") return span_text(p.parts[0], p.parts[1]);
  return leave_duration_text(p.parts[0], p.parts[1], p.parts[2], p.parts[3], p.parts[4]);
}

// A person missing from the map and one with an empty approver list both count as unassigned.
bool unassigned(const auth::ApproverMap& approvers, std::uint32_t user_no) {
  auto it = approvers.find(user_no);
  return it == approvers.end() || it->second.empty();
}

// Who approved a request at stage 1, when, and the note; empty before stage 2.
struct StageOne {
  std::string by, at, note;
};

std::string_view kind_label(std::string_view kind) {
  if (kind == "correction") return kCorrectionLabel;
  if (kind == "overtime") return kOvertimeLabel;
  return kLeaveLabel;
}

enum class StageFilter { all, one, two, unassigned };

// An unknown or empty word means no stage filter, not a refusal: "3" lists the same requests as
// "".
StageFilter stage_filter(std::string_view stage) {
  if (stage == "1") return StageFilter::one;
  if (stage == "2") return StageFilter::two;
  if (stage == "unassigned") return StageFilter::unassigned;
  return StageFilter::all;
}

}  // namespace

// Input is checked first, so a bad month is refused before the database is read. Unknown kind and
// stage words simply switch their filter off.
base::Outcome<base::Document> request_inbox(db::Db& db, std::uint64_t page, std::string_view kind,
                                            std::string_view stage, std::string_view month, std::string_view search,
                                            const ListOrder& order) {
  const bool by_kind = kind == "correction" || kind == "overtime" || kind == "leave";
  const StageFilter by_stage = stage_filter(stage);
  const std::string month_text(base::trim_space(month));
  std::string first, last;
  // A blank month leaves first and last empty, and the loop below takes an empty first as "no
  // month filter".
  if (!month_text.empty()) {
    auto range = timezones::parse_month_range(month_text);
    if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
    first = base::format_date(range->first);
    last = base::format_date(range->last);
  }
  // Lower-cased once here with the same function as the names and staff numbers below, so both
  // sides compare alike.
  const std::string needle = base::lower_full(base::trim_space(search));

  auto approvers = build_approver_map(db);
  if (!approvers) return db::refused(approvers.error());
  const std::uint8_t levels = read_approval_levels(db);
  auto pending = read_pending(db);
  if (!pending) return std::unexpected(pending.error());

  long long pending_total = 0, stage1_total = 0, stage2_total = 0, unassigned_total = 0;
  std::vector<const Pending*> kept;
  // The counting comes before the first continue, so these totals cover all pending requests and
  // do not move with the filters. Each request adds to exactly one of the two stage totals, and
  // unassigned ones are counted only before stage 2.
  for (const Pending& p : *pending) {
    const bool nobody = unassigned(*approvers, p.user_no);
    ++pending_total;
    if (p.stage >= 2) {
      ++stage2_total;
    } else {
      ++stage1_total;
      if (nobody) ++unassigned_total;
    }
    // Keeps any request that overlaps the month: for 2024-03, leave from 2024-02-28 to 2024-03-02
    // stays, because it starts by the last day and ends on or after the first. The dates compare
    // as text, which follows the calendar only for zero-padded, year-first dates.
    if (!first.empty() && (p.start > last || p.end < first)) continue;
    if (by_kind && p.kind != kind) continue;
    if (by_stage == StageFilter::two && p.stage < 2) continue;
    if (by_stage == StageFilter::one && p.stage != 1) continue;
    if (by_stage == StageFilter::unassigned && (p.stage != 1 || !nobody)) continue;
    // The needle may occur anywhere in the field, so "12" also finds positions 112 and 3120.
    if (!needle.empty() && base::lower_full(p.name).find(needle) == std::string::npos &&
        base::lower_full(p.emp_id).find(needle) == std::string::npos &&
        std::to_string(p.user_no).find(needle) == std::string::npos)
      continue;
    kept.push_back(&p);
  }
  // Ids come from three separate tables and can coincide between kinds; the stable sort then keeps
  // such requests in the order they were read.
  std::ranges::stable_sort(kept, [](const Pending* a, const Pending* b) {
    const bool a_final = a->stage >= 2, b_final = b->stage >= 2;
    if (a_final != b_final) return a_final;
    if (a->start != b->start) return a->start < b->start;
    return a->id < b->id;
  });

  ApproverNames names_of(db, *approvers);
  // Before stage 2 the answer is empty without a query. A later-stage request with no stage-1
  // approval row also gives empty texts rather than an error.
  auto stage_one = [&](const Pending& p) -> base::Outcome<StageOne> {
    StageOne one;
    if (p.stage < 2) return one;
    auto approval = db.query_rows_cached(kStageOneSql, p.kind, static_cast<long long>(p.id));
    if (!approval) return db::refused(approval.error());
    if (!approval->empty()) {
      const db::Row& r = approval->front();
      one = StageOne{r[0].s, r[1].s, r[2].s};
    }
    return one;
  };

  // The header's order over every kept request; equal ones stay in the order above.
  if (!order.key.empty()) {
    // One value is pushed per kept request in the same order, so values[i] belongs to kept[i]; a
    // branch that pushed nothing would shift all the values after it.
    std::vector<SortValue> values;
    values.reserve(kept.size());
    for (const Pending* p : kept) {
      if (order.key == "kind") {
        values.push_back(sort_text(kind_label(p->kind)));
      } else if (order.key == "person") {
        // The position follows the name so that people who share a name stay apart as groups.
        values.push_back(sort_text(p->name + " " + std::to_string(p->user_no)));
      } else if (order.key == "date") {
        values.push_back(sort_text(p->start));
      } else if (order.key == "waiting") {
        auto names = names_of.of(p->user_no);
        if (!names) return std::unexpected(names.error());
        values.push_back(sort_text(stage_waiting_text(p->stage, **names)));
      } else {
        // Serves "stage1_at". Requests still at stage 1 get an empty time, and each one at stage 2
        // costs a query even if it falls outside the page.
        auto one = stage_one(*p);
        if (!one) return std::unexpected(one.error());
        values.push_back(sort_text(one->at));
      }
    }
    order_rows(kept, values, order.desc);
  }

  const std::uint64_t total = kept.size();
  // Rounds up, with at least one page: 101 requests give (101 + 49) / 50 = 3 pages, and none gives
  // 1.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + kInboxPageSize - 1) / kInboxPageSize);
  // A page out of range is moved to the nearest real one: with 3 pages, 0 shows page 1 and 9 shows
  // page 3. For 101 requests page 3 then covers indexes 100 to 100.
  const std::uint64_t shown = std::clamp<std::uint64_t>(page, 1, pages);
  const std::uint64_t from = (shown - 1) * kInboxPageSize;
  const std::uint64_t to = std::min(total, from + kInboxPageSize);

  json::Array rows;
  for (std::uint64_t i = from; i < to; ++i) {
    const Pending& p = *kept[i];
    auto found_names = names_of.of(p.user_no);
    if (!found_names) return std::unexpected(found_names.error());
    const std::vector<std::string>& names = **found_names;
    auto one = stage_one(p);
    if (!one) return std::unexpected(one.error());
    const std::string &stage1_by = one->by, &stage1_at = one->at, &stage1_note = one->note;
    json::Array shown_names;
    for (const std::string& n : names) shown_names.push_back(n);
    json::Object o{{"approvers", std::move(shown_names)},
                   {"created_at", p.created_at},
                   {"date", date_text(p)},
                   {"detail", detail_text(p)},
                   {"emp_id", p.emp_id},
                   {"id", static_cast<long long>(p.id)},
                   {"kind", p.kind},
                   {"name", p.name},
                   {"reason", p.reason},
                   {"stage", static_cast<long long>(p.stage)},
                   {"stage1_at", stage1_at},
                   {"stage1_by", stage1_by},
                   {"stage1_note", stage1_note},
                   {"user_no", static_cast<unsigned long long>(p.user_no)},
                   {"waiting", stage_waiting_text(p.stage, names)},
                   {"work_date", p.start}};
    // Only overtime rows carry the cap members. A failed cap check falls back to a default result,
    // so it does not fail the whole inbox.
    if (p.kind == "overtime") {
      const OvertimeCapResult cap = overtime_cap_check(db, p.user_no, p.start).value_or(OvertimeCapResult{});
      o["cap_warning"] = cap.warning;
      o["month_hours"] = round_hours(cap.month_hours);
      o["three_month_hours"] = round_hours(cap.three_month_hours);
    }
    rows.push_back(json::Value(std::move(o)));
  }
  // "page" is the page actually shown, which may differ from the one asked for. "total" counts the
  // requests left after the filters, "pending_total" those before them.
  return base::answer_with_ok(true, json::Object{{"levels", static_cast<int>(levels)},
                                                 {"month", month_text},
                                                 {"page", static_cast<unsigned long long>(shown)},
                                                 {"page_size", static_cast<unsigned long long>(kInboxPageSize)},
                                                 {"pending_total", pending_total},
                                                 {"rows", std::move(rows)},
                                                 {"stage1_total", stage1_total},
                                                 {"stage2_total", stage2_total},
                                                 {"total", static_cast<unsigned long long>(total)},
                                                 {"unassigned_total", unassigned_total}});
}

}  // namespace attendance
