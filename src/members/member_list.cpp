/*
 * Answers two reads from the member rows and the access events, and writes nothing itself. The
 * list takes one visit summary per member from the database, then walks the members once, working
 * out each status, raising the counters and only then applying filter and search. The report
 * streams the raw events of a date range into one running total per member and joins those to the
 * member rows, so people without a visit appear as well. Times are compared as text throughout,
 * which holds only while both sides share the same year-first layout.
 */
#include "members/member_list.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "members/auto_revoke.h"
#include "members/member_records.h"
#include "members/member_settings.h"
#include "members/validity.h"

namespace members {
namespace {

namespace json = base::json;
using namespace std::chrono;

constexpr std::string_view kRangeRefusal = "日期範圍要在 1～367 天內，且結束日不能早於開始日";
constexpr std::string_view kDayStartTemplate = "{} 00:00:00";
constexpr std::string_view kMonthStartTemplate = "{:04}-{:02}-01 00:00:00";
constexpr std::size_t kTodayVisitorsShown = 20;
constexpr int kMaxRangeDays = 367;

// The event function codes that count as a passage through a reader, as collection counts them.
#define ORVI_PASSAGE_CODES "10,11,19,23,28,39,49,59"

// Per member: the latest visit as one index seek per passage code, this month's days and
// whether today has one as index ranges; members without a visit read NULL, 0, 0.
constexpr std::string_view kVisitSummarySql =
    "WITH codes(c) AS (SELECT value FROM json_each('[" ORVI_PASSAGE_CODES "]')) "
    "SELECT m.user_no,"
    "(SELECT MAX(t) FROM (SELECT (SELECT MAX(e.event_time) FROM access_events e "
    "WHERE e.user_no=m.user_no AND e.func_code=codes.c) AS t FROM codes)),"
    "(SELECT COUNT(DISTINCT substr(e.event_time,1,10)) FROM access_events e WHERE e.user_no=m.user_no "
    "AND e.func_code IN (" ORVI_PASSAGE_CODES ") AND e.event_time>=?1),"
    "EXISTS(SELECT 1 FROM access_events e WHERE e.user_no=m.user_no AND e.func_code IN (" ORVI_PASSAGE_CODES ") "
    "AND e.event_time>=?2) "
    "FROM users m WHERE m.person_kind='member'";

// Every counted event of the range, member by member; the report adds them up itself, since a
// distinct count of days in the statement sorts every event of the range once more.
constexpr std::string_view kRangeEventsSql =
    "SELECT u.user_no,e.event_time FROM users u JOIN access_events e ON e.user_no=u.user_no "
    "AND e.func_code IN (" ORVI_PASSAGE_CODES ") AND e.event_time>=?1 AND e.event_time<?2 "
    "WHERE u.person_kind='member'";

#undef ORVI_PASSAGE_CODES

// The default values stand for a member without a summary row.
struct Visits {
  std::string last;
  std::int64_t month_days = 0;
  bool today = false;
};

// A member's visits over the report's range.
struct RangeVisits {
  std::int64_t swipes = 0;
  std::string first, last;
  std::vector<std::int32_t> days;  // "YYYY-MM-DD" as YYYYMMDD, one per event
  std::vector<std::string> odd_days;  // any other day text, as SQL's substr(event_time,1,10) has it

  void add(std::string time);
  std::int64_t day_count();
};

// The first n characters as SQLite's substr counts them: a byte from 0xC0 up takes the
// continuation bytes after it along.
std::string_view first_chars(std::string_view s, int n) {
  std::size_t i = 0;
  // Counts characters, not bytes: a two-byte letter uses up one of the n. In plain text such as
  // 2026-03-05 08:12:00, n = 10 gives 2026-03-05. A text shorter than n comes back whole.
  for (int c = 0; c < n && i < s.size(); ++c) {
    if (static_cast<unsigned char>(s[i++]) >= 0xC0)
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Packs the day into one integer, 2026-03-05 into 20260305, which sorts and compares faster than
// text. Only the shape is tested, not the calendar; different texts of this shape still give
// different numbers, which is all that counting distinct days needs.
std::optional<std::int32_t> day_number(std::string_view day) {
  constexpr std::string_view kShape = "dddd-dd-dd";
  // Equal length is what keeps the indexing of both texts by i within bounds.
  if (day.size() != kShape.size()) return std::nullopt;
  std::int32_t n = 0;
  for (std::size_t i = 0; i < day.size(); ++i) {
    if (kShape[i] == '-') {
      if (day[i] != '-') return std::nullopt;
    } else {
      if (day[i] < '0' || day[i] > '9') return std::nullopt;
      n = n * 10 + (day[i] - '0');
    }
  }
  return n;
}

// Takes events in any order. The totals are right whatever the order, since first and last are
// found by comparison and repeated days are removed in day_count.
void RangeVisits::add(std::string time) {
  const std::string_view day = first_chars(time, 10);
  if (auto n = day_number(day)) {
    // Skips a day equal to the one just added, which keeps the vector short when a member's events
    // come grouped by day.
    if (days.empty() || days.back() != *n) days.push_back(*n);
  } else {
    odd_days.emplace_back(day);
  }
  // The test for the first event is needed because first starts empty, and no time would compare
  // smaller than an empty text.
  if (swipes++ == 0 || time < first) first = time;
  // The move must stay last: day is a view into time, and first is copied from it.
  if (time > last) last = std::move(time);
}

// Sorts and shuffles both vectors in place, so it belongs after the last add. unique returns the
// leftover tail, whose beginning marks the end of the distinct days: 20260305, 20260307, 20260305
// count as 2. No day is in both vectors, so the two counts can be added.
std::int64_t RangeVisits::day_count() {
  std::ranges::sort(days);
  std::ranges::sort(odd_days);
  return std::ranges::distance(days.begin(), std::ranges::unique(days).begin()) +
         std::ranges::distance(odd_days.begin(), std::ranges::unique(odd_days).begin());
}

// The groups overlap: expiring members are also listed under active, and revoked ones under
// expired. An empty or unknown word lists everybody, while none lists nobody.
bool listed(std::string_view filter, MemberStatus status, bool recyclable) {
  if (filter == "active") return status == MemberStatus::active || status == MemberStatus::expiring;
  if (filter == "expiring") return status == MemberStatus::expiring;
  if (filter == "expired") return status == MemberStatus::expired || status == MemberStatus::revoked;
  if (filter == "recyclable") return recyclable;
  if (filter == "none") return false;
  return true;
}

// Expects the search already trimmed and in lower case, as list_members passes it; only the name
// is lowered here.
bool found_by(const MemberRow& m, std::string_view search) {
  if (search.empty()) return true;
  if (base::ascii_lower(m.name).find(search) != std::string::npos) return true;
  if (m.phone.find(search) != std::string::npos) return true;
  std::string_view number = search;
  while (!number.empty() && number.front() == '#') number.remove_prefix(1);
  // The number must match whole, with or without leading # signs: #12 finds member 12 but not 112.
  // A lone # leaves an empty number, which equals none.
  return number == std::to_string(m.user_no);
}

}  // namespace

db::Result<base::Document> list_members(db::Db& db, std::string_view filter, std::string_view search_text,
                                     base::Date today) {
  const std::int64_t recycle_days = settings_int(load_member_settings(db), "recycle_days", 7);
  auto rows = list_member_rows(db);
  if (!rows) return std::unexpected(rows.error());
  // Both bounds are texts to compare with event_time: for 2026-03-05 they are 2026-03-01 00:00:00
  // and 2026-03-05 00:00:00.
  const std::string month_start =
      fmt::format(kMonthStartTemplate, int(today.year()), unsigned(today.month()));
  const std::string today_start = fmt::format(kDayStartTemplate, base::format_date(today));
  auto visit_rows = db.query_rows(kVisitSummarySql, month_start, today_start);
  if (!visit_rows) return std::unexpected(visit_rows.error());
  std::unordered_map<std::int64_t, Visits> visits;
  for (const db::Row& r : *visit_rows) visits[r[0].i] = {r[1].s, r[2].i, r[3].i != 0};

  const std::string search = base::ascii_lower(base::trim_space(search_text));
  std::int64_t n_all = 0, n_active = 0, n_expiring = 0, n_expired = 0, n_revoked = 0, n_recyclable = 0, n_today = 0,
               n_within_hour = 0;
  // A failure here does not fail the page: the counter reads 0 and no row is marked as pending.
  const auto pending = pending_auto_revocations(db, today);
  const std::int64_t revoke_pending = pending ? static_cast<std::int64_t>(pending->size()) : 0;
  // Revoked today while a card machine still holds the pass: the row says so beside its status.
  const std::vector<std::uint32_t> not_taken = pending ? *pending : std::vector<std::uint32_t>{};
  const LocalDateTime now = local_now_datetime();
  // Compared with valid_until as text below, so valid_until has to be stored in the layout
  // datetime_text writes.
  const std::string now_text = datetime_text(now);
  const std::string hour_text = datetime_text(now + hours{1});

  json::Array listed_members, today_visitors;
  static const Visits kNoVisits;
  for (const MemberRow& m : *rows) {
    MemberStatus status = member_status(m.access_mode, m.end_date, today);
    // member_status sees only the end date, so a pass that ended at a moment earlier today needs
    // this second test. Revoked is kept, as it says more than expired.
    if (status != MemberStatus::revoked && !m.valid_until.empty() && m.valid_until <= now_text)
      status = MemberStatus::expired;
    // Counts passes that are still running and end within the hour. At 20:45:00 that means an end
    // after 20:45:00 and up to 21:45:00.
    if (status != MemberStatus::revoked && status != MemberStatus::expired && !m.valid_until.empty() &&
        m.valid_until <= hour_text)
      ++n_within_hour;
    // Judged from access mode and end date, not from the status adjusted above.
    const bool recyclable = member_recyclable(m.access_mode, m.end_date, today, recycle_days);
    auto it = visits.find(m.user_no);
    const Visits& v = it == visits.end() ? kNoVisits : it->second;
    ++n_all;
    switch (status) {
      case MemberStatus::active: ++n_active; break;
      case MemberStatus::expiring: ++n_expiring; break;
      case MemberStatus::expired: ++n_expired; break;
      case MemberStatus::revoked: ++n_revoked; break;
    }
    if (recyclable) ++n_recyclable;
    if (v.today) {
      ++n_today;
      // Limits only the names shown; n_today goes on counting past 20.
      if (today_visitors.size() < kTodayVisitorsShown)
        today_visitors.emplace_back(json::Object{{"name", m.name}, {"user_no", m.user_no}});
    }
    // Must stay below the counters, or they would shrink with the filter and the search.
    if (!listed(filter, status, recyclable) || !found_by(m, search)) continue;
    listed_members.emplace_back(json::Object{
        {"expire", m.end_date ? base::format_date(*m.end_date) : std::string()},
        {"has_card", m.has_card},
        {"joined", m.join_date},
        {"last_visit", v.last},
        {"month_visits", v.month_days},
        {"name", m.name},
        {"phone", m.phone},
        {"plan", m.plan_name},
        {"recyclable", recyclable},
        {"revoke_pending", std::ranges::find(not_taken, m.user_no) != not_taken.end()},
        {"status", status_word(status)},
        {"user_no", m.user_no},
        {"valid_until", m.valid_until},
    });
  }
  json::Object counts{{"active", n_active},         {"all", n_all},         {"expired", n_expired},
                      {"expiring", n_expiring},     {"recyclable", n_recyclable}, {"revoke_pending", revoke_pending},
                      {"revoked", n_revoked},       {"today", n_today},     {"within_hour", n_within_hour}};
  return base::answer_with_ok(true, json::Object{{"counts", std::move(counts)},
                                                 {"members", std::move(listed_members)},
                                                 {"today", base::format_date(today)},
                                                 {"today_visitors", std::move(today_visitors)}});
}

base::Outcome<base::Document> member_visits(db::Db& db, base::Date from, base::Date to) {
  // Both ends belong to the range, so a difference of 366 days is 367 days and is the longest
  // allowed: 2026-01-01 to 2027-01-02 passes, one day more is refused.
  if (sys_days{to} < sys_days{from} || sys_days{to} - sys_days{from} >= days{kMaxRangeDays})
    return base::refuse(base::RefusalKind::invalid_input, kRangeRefusal);
  std::unordered_map<std::uint32_t, RangeVisits> visits;
  {
    auto st = db.prepare(kRangeEventsSql);
    if (!st) return db::refused(st.error());
    // The upper bound is the start of the day after the range and is itself excluded, so all of
    // the last day counts. For an end of 2026-03-31 the events must lie before 2026-04-01
    // 00:00:00.
    if (auto b = st->bind_all(fmt::format(kDayStartTemplate, base::format_date(from)),
                              fmt::format(kDayStartTemplate, base::format_date(add_days(to, 1))));
        !b)
      return db::refused(b.error());
    // The events come member by member, so the last member's entry is usually the one.
    RangeVisits* current = nullptr;
    std::uint32_t current_no = 0;
    for (;;) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const auto user_no = static_cast<std::uint32_t>(st->int64(0));
      // The grouping only saves lookups. Should a member turn up again later, the map returns the
      // same entry and the totals still add up.
      if (!current || user_no != current_no) {
        current = &visits[user_no];
        current_no = user_no;
      }
      current->add(st->text(1));
    }
  }
  auto member_rows = list_member_rows(db);
  if (!member_rows) return db::refused(member_rows.error());

  // Holds pointers into member_rows and visits, so neither may change until the answer has been
  // built.
  struct Line {
    const MemberRow* member;
    const RangeVisits* visits;
    std::int64_t days;
  };
  static const RangeVisits kNone;
  std::vector<Line> lines;
  lines.reserve(member_rows->size());
  for (const MemberRow& m : *member_rows) {
    // Led by the member rows: a member without events gets a line of zeros.
    auto it = visits.find(m.user_no);
    if (it == visits.end()) lines.push_back({&m, &kNone, 0});
    else lines.push_back({&m, &it->second, it->second.day_count()});
  }
  // Member rows come by user position, so a stable sort keeps it as the tie-break.
  std::ranges::stable_sort(lines, std::ranges::greater{}, &Line::days);

  json::Array out;
  // visit_days adds up each member's own days, so two people on the same day make 2. Members with
  // 5, 3 and 0 days give 8 visit days and 2 visited.
  std::int64_t visit_days = 0, visited = 0;
  for (const Line& l : lines) {
    visit_days += l.days;
    if (l.days > 0) ++visited;
    out.emplace_back(json::Object{{"days", l.days},
                                  {"expire", l.member->end_date ? base::format_date(*l.member->end_date) : std::string()},
                                  {"first", l.visits->first},
                                  {"last", l.visits->last},
                                  {"name", l.member->name},
                                  {"plan", l.member->plan_name},
                                  {"swipes", l.visits->swipes},
                                  {"user_no", l.member->user_no}});
  }
  return base::answer_with_ok(true, json::Object{{"from", base::format_date(from)},
                                                 {"members", std::move(out)},
                                                 {"to", base::format_date(to)},
                                                 {"visit_days", visit_days},
                                                 {"visited", visited}});
}

}  // namespace members
