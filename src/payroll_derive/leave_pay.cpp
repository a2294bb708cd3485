// Leave pay and deductions, the late and absence deductions, the attendance bonus, and the
// pay-out of untaken annual leave at separation.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "payroll/payroll_columns.h"
#include "base/strings.h"
#include "payroll/payroll_helpers.h"
#include "payroll_derive/derive_inputs.h"
#include "payroll_derive/person_steps.h"
#include "people/identity.h"

namespace payroll_derive::detail {

namespace json = base::json;

namespace {

constexpr std::string_view kSickLabel = "病假";
constexpr std::string_view kSickMenstrualLabel = "病假／生理假";
constexpr std::string_view kHalfPaidLabel = "{}半薪扣薪";
constexpr std::string_view kUnpaidSickLabel = "病假逾 30 日扣薪";
constexpr std::string_view kPersonalLabel = "事假扣薪";
constexpr std::string_view kHalfPayLabel = "{}半薪";
constexpr std::string_view kFullPayLabel = "有薪假（特休、公假等）";
constexpr std::string_view kLeaveDeductionFormula = "{} {} × {} 分 {} ÷ {}，從應發扣除";
constexpr std::string_view kHalfPayFormula = "{} {} × {} 分 × 1/2 ÷ {}（加項法，不另扣）";
constexpr std::string_view kFullPayFormula =
    "{} {} × {} 分 ÷ {}（全薪假照給 1 倍；其他假別是否有薪 ⚠ 依假別核對）";

constexpr std::string_view kAttendanceDeductionFormula = "{} {} × {} {} 分 ÷ {}，從應發扣除{}（公司設定扣款）";
constexpr std::string_view kBonusFormula = "全勤 {} 元：{}；發 {} 元";
constexpr std::string_view kNoWholeMonthReason = "破月到離職，依公司設定須做滿整月才發全勤";
constexpr std::string_view kProratedBaseReason = "依在職月薪日數比例 {}/30（基準 {} 元）";
constexpr std::string_view kSickProtectedReason = "病假 {}，本年累計 {}，在保障 {} 日內，不扣";
constexpr std::string_view kSickExcessReason = "本年病假累計 {}，超過保障 {} 日的 {}，依比例扣 {} 元（全勤 ÷ 30 × 日數）";
constexpr std::string_view kLeaveFullReason = "{} {}，依公司設定全扣";
constexpr std::string_view kLeaveProrateReason = "{} {}，依比例扣 {} 元（全勤 ÷ 30 × 日數）";
constexpr std::string_view kLateFullReason = "{} {} 分{}，依公司設定全扣";
constexpr std::string_view kLateProrateReason = "{} {} 分{}，依比例扣 {} 元（全勤 ÷ 30 × 分鐘 ÷ {}）";
constexpr std::string_view kNothingReducedReason = "本月沒有影響全勤的請假，全額發給";

// The braces take the identity predicate on b, filled in once; ?1 is the user position and ?2 the
// year of work_to.
constexpr std::string_view kBalanceSql =
    "SELECT entitled_days,carry_days FROM attendance_leave_balances b WHERE b.user_no=?1 AND {} AND b.year=?2 "
    "AND b.leave_type='annual'";
constexpr std::string_view kNoBalanceWarning =
    "{} 本月離職，但沒有設定 {} 年特休額度，特休未休工資沒有推導；請設定額度或以調整列輸入";
constexpr std::string_view kRateCalcText = "{} {} × 剩餘分鐘 ÷ {}";
constexpr std::string_view kMonthlyCalcText = "月工資 {} ÷ 30 × 剩餘日數";
constexpr std::string_view kPayoutFormula = "{} 年特休 {}、已休 {}、剩 {}；{}（應稅，併入當月扣繳 ⚠）";
constexpr std::string_view kPrepaidFormula = "已付特休未休工資已在離職時先行發放，等額抵銷、不重複匯款";

// Minutes, not days; the two parts together equal the sick and menstrual minutes put in.
struct SickSplit {
  std::int64_t half_paid = 0, unpaid = 0;
};

// Sick leave is half-paid for 30 days a year; menstrual leave is half-paid, and only its days
// beyond 3 a year draw on those 30 days.
SickSplit split_sick_leave(std::int64_t sick, std::int64_t menstrual, std::int64_t ytd_sick, std::int64_t ytd_menstrual,
                           std::int64_t d) {
  // Menstrual minutes of earlier months past the first 3 days have already used up part of the
  // 30-day allowance.
  const std::int64_t earlier_excess = std::max<std::int64_t>(0, ytd_menstrual - 3 * d);
  // Only the newly added excess: the excess including these minutes less the earlier one. With 2
  // days taken before and 2 now, 1 day is beyond.
  const std::int64_t beyond = std::max<std::int64_t>(0, ytd_menstrual + menstrual - 3 * d) - earlier_excess;
  const std::int64_t allowance = std::max<std::int64_t>(0, 30 * d - ytd_sick - earlier_excess);
  // With 28 sick days earlier in the year, 4 sick days now and 1 menstrual day beyond the 3, the
  // allowance is 2 days: 2 of the 5 days are half-paid and 3 unpaid.
  const std::int64_t taken = std::min(allowance, sick + beyond);
  return {(menstrual - beyond) + taken, (sick + beyond) - taken};
}

// Annual, official and unknown types share other_paid, which leave_lines pays in full on
// non-monthly segments. The pointer leads into s, so it holds only while the vector of segments is
// not resized.
std::int64_t* type_slot(LeaveFigures::SegmentLeave& s, std::string_view type) {
  if (type == "sick") return &s.sick;
  if (type == "menstrual") return &s.menstrual;
  if (type == "personal") return &s.personal;
  return &s.other_paid;
}

// Keeps annual, official and other apart where type_slot merges them: the annual total feeds the
// separation pay-out, and the other total the attendance bonus.
void add_month_total(LeaveFigures& f, std::string_view type, std::int64_t minutes) {
  if (type == "sick") f.sick += minutes;
  else if (type == "menstrual") f.menstrual += minutes;
  else if (type == "personal") f.personal += minutes;
  else if (type == "annual") f.annual += minutes;
  else if (type == "official") f.official += minutes;
  else f.other += minutes;
}

json::Object timed_line(const PersonContext& p, std::size_t seg, std::string_view key, std::string_view kind,
                        std::string_view label, std::int64_t amount, std::int64_t minutes, std::string formula) {
  const auto& segments = p.period->segments;
  json::Object l = derived_line(payroll::segment_line_key(key, segments, seg), kind,
                                payroll::segment_line_label(label, segments, seg), amount, std::move(formula), "R8");
  l["minutes"] = minutes;
  return l;
}

}  // namespace

// Sorts the month's leave into segments, then prices it segment by segment. Monthly pay already
// contains the leave time, so the unpaid parts come off as negative lines; other pay types do not
// contain it, so the paid parts are added. attendance_lines and annual_leave_payout need the
// returned figures, so this runs before them.
base::Outcome<LeaveFigures> leave_lines(const PersonContext& p, Lines& lines) {
  const auto& segments = p.period->segments;
  LeaveFigures f;
  f.day_minutes = p.close->day_minutes;
  f.segments.resize(segments.size());
  // A missing or unreadable date falls to the first segment, so its minutes are still counted.
  const auto segment_of = [&](const std::string* date) -> std::size_t {
    if (!date) return 0;
    const auto d = payroll::parse_exact_date(*date);
    return d ? segment_index_on(segments, *d) : 0;
  };
  for (const json::Value* req : p.requests) {
    const std::string* type_text = text_member(*req, "leave_type");
    const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();
    std::int64_t counted = 0;
    const json::Value* days = req->find("days");
    // A request with day entries is judged day by day, so one that crosses the service boundary
    // counts only the days inside; otherwise its start date decides for all its minutes. Entries
    // with no date are counted.
    if (days && days->kind == json::Value::Kind::Array && !days->array.empty()) {
      for (const json::Value& day : days->array) {
        const std::string* date = text_member(day, "work_date");
        if (date && !date->empty() && !date_text_in_service(*date, *p.period)) continue;
        const std::int64_t minutes = int_member(day, "minutes").value_or(0);
        *type_slot(f.segments[segment_of(date && !date->empty() ? date : nullptr)], type) += minutes;
        counted += minutes;
      }
    } else {
      const std::string* start = text_member(*req, "start_date");
      if (start && !start->empty() && !date_text_in_service(*start, *p.period)) continue;
      counted = int_member(*req, "minutes").value_or(0);
      *type_slot(f.segments[segment_of(start)], type) += counted;
    }
    // Here counted holds only the minutes accepted above, so month totals and segment figures
    // agree.
    add_month_total(f, type, counted);
  }
  for (const json::Value* row : p.year_rows) {
    const json::Value* minutes = row->find("minutes");
    const json::Value none;
    const json::Value& m = minutes && minutes->is_object() ? *minutes : none;
    // Assigned, not added, so with several rows the last one stands; a row without a minutes
    // object gives zeros.
    f.ytd_sick = int_member(m, "sick").value_or(0);
    f.ytd_menstrual = int_member(m, "menstrual").value_or(0);
    f.ytd_annual = int_member(m, "annual").value_or(0);
  }
  f.sick_label = std::string(f.menstrual > 0 ? kSickMenstrualLabel : kSickLabel);

  const std::int64_t d = f.day_minutes;
  SickSplit before;
  std::int64_t sick_so_far = 0, menstrual_so_far = 0;
  for (std::size_t seg = 0; seg < segments.size(); ++seg) {
    // The yearly limits are spent in segment order. Each round splits the running totals and takes
    // off the split before it, so no allowance is used twice: after 28 earlier sick days, segments
    // with 1 and 3 sick days get 1 and 1 half-paid days and 0 and 2 unpaid ones.
    sick_so_far += f.segments[seg].sick;
    menstrual_so_far += f.segments[seg].menstrual;
    const SickSplit after = split_sick_leave(sick_so_far, menstrual_so_far, f.ytd_sick, f.ytd_menstrual, d);
    // The fraction is the share of pay taken away from monthly pay, not the share kept.
    struct Item {
      std::string label;
      std::string_view key;
      std::int64_t minutes, numerator, denominator;
    };
    const Item items[] = {
        {fmt::format(kHalfPaidLabel, f.sick_label), "leave:half_paid", after.half_paid - before.half_paid, 1, 2},
        {std::string(kUnpaidSickLabel), "leave:unpaid_sick", after.unpaid - before.unpaid, 1, 1},
        {std::string(kPersonalLabel), "leave:personal", f.segments[seg].personal, 1, 1},
    };
    before = after;
    const PayRate& rate = p.rates[seg];
    const bool monthly = payroll::is_monthly_pay(segments[seg].pay_type);
    for (const Item& item : items) {
      if (item.minutes < 1) continue;
      if (monthly) {
        // Multiplied in 128 bits and rounded once at the end. For 960 half-paid minutes, a rate
        // amount of 48,000 and a divisor of 14,400 it is 46,080,000 ÷ 28,800 = 1,600, entered as
        // -1,600.
        auto amount = amount_overflow_check(
            payroll::div_round_half_away(static_cast<__int128>(item.numerator) * item.minutes * rate.amount,
                                         static_cast<__int128>(item.denominator) * rate.divisor),
            p.label);
        if (!amount) return std::unexpected(amount.error());
        if (*amount == 0) continue;
        lines.emplace_back(timed_line(
            p, seg, item.key, "leave", item.label, -*amount, item.minutes,
            fmt::format(kLeaveDeductionFormula, rate.unit_label, payroll::format_amount(rate.amount), item.minutes,
                        rate_multiplier_text(item.numerator, item.denominator), rate.divisor_text)));
      } else if (item.key == "leave:half_paid") {
        // Pay that is not monthly has nothing to take off, so unpaid sick and personal leave give
        // no line here; only the half-paid part does, as an addition.
        auto amount = amount_overflow_check(
            payroll::div_round_half_away(static_cast<__int128>(item.minutes) * rate.amount,
                                         static_cast<__int128>(2) * rate.divisor),
            p.label);
        if (!amount) return std::unexpected(amount.error());
        lines.emplace_back(timed_line(p, seg, "paid_leave:half", "paid_leave",
                                      fmt::format(kHalfPayLabel, f.sick_label), *amount, item.minutes,
                                      fmt::format(kHalfPayFormula, rate.unit_label,
                                                  payroll::format_amount(rate.amount), item.minutes,
                                                  rate.divisor_text)));
      }
    }
  }
  for (std::size_t seg = 0; seg < segments.size(); ++seg) {
    const std::int64_t minutes = f.segments[seg].other_paid;
    // Monthly segments are skipped because the salary already covers these minutes.
    if (payroll::is_monthly_pay(segments[seg].pay_type) || minutes < 1) continue;
    const PayRate& rate = p.rates[seg];
    auto amount = amount_overflow_check(
        payroll::div_round_half_away(static_cast<__int128>(minutes) * rate.amount, rate.divisor), p.label);
    if (!amount) return std::unexpected(amount.error());
    lines.emplace_back(timed_line(p, seg, "paid_leave:full", "paid_leave", kFullPayLabel, *amount, minutes,
                                  fmt::format(kFullPayFormula, rate.unit_label, payroll::format_amount(rate.amount),
                                              minutes, rate.divisor_text)));
  }
  return f;
}

// Works in two parts with separate rules: deductions for late and absent minutes follow the deduct
// switches and touch only monthly segments, while the attendance bonus follows its own methods and
// uses the totals over all segments. The same lateness can therefore lead to both a deduction and
// a smaller bonus.
base::Outcome<void> attendance_lines(const PersonContext& p, const LeaveFigures& leave, Lines& lines) {
  const auto& segments = p.period->segments;
  const payroll::PayrollRules& rules = *p.rules;
  std::vector<std::int64_t> late(segments.size()), absent(segments.size());
  // Days whose exception was acknowledged. Their minutes still count in full; these numbers only
  // fill the note in the texts.
  std::int64_t acked_late = 0, acked_absent = 0;
  // Closes before schema 4 carry no late or absent minutes.
  if (p.close->schema >= 4) {
    for (const json::Value* row : p.days) {
      const auto date = date_in_service(*row, *p.period);
      if (!date) continue;
      const std::size_t seg = segment_index_on(segments, *date);
      const std::int64_t l = positive_minutes(*row, "late_minutes") + positive_minutes(*row, "early_minutes");
      const std::int64_t a = positive_minutes(*row, "absent_minutes");
      late[seg] += l;
      absent[seg] += a;
      if (l >= 1 && exception_acknowledged(*row, "late_early")) ++acked_late;
      if (a >= 1 && exception_acknowledged(*row, "absent")) ++acked_absent;
    }
  }
  std::int64_t late_total = 0, absent_total = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    late_total += late[i];
    absent_total += absent[i];
  }

  struct Deduction {
    bool on;
    std::string_view key, label, short_label;
    const std::vector<std::int64_t>* minutes;
    std::int64_t acked;
  };
  const Deduction deductions[] = {
      {rules.late_early_deduct, "late_early", "遲到早退扣款", "遲到早退", &late, acked_late},
      {rules.absent_deduct, "absent", "曠職扣薪", "曠職", &absent, acked_absent},
  };
  for (const Deduction& dd : deductions) {
    if (!dd.on) continue;
    for (std::size_t seg = 0; seg < segments.size(); ++seg) {
      const std::int64_t minutes = (*dd.minutes)[seg];
      if (minutes < 1 || !payroll::is_monthly_pay(segments[seg].pay_type)) continue;
      const PayRate& rate = p.rates[seg];
      auto amount = amount_overflow_check(
          payroll::div_round_half_away(static_cast<__int128>(minutes) * rate.amount, rate.divisor), p.label);
      if (!amount) return std::unexpected(amount.error());
      if (*amount == 0) continue;
      // The note on each segment's line carries the month's count of acknowledged days, not the
      // segment's own.
      lines.emplace_back(timed_line(p, seg, dd.key, "leave", dd.label, -*amount, minutes,
                                    fmt::format(kAttendanceDeductionFormula, rate.unit_label,
                                                payroll::format_amount(rate.amount), dd.short_label, minutes,
                                                rate.divisor_text, acknowledged_days_note(dd.acked))));
    }
  }

  const std::int64_t amount = rules.attendance_bonus_amount;
  // From here on only the bonus is at stake; the deductions above are already in lines and stay
  // whether or not a bonus is set.
  if (amount <= 0) return {};
  const bool all_types = rules.bonus_pay_types == "all";
  const bool any_monthly = std::ranges::any_of(segments, [](const auto& s) { return payroll::is_monthly_pay(s.pay_type); });
  const bool all_monthly = std::ranges::all_of(segments, [](const auto& s) { return payroll::is_monthly_pay(s.pay_type); });
  // A bonus limited to monthly pay gives no line at all to someone without a monthly segment, not
  // a line of zero.
  if (!any_monthly && !all_types) return {};
  std::int64_t day_count = p.period->employed_days;
  // With mixed pay types under that limit, only the days of the monthly segments earn the bonus.
  if (!all_types && !all_monthly) {
    day_count = 0;
    for (const auto& s : segments)
      if (payroll::is_monthly_pay(s.pay_type)) day_count += s.pay_days;
  }

  std::vector<std::string> reasons;
  std::int64_t base = amount;
  // The whole-month rule comes first and settles the base at 0. The proration after it looks at
  // the day count, not at full_month, so a full month with only 20 monthly days is prorated too,
  // unless the setting is "full": a bonus of 3,000 gives 2,000.
  if (!p.period->full_month && rules.bonus_partial_month == "none") {
    base = 0;
    reasons.emplace_back(kNoWholeMonthReason);
  } else if (day_count < 30 && rules.bonus_partial_month != "full") {
    auto b = amount_overflow_check(payroll::div_round_half_away(static_cast<__int128>(day_count) * amount, 30), p.label);
    if (!b) return std::unexpected(b.error());
    base = *b;
    reasons.push_back(fmt::format(kProratedBaseReason, day_count, payroll::format_amount(base)));
  }

  const std::int64_t d = leave.day_minutes;
  // Held in 128 bits, since several cuts, each as large as 64 bits allow, may be added before the
  // base is compared.
  __int128 reduced = 0;
  // Cuts are measured on the full bonus, even when base was prorated. With 3,000 and a 480-minute
  // day, 240 minutes cost 240 × 3,000 ÷ 14,400 = 50.
  const auto per_day_share = [&](std::int64_t minutes) {
    return amount_overflow_check(
        payroll::div_round_half_away(static_cast<__int128>(minutes) * amount, static_cast<__int128>(d) * 30), p.label);
  };
  if (base >= 1) {
    if (leave_affects_bonus(rules, "sick") && leave.sick >= 1) {
      // A setting below 10 is raised to 10 protected days.
      const std::int64_t protected_days = rules.sick_protected_days >= 10 ? rules.sick_protected_days : 10;
      const __int128 limit = static_cast<__int128>(protected_days) * d;
      const __int128 cumulative = static_cast<__int128>(leave.ytd_sick) + leave.sick;
      // Only the excess new this month costs anything; the part from earlier months is subtracted.
      // With 10 protected days, 9 earlier and 3 now give an excess of 2 days, while 11 earlier and
      // 1 now give 2 - 1 = 1 day.
      const __int128 now = std::max<__int128>(0, cumulative - limit);
      const __int128 earlier = std::max<__int128>(0, leave.ytd_sick - limit);
      const auto cumulative_text = day_fraction_text(static_cast<std::int64_t>(cumulative), d);
      if (now == earlier) {
        reasons.push_back(
            fmt::format(kSickProtectedReason, day_fraction_text(leave.sick, d), cumulative_text, protected_days));
      } else {
        // Never a stop: a reduction beyond 64 bits takes the whole bonus.
        const std::int64_t cut =
            payroll::div_round_half_away(static_cast<__int128>(amount) * (now - earlier), static_cast<__int128>(d) * 30)
                .value_or(amount);
        reduced += cut;
        reasons.push_back(fmt::format(kSickExcessReason, cumulative_text, protected_days,
                                      day_fraction_text(static_cast<std::int64_t>(now - earlier), d),
                                      payroll::format_amount(cut)));
      }
    }
    const std::pair<std::string_view, std::int64_t> candidates[] = {{"personal", leave.personal}, {"other", leave.other}};
    // Both types follow personal_method, where a value other than "full" means a share by the day.
    for (const auto& [type, minutes] : candidates) {
      if (minutes < 1 || !leave_affects_bonus(rules, type)) continue;
      std::string_view label = type;
      for (const auto& t : payroll::RULE_LEAVE_TYPES)
        if (t.key == type) label = t.label;
      if (rules.personal_method == "full") {
        reduced += amount;
        reasons.push_back(fmt::format(kLeaveFullReason, label, day_fraction_text(minutes, d)));
      } else {
        auto cut = per_day_share(minutes);
        if (!cut) return std::unexpected(cut.error());
        reduced += *cut;
        reasons.push_back(fmt::format(kLeaveProrateReason, label, day_fraction_text(minutes, d),
                                      payroll::format_amount(*cut)));
      }
    }
    const struct {
      std::string_view method, short_label;
      std::int64_t minutes, acked;
    } lateness[] = {{rules.late_bonus_method, "遲到早退", late_total, acked_late},
                    {rules.absent_bonus_method, "曠職", absent_total, acked_absent}};
    // A method other than "full" or "prorate" neither cuts the bonus nor gives a reason.
    for (const auto& l : lateness) {
      if (l.minutes < 1) continue;
      if (l.method == "full") {
        reduced += amount;
        reasons.push_back(fmt::format(kLateFullReason, l.short_label, l.minutes, acknowledged_days_note(l.acked)));
      } else if (l.method == "prorate") {
        auto cut = per_day_share(l.minutes);
        if (!cut) return std::unexpected(cut.error());
        reduced += *cut;
        reasons.push_back(fmt::format(kLateProrateReason, l.short_label, l.minutes, acknowledged_days_note(l.acked),
                                      payroll::format_amount(*cut), d));
      }
    }
  }
  // Cuts can exceed the base, as when two full ones meet a prorated base; the bonus then ends at
  // 0, never below. The line is still written, so its formula shows the reasons.
  const std::int64_t payable = static_cast<std::int64_t>(std::max<__int128>(0, base - reduced));
  if (reasons.empty()) reasons.emplace_back(kNothingReducedReason);
  std::string joined;
  for (const std::string& r : reasons) {
    if (!joined.empty()) joined += base::kClauseJoin;
    joined += r;
  }
  lines.emplace_back(derived_line("attendance_bonus", "attendance_bonus", "全勤獎金", payable,
                                  fmt::format(kBonusFormula, payroll::format_amount(amount), joined,
                                              payroll::format_amount(payable)),
                                  "R4"));
  return {};
}

// Compares the year's entitlement with what was taken and pays the rest at separation. It needs
// the figures of leave_lines for the taken minutes and the day length, and wage_base for monthly
// pay. With no separation, no balance row or nothing left it succeeds without a line; of these
// only the missing balance leaves a warning.
base::Outcome<void> annual_leave_payout(db::Db& db, const PersonContext& p, std::int64_t wage_base,
                                  const LeaveFigures& leave, Lines& lines, Warnings& warnings) {
  if (!p.period->separation) return {};
  const int year = static_cast<int>(p.period->work_to.year());
  static const std::string sql = fmt::format(kBalanceSql, people::current_identity_predicate("b"));
  auto st = db.prepare_cached(sql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(static_cast<std::int64_t>(p.user_no), year); !b) return db::refused(b.error());
  auto found = (*st)->step();
  if (!found) return db::refused(found.error());
  if (!*found) {
    warnings.push_back(fmt::format(kNoBalanceWarning, p.label, year));
    return {};
  }
  double days = 0;
  // Entitled and carried days are added up. SQLite types each value by itself, so integers and
  // reals are both accepted; NULL or text is refused instead of counting as 0.
  for (int col = 0; col < 2; ++col) {
    const db::Value v = (*st)->value(col);
    if (v.type == db::Value::Type::Integer) days += static_cast<double>(v.i);
    else if (v.type == db::Value::Type::Real) days += v.r;
    else
      return db::refused(
          db::Error{db::ErrorKind::InvalidColumnType, 0, (*st)->column_name(col) + " is not a number"});
  }
  const std::int64_t d = leave.day_minutes;
  // Whole minutes from here on: 7.5 days of 480 are 3,600.
  const double exact = std::round(days * static_cast<double>(d));
  std::int64_t entitled = 0;
  // Converting a double outside the range of the integer type is undefined in C++, so NaN and
  // extreme values are settled before the cast; 9.2e18 lies just below the 64-bit limit.
  if (std::isnan(exact)) entitled = 0;
  else if (exact >= 9.2e18) entitled = std::numeric_limits<std::int64_t>::max();
  else if (exact <= -9.2e18) entitled = std::numeric_limits<std::int64_t>::min();
  else entitled = static_cast<std::int64_t>(exact);
  const __int128 used = static_cast<__int128>(leave.ytd_annual) + leave.annual;
  const __int128 remaining = static_cast<__int128>(entitled) - used;
  // Leave taken beyond the entitlement is not charged back.
  if (remaining <= 0) return {};

  const auto& segments = p.period->segments;
  std::optional<std::int64_t> priced;
  std::string calc;
  // The last segment's pay type decides how the whole remainder is priced.
  if (!segments.empty() && !payroll::is_monthly_pay(segments.back().pay_type)) {
    const PayRate& rate = p.rates.back();
    priced = payroll::div_round_half_away(remaining * rate.amount, rate.divisor);
    calc = fmt::format(kRateCalcText, rate.unit_label, payroll::format_amount(rate.amount), rate.divisor_text);
  } else {
    // A day is worth a thirtieth of wage_base: 5 days left, or 2,400 minutes, at 45,000 give 2,400
    // × 45,000 ÷ 14,400 = 7,500.
    priced = payroll::div_round_half_away(remaining * wage_base, static_cast<__int128>(d) * 30);
    calc = fmt::format(kMonthlyCalcText, payroll::format_amount(wage_base));
  }
  auto amount = amount_overflow_check(priced, p.label);
  if (!amount) return std::unexpected(amount.error());
  // Fits: the remainder is below the saturated entitlement.
  const auto remaining_minutes = static_cast<std::int64_t>(std::min<__int128>(remaining, std::numeric_limits<std::int64_t>::max()));
  json::Object payout = derived_line(
      "annual_leave_payout", "annual_leave_payout", "特休未休工資", *amount,
      fmt::format(kPayoutFormula, year, day_fraction_text(entitled, d),
                  day_fraction_text(static_cast<std::int64_t>(used), d), day_fraction_text(remaining_minutes, d), calc),
      "R7");
  payout["minutes"] = remaining_minutes;
  lines.emplace_back(std::move(payout));
  // The pay-out line stays and an equal deduction offsets it, so the two sum to zero while both
  // remain visible.
  if (p.period->leave_prepaid)
    lines.emplace_back(derived_line("annual_leave_prepaid", "deduction", "離職先行結清", -*amount,
                                    std::string(kPrepaidFormula), "R7", true));
  return {};
}

}  // namespace payroll_derive::detail
