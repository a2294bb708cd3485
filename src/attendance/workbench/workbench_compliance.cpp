/*
 * Turns the settled arrangements of a run of dates into dated warnings. check_schedule_compliance
 * widens the asked range with compliance_span, settles one arrangement per date of that span and
 * passes the list to compliance_warnings. That function runs the day rules, then either the period
 * rules of a variable scheme or the Monday-week rules, and keeps the warnings dated inside the
 * asked range. The rules find a day by its distance from the span's first date, so the list must
 * start there and have no gaps. Durations and limits are minutes and become hours only in the
 * message texts.
 */
#include "attendance/workbench/workbench_compliance.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_plan.h"
#include "base/strings.h"
#include "db/settings.h"

namespace attendance {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The placeholders are filled in order by the warn calls below. Some texts spell their limit out
// (12, 8, 40 and 48 hours), so changing the matching constant means changing the text as well.
constexpr std::string_view kConsecutiveMsg = "連續上班第 {} 天，超過設定的 {} 天";
constexpr std::string_view kSevenOneMsg = "七休一：{}～{} 連續 7 天沒有例假";
constexpr std::string_view kSevenOneRestMsg = "七休一：{}～{} 有排休但沒有標成「例假」（例假影響加班費計算）";
constexpr std::string_view kDailyMaxMsg = "單日排班 {} 小時，超過含加班 12 小時上限";
constexpr std::string_view kNormalDailyMsg = "一般工時單日正常上限 8 小時，排定 {} 小時（超出算加班）";
constexpr std::string_view kRestGapMsg = "與前一天班次只間隔 {} 小時，少於 {} 小時";
constexpr std::string_view kRestOverlapMsg = "與前一天班次時間重疊或無間隔（少於 {} 小時）";
constexpr std::string_view kNormalWeekMsg = "一般工時 {}～{} 單週排定 {} 小時，超過每週 40 小時上限";
constexpr std::string_view kVariableTotalMsg = "{}變形 {} 排定 {} 小時，超過正常工時 {} 小時（超出算加班）";
constexpr std::string_view kVariableOffMsg = "{}變形 {} 例假＋休息日只有 {} 天，至少要 {} 天";
constexpr std::string_view kFortnightOffMsg = "4 週變形 {}～{} 例假只有 {} 天，每 2 週至少 2 天";
constexpr std::string_view kVariableWeekMsg = "{}變形 {}～{} 一週排定 {} 小時，超過 48 小時";
constexpr std::string_view kVariableDailyMsg = "{}變形單日正常工時上限 {} 小時，排定 {} 小時（超出算加班）";
constexpr std::string_view kRangeText = "{}～{}";
constexpr std::string_view kMonthDay = "{:02}/{:02}";

constexpr std::string_view kDraftPayloadSql = "SELECT payload FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2";
constexpr std::string_view kEmploymentStartSql = "SELECT employment_start FROM users WHERE user_no=?1";
constexpr std::string_view kEmploymentEndSql = "SELECT employment_end FROM users WHERE user_no=?1";

// A day above this gets the daily_max warning alone: both normal-day checks leave such days out,
// so one long day is not reported twice.
constexpr std::int64_t kDayCapMinutes = 720;
constexpr std::int64_t kNormalDayMinutes = 480;
constexpr std::int64_t kWeekLimitMinutes = 2400;
constexpr std::int64_t kVariableWeekMinutes = 2880;
// 11 hours. A shorter rest can be saved only with a reason; 660 itself needs none.
constexpr std::int64_t kDefaultMinRest = 660;

// One row per variable scheme. `limit` and `normal_day` are minutes, for the whole period and for
// one day; `rest_days` is the least number of rest days a fully planned period must hold. The
// 2-week row allows 4800 minutes, which its warning shows as 80 hours.
struct Scheme {
  std::string_view word;
  std::string_view label;
  int period = 0;  // days
  std::int64_t limit = 0;
  int rest_days = 0;
  std::int64_t normal_day = 0;
};
constexpr Scheme kSchemes[] = {
    {kScheme2w, "2 週", 14, 4800, 4, 600},
    {kScheme4w, "4 週", 28, 9600, 8, 600},
    {kScheme8w, "8 週", 56, 19200, 16, 480},
};

// Null for "none" as well as for an unknown word. Callers read null as "use the Monday-week
// rules".
const Scheme* scheme_of(std::string_view word) {
  for (const auto& s : kSchemes)
    if (s.word == word) return &s;
  return nullptr;
}

bool known_scheme(std::string_view word) { return word == kSchemeNone || scheme_of(word) != nullptr; }

sys_days sd(base::Date d) { return sys_days{d}; }
base::Date at(sys_days d) { return base::Date{d}; }

std::string md(sys_days d) {
  const base::Date ymd{d};
  return fmt::format(kMonthDay, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// C++ division rounds toward zero, which would put dates just before the anchor into the anchor's
// own period. Here -1 / 14 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Periods repeat in both directions from the anchor. With a 14-day period anchored on 5 January, 4
// January has offset -1 and belongs to the period that starts on 22 December.
sys_days period_start(const Scheme& sc, base::Date anchor, sys_days d) {
  const auto offset = (d - sd(anchor)).count();
  return sd(anchor) + days{floor_div(offset, sc.period) * sc.period};
}

// Sunday is 7 in ISO numbering, so it goes back six days to the Monday before it, not forward to
// the next one.
sys_days monday_of(sys_days d) {
  const auto iso = std::chrono::weekday{d}.iso_encoding();  // 1 = Monday
  return d - days{iso - 1};
}

// Both bounds are accepted values. That matters for a lower bound of 0, which switches a rule off.
std::int64_t setting_in_range(const std::optional<std::string>& text, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback) {
  if (!text) return fallback;
  auto v = base::parse_i64(*text);
  if (!v || *v < lo || *v > hi) return fallback;
  return *v;
}

// Spans that do not meet give a negative difference, which counts as 0. For 480 to 720 against 700
// to 760 the result is 20.
std::int64_t overlap(const Span& a, const Span& b) {
  return std::max<std::int64_t>(0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// An empty result means "no limit on this side" but is also what a failed read returns, so the
// caller must look at `failed` before using it. Success never resets `failed`, which lets several
// calls share one status.
std::optional<base::Date> employment_limit(db::Db& db, std::string_view sql, std::uint32_t user_no,
                                           db::Status& failed) {
  auto text = db.query_text(sql, user_no);
  if (!text) {
    if (text.error().kind == db::ErrorKind::NoRows) return std::nullopt;
    failed = std::unexpected(text.error());
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  return base::parse_iso_date(**text);
}

// The weekly roster is used only when the first lookup finds no day. `plan_only` selects the
// planned-day lookup instead of the general one.
base::Outcome<std::optional<Arrangement>> planned_or_legacy(db::Db& db, std::int64_t person_id,
                                                            std::uint32_t user_no, base::Date d,
                                                            bool plan_only) {
  auto day = plan_only ? resolve_planned_day(db, person_id, d) : workbench_day_of_person(db, person_id, d);
  if (!day) return std::unexpected(std::move(day.error()));
  if (*day) return std::optional<Arrangement>(std::move((*day)->arrangement));
  return legacy_day_arrangement(db, user_no, d);
}

// A draft, when drafts count, wins over everything else. A draft that does not parse or validate
// fails the whole check; it is not skipped in favour of the plan.
base::Outcome<std::optional<Arrangement>> settle_day(db::Db& db, std::int64_t person_id,
                                                     std::uint32_t user_no, base::Date d,
                                                     bool drafts_count) {
  if (drafts_count) {
    auto payload = db.query_text(kDraftPayloadSql, person_id, base::format_date(d));
    if (!payload && payload.error().kind != db::ErrorKind::NoRows) return db::refused(payload.error());
    if (payload && *payload) {
      auto doc = base::json::parse(**payload);
      if (!doc) return base::refuse(base::RefusalKind::storage, doc.error());
      // Only a boolean true makes the draft step aside for the plan. With `inherit` absent, false
      // or of another type, the payload is read as an arrangement of its own.
      if (const auto* inherit = doc->find("inherit");
          inherit && inherit->kind == base::json::Value::Kind::Bool && inherit->boolean)
        return planned_or_legacy(db, person_id, user_no, d, true);
      auto a = parse_day_arrangement(*doc);
      if (!a) return std::unexpected(std::move(a.error()));
      if (auto valid = validate_day_edit(*a); !valid) return std::unexpected(std::move(valid.error()));
      return std::optional<Arrangement>(std::move(*a));
    }
  }
  return planned_or_legacy(db, person_id, user_no, d, false);
}

bool is_type(const std::optional<Arrangement>& a, std::string_view t) { return a && a->day_type == t; }
bool is_work(const std::optional<Arrangement>& a) { return a && is_work_day_type(a->day_type); }
// An explicit "unassigned" day counts the same as a day with no arrangement. The seven-day and
// rest-day rules stay silent over such gaps.
bool planned(const std::optional<Arrangement>& a) { return a && a->day_type != kDayUnassigned; }

// Collects warnings in the order the rules run and filters them at the end. It keeps references to
// the settings and the days, so both must outlive it.
class Rules {
 public:
  Rules(const ComplianceSettings& s, sys_days span_first, const std::vector<std::optional<Arrangement>>& days)
      : s_(s), first_(span_first), days_(days) {}

  // Dates outside the list read as "no arrangement", so rules may step past either end without a
  // bounds check. The shared empty value is static because a reference to it is returned.
  const std::optional<Arrangement>& day(sys_days d) const {
    static const std::optional<Arrangement> none;
    const auto i = (d - first_).count();
    if (i < 0 || i >= static_cast<std::int64_t>(days_.size())) return none;
    return days_[static_cast<std::size_t>(i)];
  }
  std::int64_t minutes(sys_days d) const { return day_scheduled_minutes(day(d)); }

  void warn(sys_days d, std::string_view kind, std::string message) {
    out_.push_back({at(d), std::string(kind), std::move(message)});
  }

  // Walks the whole span, look-back included, so that a run begun before the asked range is
  // already counted when the range starts. Warnings on the look-back days are dropped later by
  // result().
  void day_rules() {
    std::int64_t run = 0;
    const auto n = static_cast<std::int64_t>(days_.size());
    for (std::int64_t i = 0; i < n; ++i) {
      const sys_days d = first_ + days{i};
      const auto& a = day(d);
      run = is_work(a) ? run + 1 : 0;
      // Each day past the limit gets its own warning: with a limit of 6, days 7, 8 and 9 of a run
      // give three.
      if (s_.max_consecutive_days > 0 && run > s_.max_consecutive_days)
        warn(d, kWarnConsecutive, fmt::format(kConsecutiveMsg, run, s_.max_consecutive_days));

      // The first six days have no full seven-day window inside the span. The 4-week scheme is
      // left out here because period_rules counts its regular days off per fortnight.
      if (s_.variable_hours != kScheme4w && i >= 6) seven_one(d);

      if (is_work(a)) {
        const auto m = minutes(d);
        if (m > kDayCapMinutes)
          warn(d, kWarnDailyMax, fmt::format(kDailyMaxMsg, format_hours(m)));
        else if (s_.variable_hours == kSchemeNone && m > kNormalDayMinutes)
          warn(d, kWarnNormalDaily, fmt::format(kNormalDailyMsg, format_hours(m)));
      }
      if (i >= 1) rest_gap(d);
    }
  }

  // Judges the seven days ending at `d`. One unplanned day ends the check without a warning, since
  // that day could still become the regular day off. Other kinds of rest day do not satisfy the
  // rule; they only change the message.
  void seven_one(sys_days d) {
    bool regular = false, rest = false;
    for (int k = 6; k >= 0; --k) {
      const auto& a = day(d - days{k});
      if (!planned(a)) return;
      regular = regular || a->day_type == kDayRegularOff;
      rest = rest || is_rest_day_type(a);
    }
    if (regular) return;
    warn(d, kWarnSevenOne, rest ? fmt::format(kSevenOneRestMsg, md(d - days{6}), md(d))
                                : fmt::format(kSevenOneMsg, md(d - days{6}), md(d)));
  }

  // Compares only two days of type kDayWork; a kDayAuto day on either side skips the rule. The gap
  // runs from the latest end of yesterday, flex included, to the earliest start of today. An end
  // at 1380 and a start at 480 give 480 + 1440 - 1380 = 540 minutes, which is under 660 and
  // reported as 9 hours.
  void rest_gap(sys_days d) {
    if (s_.min_rest_minutes <= 0) return;
    const auto& today = day(d);
    const auto& before = day(d - days{1});
    if (!is_type(today, kDayWork) || !is_type(before, kDayWork)) return;
    std::int64_t prev_end = 0;
    for (const auto& sh : before->shifts)
      if (auto e = shift_latest_end(sh)) prev_end = std::max(prev_end, *e);
    std::optional<std::int64_t> start;
    for (const auto& sh : today->shifts)
      if (!sh.segments.empty()) start = start ? std::min(*start, sh.segments.front().start) : sh.segments.front().start;
    // Both times count from their own day's midnight, hence the added 1440. An end after midnight,
    // such as 1500, works the same way and shortens the gap.
    const auto gap = start.value_or(0) + 1440 - prev_end;
    if (gap >= s_.min_rest_minutes) return;
    const auto rest_hours = format_hours(s_.min_rest_minutes);
    warn(d, kWarnRestGap, gap <= 0 ? fmt::format(kRestOverlapMsg, rest_hours)
                                   : fmt::format(kRestGapMsg, format_hours(gap), rest_hours));
  }

  // The latest date not after `limit`, but not before `floor`.
  static sys_days clamp_date(sys_days d, sys_days floor, sys_days limit) {
    return std::max(std::min(d, limit), floor);
  }

  // Takes every Monday week that touches b..c and adds up all seven days, including those outside
  // the range, which the span has settled too. Exactly 2400 minutes passes.
  void week_rules(sys_days b, sys_days c) {
    for (sys_days mon = monday_of(b); mon <= c; mon += days{7}) {
      std::int64_t total = 0;
      for (int k = 0; k < 7; ++k) total += minutes(mon + days{k});
      if (total <= kWeekLimitMinutes) continue;
      const sys_days sun = mon + days{6};
      std::optional<sys_days> dated;
      // Dates the warning on the week's last work day inside the range. If there is none, the
      // Sunday moved into the range is used, because a date outside it would be dropped by
      // result().
      for (sys_days d = sun; d >= mon && !dated; d -= days{1})
        if (d >= b && d <= c && is_work(day(d))) dated = d;
      warn(dated.value_or(clamp_date(sun, b, c)), kWarnNormalWeek,
           fmt::format(kNormalWeekMsg, md(mon), md(sun), format_hours(total)));
    }
  }

  // Handles each scheme period that touches b..c as a whole, also where it reaches beyond the
  // range.
  void period_rules(const Scheme& sc, sys_days b, sys_days c) {
    for (sys_days p = period_start(sc, s_.variable_start, b); p <= c; p += days{sc.period}) {
      const sys_days end = p + days{sc.period - 1};
      // A period often ends after the asked range. Moving the date inside keeps result() from
      // dropping the warning.
      const sys_days anchor = clamp_date(end, b, c);
      const auto range = fmt::format(kRangeText, md(p), md(end));
      std::int64_t total = 0;
      bool complete = true;
      int rest_days = 0;
      for (sys_days d = p; d <= end; d += days{1}) {
        total += minutes(d);
        complete = complete && planned(day(d));
        rest_days += is_rest_day_type(day(d)) ? 1 : 0;
      }
      // Checked even when days are still unplanned: those add 0 minutes, so planning them cannot
      // bring the total back under the limit.
      if (total > sc.limit)
        warn(anchor, kWarnVariableTotal,
             fmt::format(kVariableTotalMsg, sc.label, range, format_hours(total), sc.limit / 60));
      // Too few rest days can be judged only once every day is planned, as an open day may still
      // become one.
      if (complete) {
        if (rest_days < sc.rest_days)
          warn(anchor, kWarnVariableOff, fmt::format(kVariableOffMsg, sc.label, range, rest_days, sc.rest_days));
        // Each 14-day half needs two regular days off of its own. Four in the first half and none
        // in the second still warns for the second, even if the period has enough rest days in
        // total.
        if (sc.word == kScheme4w) {
          for (int half = 0; half < 2; ++half) {
            const sys_days h0 = p + days{14 * half}, h1 = h0 + days{13};
            int regular = 0;
            for (sys_days d = h0; d <= h1; d += days{1}) regular += is_type(day(d), kDayRegularOff) ? 1 : 0;
            if (regular < 2)
              warn(clamp_date(h1, b, c), kWarnVariableOff, fmt::format(kFortnightOffMsg, md(h0), md(h1), regular));
          }
        }
      }
      // These weeks count from the period's start, which need not be a Monday. Periods of 14 and
      // 56 days divide evenly by 7, so the last week ends exactly on `end`.
      if (sc.word != kScheme4w) {
        for (sys_days w0 = p; w0 <= end; w0 += days{7}) {
          const sys_days w1 = w0 + days{6};
          std::int64_t week = 0;
          for (sys_days d = w0; d <= w1; d += days{1}) week += minutes(d);
          if (week > kVariableWeekMinutes)
            warn(clamp_date(w1, b, c), kWarnVariableWeek,
                 fmt::format(kVariableWeekMsg, sc.label, md(w0), md(w1), format_hours(week)));
        }
      }
      for (sys_days d = p; d <= end; d += days{1}) {
        if (!is_work(day(d))) continue;
        const auto m = minutes(d);
        if (m > sc.normal_day && m <= kDayCapMinutes)
          warn(d, kWarnVariableDaily,
               fmt::format(kVariableDailyMsg, sc.label, sc.normal_day / 60, format_hours(m)));
      }
    }
  }

  // Moves the kept warnings out of the collected list, so it is meant to be called once, after the
  // rules. The stable sort keeps rule order within a date, and unique removes only equal warnings
  // that end up next to each other.
  std::vector<ComplianceWarning> result(base::Date b, base::Date c) {
    std::vector<ComplianceWarning> kept;
    for (auto& w : out_)
      if (w.date >= b && w.date <= c) kept.push_back(std::move(w));
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return sd(x.date) < sd(y.date); });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
  }

 private:
  const ComplianceSettings& s_;
  sys_days first_;
  const std::vector<std::optional<Arrangement>>& days_;
  std::vector<ComplianceWarning> out_;
};

}  // namespace

// An unknown scheme word or an unreadable start date leaves the default from the struct in place.
// The fallbacks passed for the two numbers repeat the struct's defaults, so change them together.
db::Result<ComplianceSettings> compliance_settings(db::Db& db) {
  ComplianceSettings s;
  auto rest = db::read_app_setting(db, kMinRestKey);
  if (!rest) return std::unexpected(rest.error());
  s.min_rest_minutes = setting_in_range(*rest, 0, 1440, 660);
  auto run = db::read_app_setting(db, kMaxConsecutiveKey);
  if (!run) return std::unexpected(run.error());
  s.max_consecutive_days = setting_in_range(*run, 0, 31, 6);
  auto scheme = db::read_app_setting(db, kVariableHoursKey);
  if (!scheme) return std::unexpected(scheme.error());
  if (*scheme && known_scheme(**scheme)) s.variable_hours = **scheme;
  auto start = db::read_app_setting(db, kVariableStartKey);
  if (!start) return std::unexpected(start.error());
  if (*start)
    if (auto d = base::parse_iso_date(**start)) s.variable_start = *d;
  return s;
}

// The look-back must show a run one day over the limit and a full seven-day window: a limit of 6
// gives 8 days, a limit of 31 gives 32. Both ends then stretch to whole periods or weeks. Under
// "none", 7 January 2026 alone gives 30 December to 11 January.
ComplianceSpan compliance_span(const ComplianceSettings& s, base::Date first, base::Date last) {
  const sys_days b = sd(first), c = sd(last);
  sys_days from = b - days{std::max<std::int64_t>(8, s.max_consecutive_days + 1)};
  sys_days to = c;
  if (const Scheme* sc = scheme_of(s.variable_hours)) {
    from = std::min(from, period_start(*sc, s.variable_start, b));
    to = period_start(*sc, s.variable_start, c) + days{sc->period - 1};
  } else {
    from = std::min(from, monday_of(b));
    to = monday_of(c) + days{6};
  }
  return {at(from), at(to)};
}

// `span_first` must be the date of days[0], and the list should cover compliance_span for the same
// settings and range; missing dates count as unplanned with 0 minutes.
std::vector<ComplianceWarning> compliance_warnings(const ComplianceSettings& s, base::Date span_first,
                                                   const std::vector<std::optional<Arrangement>>& days,
                                                   base::Date first, base::Date last) {
  Rules rules(s, sd(span_first), days);
  rules.day_rules();
  if (const Scheme* sc = scheme_of(s.variable_hours))
    rules.period_rules(*sc, sd(first), sd(last));
  else
    rules.week_rules(sd(first), sd(last));
  return rules.result(first, last);
}

base::Outcome<std::vector<ComplianceWarning>> check_schedule_compliance(db::Db& db, const ComplianceSettings& s, std::int64_t person_id,
                                           std::uint32_t user_no, base::Date first, base::Date last,
                                           bool drafts_count) {
  const auto span = compliance_span(s, first, last);
  db::Status failed;
  const auto hired = employment_limit(db, kEmploymentStartSql, user_no, failed);
  const auto left = employment_limit(db, kEmploymentEndSql, user_no, failed);
  // Checked after both reads, because an empty date alone does not tell a failure from an
  // open-ended employment.
  if (!failed) return db::refused(failed.error());

  std::vector<std::optional<Arrangement>> days;
  for (sys_days d = sd(span.first); d <= sd(span.last); d += std::chrono::days{1}) {
    // Days outside employment still take an empty slot so that the index keeps matching the date.
    // Such a slot ends a consecutive run and makes its period incomplete. The first and last day
    // of employment themselves are settled normally.
    if ((hired && d < sd(*hired)) || (left && d > sd(*left))) {
      days.emplace_back();
      continue;
    }
    auto a = settle_day(db, person_id, user_no, at(d), drafts_count);
    if (!a) return std::unexpected(std::move(a.error()));
    days.push_back(std::move(*a));
  }
  return compliance_warnings(s, span.first, days, first, last);
}

// All checks come before the first write. `min_rest_minutes` only decides whether a reason is
// required and kept; the number itself is not stored here. If a write fails, earlier ones remain
// until the caller rolls back.
base::Outcome<void> save_compliance_settings(db::Db& db, std::string_view scheme,
                                             std::string_view cycle_start, std::string_view reason,
                                             std::int64_t min_rest_minutes) {
  if (!known_scheme(scheme)) return base::refuse(base::RefusalKind::invalid_input, kBadSchemeText);
  const auto start = base::trim_space(cycle_start);
  if (scheme != kSchemeNone && !base::parse_iso_date(start)) return base::refuse(base::RefusalKind::invalid_input, kSchemeStartText);
  const auto why = base::trim_space(reason);
  const bool short_rest = min_rest_minutes < kDefaultMinRest;
  if (short_rest && base::char_count(why) < 3) return base::refuse(base::RefusalKind::invalid_input, kMinRestReasonText);
  if (base::char_count(why) > 200) return base::refuse(base::RefusalKind::invalid_input, kMinRestReasonLongText);

  // With a rest of 660 minutes or more the stored reason is overwritten with an empty text, so an
  // old exception does not linger.
  for (const auto& [key, value] : {std::pair{kVariableHoursKey, scheme}, std::pair{kVariableStartKey, start},
                                   std::pair{kMinRestReasonKey, short_rest ? why : std::string_view{}}})
    if (auto r = db::upsert_app_setting(db, key, value); !r) return base::refuse(base::RefusalKind::storage, r.error());
  return {};
}

// Only the part of a break that falls inside a segment is deducted. A segment from 480 to 1020
// with a break from 720 to 780 gives 540 - 60 = 480. A segment that ends before it starts counts
// as 0.
std::int64_t shift_net_minutes(const Shift& s) {
  std::int64_t net = 0;
  for (const auto& seg : s.segments) net += std::max<std::int64_t>(0, seg.end - seg.start);
  for (const auto& br : s.breaks)
    for (const auto& seg : s.segments) net -= overlap(br, seg);
  return std::max<std::int64_t>(0, net);
}

// A work day adds up its shifts. An auto day lists alternatives and counts the shortest: shifts of
// 480 and 540 net minutes give 480. Any other day type gives 0 even if shifts are listed.
std::int64_t day_scheduled_minutes(const std::optional<Arrangement>& a) {
  if (!a || a->shifts.empty()) return 0;
  if (a->day_type == kDayWork) {
    std::int64_t sum = 0;
    for (const auto& s : a->shifts) sum += shift_net_minutes(s);
    return sum;
  }
  if (a->day_type == kDayAuto) {
    std::int64_t least = shift_net_minutes(a->shifts.front());
    for (const auto& s : a->shifts) least = std::min(least, shift_net_minutes(s));
    return least;
  }
  return 0;
}

// Reads the last segment only, so segments must be in time order. An end at 1080 with a flex of 30
// gives 1110.
std::optional<std::int64_t> shift_latest_end(const Shift& s) {
  if (s.segments.empty()) return std::nullopt;
  return s.segments.back().end + s.flex;
}

bool is_work_day_type(std::string_view day_type) { return day_type == kDayWork || day_type == kDayAuto; }

bool is_rest_day_type(const std::optional<Arrangement>& a) {
  return a && (a->day_type == kDayRest || a->day_type == kDayRegularOff || a->day_type == kDayRestDay);
}

// Works in tenths of an hour, 6 minutes each, without floating point. A remainder of 3 is the tie:
// 489 is 81 tenths and 3 minutes, and the odd 81 goes up to give "8.2". Amounts close to a whole
// hour keep the decimal, so 721 gives "12.0".
std::string format_hours(std::int64_t minutes) {
  if (minutes % 60 == 0) return fmt::format("{}", minutes / 60);
  // The sign is split off because -30 minutes would otherwise lose it: its whole-hour part is 0.
  const bool negative = minutes < 0;
  const std::int64_t m = negative ? -minutes : minutes;
  std::int64_t tenths = m / 6;
  const std::int64_t rest = m % 6;
  if (rest * 2 > 6 || (rest * 2 == 6 && tenths % 2 == 1)) ++tenths;
  return fmt::format("{}{}.{}", negative ? "-" : "", tenths / 10, tenths % 10);
}

}  // namespace attendance
