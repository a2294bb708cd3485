/*
 * Works out one person's pay month from the hire and leave dates, the profile versions and the
 * month override. split_payroll_period clips employment to the month, turns the versions in force
 * into segments, fits their days to the 30-day basis and sums the monthly base pay. It then picks
 * the version for the insured amounts, counts insured days and decides the health charge, and
 * copies the result into a JSON document. The steps build on each other: days must be spread
 * before amounts are computed, and both must be final before the document is built.
 */
#include "payroll/payroll_period.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "payroll/payroll_helpers.h"

namespace payroll {
namespace {

namespace json = base::json;
using std::chrono::sys_days;

constexpr std::string_view kBadMonthText = "月份無效";
// The period before the first version, the day before it, and its effective date.
constexpr std::string_view kFirstVersionLateTemplate =
    "{}～{} 沒有薪資設定（第一個版本 {} 才生效）；請把新人薪資設定的生效日改為到職日";
constexpr std::string_view kOverflowTemplate = "人員 #{} 的本薪分段金額超出整數可表示範圍；已停止試算";

constexpr std::string_view kDailyFormula = "日薪 {} 元，依出勤日數計薪（見應發項目），沒有月薪本薪";
constexpr std::string_view kHourlyFormula = "時薪 {} 元，依實際工時計薪（見應發項目），沒有月薪本薪";
constexpr std::string_view kWholeMonthFormula = "全月在職，月薪 {} 元不折算";
constexpr std::string_view kProratedFormula = "月薪 {} × {} 日 ÷ 30";
constexpr std::string_view kLabelFromTemplate = "{}（{} 起）";
constexpr std::string_view kKeyAtTemplate = "{}@{}";

constexpr std::string_view kNotInsuredText = "本月未加保，健保不收";
constexpr std::string_view kEndedBeforeStartText = "本月退保早於加保日，健保不收";
constexpr std::string_view kEndedMidMonthTemplate = "{} 退保（月中），健保本月不收";
constexpr std::string_view kMovedOutText = "月底當日已轉出，健保本月不收";
constexpr std::string_view kChargedText = "月底在保，健保收全月";
constexpr std::string_view kRuleRef = "R5、R6";

constexpr std::string_view kMonthly = "monthly";
constexpr std::string_view kDaily = "daily";
constexpr std::string_view kHourly = "hourly";

constexpr std::string_view kEmploymentSql = "SELECT employment_start,employment_end FROM users WHERE user_no=?1";
constexpr std::string_view kVersionsSql =
    "SELECT id,effective_from,base_salary,insured_from,pay_type,daily_rate,hourly_rate FROM live_payroll_profiles "
    "WHERE user_no=?1 ORDER BY effective_from";
constexpr std::string_view kOverrideSql =
    "SELECT insured_start,insured_end,health_moved_out,leave_prepaid FROM live_payroll_month_overrides "
    "WHERE user_no=?1 AND month=?2 ORDER BY id DESC LIMIT 1";

// One profile version with its texts already parsed. `rate` stays 0 for monthly pay, and
// `grade_date` is the day from which the version's insured amounts count, which may differ from
// `effective`.
struct Version {
  std::int64_t id = 0;
  std::string pay_type;
  std::int64_t base_salary = 0;
  base::Date effective{};
  base::Date grade_date{};
  std::int64_t rate = 0;
};

struct Override {
  std::string insured_start;
  std::string insured_end;
  bool health_moved_out = false;
  bool leave_prepaid = false;
};

// A date that does not parse is treated like a missing one: a bad hire date leaves the person out
// of the month, and a bad leave date means still employed.
std::optional<base::Date> date_or_unset(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_exact_date(*text);
}

// Maps the stored text to one of the three values that the rest of the code compares with.
// "part_time" becomes hourly, and an unknown text falls back to monthly.
std::string normal_pay_type(std::string_view stored) {
  if (stored == kDaily) return std::string(kDaily);
  if (stored == kHourly || stored == "part_time") return std::string(kHourly);
  return std::string(kMonthly);
}

// Counts both ends, so the 1st to the 1st is one day.
std::int64_t days_between(base::Date from, base::Date to) {
  return (sys_days(to) - sys_days(from)).count() + 1;
}

base::Date day_before(base::Date d) { return base::Date(sys_days(d) - std::chrono::days(1)); }

unsigned day_of(base::Date d) { return static_cast<unsigned>(d.day()); }

// Index of the last version whose effective date is not after the day.
std::optional<std::size_t> in_force_on(const std::vector<Version>& versions, base::Date day) {
  // Relies on the versions being in ascending order of effective date, as kVersionsSql returns
  // them; the last match is then the latest one.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < versions.size(); ++i)
    if (versions[i].effective <= day) found = i;
  return found;
}

base::Outcome<std::vector<Version>> read_versions(db::Db& db, std::uint32_t user_no) {
  auto st = db.prepare_cached(kVersionsSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no); !b) return db::refused(b.error());
  std::vector<Version> out;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto effective = parse_exact_date((*st)->text(1));
    // A version without a readable effective date can't be placed in time and is passed over.
    if (!effective) continue;
    Version v;
    v.id = (*st)->int64(0);
    v.effective = *effective;
    v.base_salary = (*st)->int64(2);
    v.grade_date = parse_exact_date((*st)->text(3)).value_or(*effective);
    v.pay_type = normal_pay_type((*st)->text(4));
    // Only the rate that belongs to the pay type is read. A leftover daily rate on a monthly
    // version would otherwise keep two equal versions from merging into one segment.
    if (v.pay_type == kDaily) v.rate = (*st)->int64(5);
    if (v.pay_type == kHourly) v.rate = (*st)->int64(6);
    out.push_back(std::move(v));
  }
  return out;
}

base::Outcome<Override> read_override(db::Db& db, std::uint32_t user_no, std::string_view month) {
  auto st = db.prepare_cached(kOverrideSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no, month); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  // No override row gives unset dates and false flags, so the employment dates apply.
  if (!*row) return Override{};
  return Override{(*st)->text(0), (*st)->text(1), (*st)->int64(2) != 0, (*st)->int64(3) != 0};
}

// Takes one day at a time from the last segment (of those `counted`) with at least two days
// while the counted sum is at least `limit`; the sum ends below it unless no segment can give.
template <class Counted>
void cut_below(std::vector<PaySegment>& segments, std::int64_t limit, Counted counted) {
  for (;;) {
    std::int64_t sum = 0;
    for (const auto& s : segments)
      if (counted(s)) sum += s.pay_days;
    if (sum < limit) return;
    // Searches from the end and spares segments of a single day, so none is cut to zero. With
    // limit 31, days of 30 and 1 become 29 and 1, because the last one can't give. Each pass takes
    // one day, so the loop ends.
    auto giver = std::find_if(segments.rbegin(), segments.rend(),
                              [&](const PaySegment& s) { return counted(s) && s.pay_days >= 2; });
    if (giver == segments.rend()) return;
    --giver->pay_days;
  }
}

void spread_pay_days(std::vector<PaySegment>& segments, bool full_month, bool all_monthly) {
  for (auto& s : segments) s.pay_days = days_between(s.from, s.to);
  const auto any = [](const PaySegment&) { return true; };
  // A full month on monthly pay must come to exactly 30 days, whatever its calendar length. In
  // February, 10 + 18 days become 10 + 20; in a 31-day month, 15 + 16 become 15 + 15.
  if (full_month && all_monthly) {
    if (segments.size() == 1) {
      segments.front().pay_days = 30;
      return;
    }
    std::int64_t sum = 0;
    for (const auto& s : segments) sum += s.pay_days;
    if (sum < 30) segments.back().pay_days += 30 - sum;
    else cut_below(segments, 31, any);
    return;
  }
  if (full_month) {
    // With mixed pay types only the monthly days are held to at most 29. If the 1st is paid daily
    // and the 2nd to the 31st monthly, the monthly segment goes from 30 days to 29.
    cut_below(segments, 30, [](const PaySegment& s) { return s.pay_type == kMonthly; });
    return;
  }
  // A part month must not reach the 30 days of a full one: work from the 2nd to the 31st counts
  // 29.
  cut_below(segments, 30, any);
}

// Insured days of the month on the 30-day basis. An unset `to` means the coverage is still open.
std::int64_t insured_days_of(base::Date first, base::Date last, base::Date from, std::optional<base::Date> to) {
  if (from > last) return 0;
  if (to && *to < first) return 0;
  if (!to || *to > last) {
    // Coverage that runs past the month's end counts up to day 30: from the 16th it gives 15 days.
    // From the 31st the difference is 0, which is raised to one day.
    if (from <= first) return 30;
    return std::max<std::int64_t>(1, 31 - static_cast<std::int64_t>(day_of(from)));
  }
  if (*to < from) return 0;
  // Coverage ending within the month counts both ends, with day 31 treated as day 30. The 10th to
  // the 20th gives 11 days, and the 31st alone gives 1.
  const std::int64_t start = from <= first ? 1 : std::min<std::int64_t>(day_of(from), 30);
  const std::int64_t end = std::min<std::int64_t>(day_of(*to), 30);
  return std::max<std::int64_t>(end - start, 0) + 1;
}

std::string formula_of(const PaySegment& s, bool whole_month) {
  if (s.pay_type == kDaily) return fmt::format(kDailyFormula, s.rate);
  if (s.pay_type == kHourly) return fmt::format(kHourlyFormula, s.rate);
  if (whole_month) return fmt::format(kWholeMonthFormula, s.base_salary);
  return fmt::format(kProratedFormula, s.base_salary, s.pay_days);
}

}  // namespace

bool is_monthly_pay(std::string_view pay_type) { return pay_type == kMonthly; }

// The product is formed in 128 bits, so it can't overflow before the division. With 30,000 and 16
// days the result is 16,000; 31 days still give 30,000.
std::optional<std::int64_t> prorate_by_30(std::int64_t amount, std::int64_t days) {
  if (days >= 30) return amount;
  return div_round_half_away(static_cast<__int128>(amount) * days, 30);
}

std::string date_text(base::Date d) { return base::format_date(d); }

// The first segment keeps the bare key, so a month without a split has the same keys as before any
// suffix; an index out of range also gets the bare key.
std::string segment_line_key(std::string_view key, const std::vector<PaySegment>& segments, std::size_t index) {
  if (index == 0 || index >= segments.size()) return std::string(key);
  return fmt::format(kKeyAtTemplate, key, date_text(segments[index].from));
}

// Unlike the key, the label of the first segment also carries its start date once the month is
// split.
std::string segment_line_label(std::string_view label, const std::vector<PaySegment>& segments, std::size_t index) {
  if (segments.size() < 2 || index >= segments.size()) return std::string(label);
  const base::Date from = segments[index].from;
  return fmt::format(kLabelFromTemplate, label,
                     fmt::format("{}/{}", static_cast<unsigned>(from.month()), static_cast<unsigned>(from.day())));
}

base::Outcome<PeriodResult> split_payroll_period(db::Db& db, std::uint32_t user_no, std::string_view month) {
  auto days = month_first_last_day(month);
  if (!days) return std::unexpected(days.error());
  const auto first = parse_exact_date(days->first);
  const auto last = parse_exact_date(days->last);
  if (!first || !last) return base::refuse(base::RefusalKind::invalid_input, kBadMonthText);

  std::optional<base::Date> start, end;
  {
    auto st = db.prepare_cached(kEmploymentSql);
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(user_no); !b) return db::refused(b.error());
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    // A person number without a user row is reported as a database error, not as a person left
    // out.
    if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
    start = date_or_unset((*st)->opt_text(0));
    end = date_or_unset((*st)->opt_text(1));
  }
  auto versions = read_versions(db, user_no);
  if (!versions) return std::unexpected(versions.error());
  const auto id_on = [&](base::Date d) -> std::optional<std::int64_t> {
    if (auto i = in_force_on(*versions, d)) return (*versions)[*i].id;
    return std::nullopt;
  };

  if (!start) return PeriodResult{PeriodLeftOut{id_on(*last), std::string(kNoHireDateText)}};
  const base::Date work_from = std::max(*start, *first);
  const base::Date work_to = end ? std::min(*end, *last) : *last;
  // Taken on the last work day rather than the month's last day, so a version that starts after
  // the person left is not used.
  const auto last_index = in_force_on(*versions, work_to);
  // Employed only outside the month: nothing to pay, as for a month without a version.
  if (!last_index || work_from > work_to) return PeriodResult{NoPayProfile{}};
  const auto first_index = in_force_on(*versions, work_from);
  // A version covers the last work day but none covers the first, so `versions` is not empty.
  // Hired on the 5th with a first version from the 10th, the person is left out and the text names
  // the 5th to the 9th as the gap.
  if (!first_index) {
    const base::Date first_effective = versions->front().effective;
    return PeriodResult{PeriodLeftOut{
        (*versions)[*last_index].id, fmt::format(kFirstVersionLateTemplate, date_text(work_from),
                                                 date_text(day_before(first_effective)), date_text(first_effective))}};
  }

  PayPeriod period;
  period.work_from = work_from;
  period.work_to = work_to;
  std::vector<PaySegment>& segments = period.segments;
  for (std::size_t k = *first_index; k <= *last_index; ++k) {
    const Version& v = (*versions)[k];
    const base::Date seg_from = k == *first_index ? work_from : v.effective;
    // A version lasts until the day before the next one starts, but not beyond the last work day.
    const base::Date seg_to =
        k + 1 < versions->size() ? std::min(work_to, day_before((*versions)[k + 1].effective)) : work_to;
    // Neighbours on equal terms become one segment, which keeps the first version's id. This
    // avoids a split, and separate rounding, where the pay did not change.
    if (!segments.empty() && segments.back().base_salary == v.base_salary && segments.back().pay_type == v.pay_type &&
        segments.back().rate == v.rate) {
      segments.back().to = seg_to;
      continue;
    }
    segments.push_back(PaySegment{v.pay_type, 0, v.base_salary, 0, v.rate, v.id, seg_from, seg_to});
  }

  // Leaving on the month's last day still counts as a full month.
  period.full_month = *start <= *first && work_to == *last;
  const bool all_monthly =
      std::all_of(segments.begin(), segments.end(), [](const PaySegment& s) { return s.pay_type == kMonthly; });
  spread_pay_days(segments, period.full_month, all_monthly);
  const bool whole_month = period.full_month && all_monthly && segments.size() == 1;

  const std::string overflow = fmt::format(kOverflowTemplate, user_no);
  for (auto& s : segments) {
    // Daily and hourly segments keep amount 0 and add nothing to the base salary. For 30,000 over
    // 15 days and 33,000 over 15 days, the amounts are 15,000 and 16,500, together 31,500.
    if (s.pay_type != kMonthly) continue;
    if (whole_month) {
      s.amount = s.base_salary;
    } else {
      auto a = div_round_half_away(static_cast<__int128>(s.pay_days) * s.base_salary, 30);
      if (!a) return base::refuse(base::RefusalKind::invalid_input, overflow);
      s.amount = *a;
    }
    if (__builtin_add_overflow(period.base_salary, s.amount, &period.base_salary))
      return base::refuse(base::RefusalKind::invalid_input, overflow);
  }

  // Capped at 29 like the pay days, so 30 stands only for a full month.
  period.employed_days = period.full_month ? 30 : std::min<std::int64_t>(days_between(work_from, work_to), 29);
  period.profile_id = (*versions)[*last_index].id;

  // Picks the version with the latest grade date that has been reached by the last work day; on a
  // tie the later version wins. A raise effective on the 10th whose insured amounts start next
  // month leaves the earlier version's amounts in place. If no date has been reached, the version
  // in force is used.
  std::optional<std::size_t> grade;
  for (std::size_t k = 0; k <= *last_index; ++k) {
    const Version& v = (*versions)[k];
    if (v.grade_date > work_to) continue;
    if (!grade || v.grade_date >= (*versions)[*grade].grade_date) grade = k;
  }
  period.grade_profile_id = (*versions)[grade.value_or(*last_index)].id;

  auto override_row = read_override(db, user_no, month);
  if (!override_row) return std::unexpected(override_row.error());
  const Override& ov = *override_row;
  period.leave_prepaid = ov.leave_prepaid;
  // The override's dates come first; without them coverage follows employment, and with no leave
  // date either it stays open.
  const base::Date insured_from = parse_exact_date(ov.insured_start).value_or(*start);
  std::optional<base::Date> insured_to = parse_exact_date(ov.insured_end);
  if (!insured_to) insured_to = end;
  period.insured_days = insured_days_of(*first, *last, insured_from, insured_to);

  std::string health_note;
  // The order matters: the first case that applies gives the note, and only the last one charges.
  // The test is coverage on the month's last day, not the day count: coverage ending on the 30th
  // of a 31-day month can count 30 insured days and still bring no health charge.
  if (insured_from > *last) {
    health_note = kNotInsuredText;
  } else if (insured_to && *insured_to < insured_from) {
    health_note = kEndedBeforeStartText;
  } else if (insured_to && *insured_to < *last) {
    health_note = fmt::format(kEndedMidMonthTemplate, date_text(*insured_to));
  } else if (ov.health_moved_out) {
    health_note = kMovedOutText;
  } else {
    period.health_charged = true;
    health_note = kChargedText;
  }
  period.separation = end && *end >= *first && *end <= *last;

  std::vector<std::int64_t> ids;
  // Versions merged into an earlier segment are listed too, along with the grade version, which
  // may lie before the first segment. Sorting comes first because std::unique removes only
  // adjacent duplicates.
  for (std::size_t k = *first_index; k <= *last_index; ++k) ids.push_back((*versions)[k].id);
  ids.push_back(period.grade_profile_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  json::Array segment_docs;
  for (const auto& s : segments)
    segment_docs.push_back(json::Object{{"amount", s.amount},
                                        {"base_salary", s.base_salary},
                                        {"formula", formula_of(s, whole_month)},
                                        {"from", date_text(s.from)},
                                        {"pay_days", s.pay_days},
                                        {"pay_type", s.pay_type},
                                        {"profile_id", s.profile_id},
                                        {"rate", s.rate},
                                        {"to", date_text(s.to)}});
  json::Array id_docs(ids.begin(), ids.end());
  // Holds the raw override values beside the resolved dates, so the two can be compared later.
  // `insured_to` is an empty value while coverage is open.
  period.document = json::Object{
      {"base_salary", period.base_salary},
      {"employed_days", period.employed_days},
      {"full_month", period.full_month},
      {"grade_profile_id", period.grade_profile_id},
      {"health_charged", period.health_charged},
      {"health_note", health_note},
      {"insured_days", period.insured_days},
      {"insured_from", date_text(insured_from)},
      {"insured_to", insured_to ? json::Value(date_text(*insured_to)) : json::Value()},
      {"overrides", json::Object{{"health_moved_out", ov.health_moved_out},
                                 {"insured_end", ov.insured_end},
                                 {"insured_start", ov.insured_start},
                                 {"leave_prepaid", ov.leave_prepaid}}},
      {"profile_id", period.profile_id},
      {"profile_ids", std::move(id_docs)},
      {"rule_ref", kRuleRef},
      {"segments", std::move(segment_docs)},
      {"separation", period.separation},
      {"work_from", date_text(work_from)},
      {"work_to", date_text(work_to)},
  };
  return PeriodResult{std::move(period)};
}

}  // namespace payroll
