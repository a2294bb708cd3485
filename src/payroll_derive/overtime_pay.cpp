// Overtime and holiday-work tiers, and the work pay of daily and hourly segments.
#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "payroll/industry_templates.h"
#include "payroll/payroll_helpers.h"
#include "payroll_derive/derive_inputs.h"
#include "payroll_derive/person_steps.h"

namespace payroll_derive::detail {

namespace json = base::json;

namespace {

// Pushed for a monthly-paid person who has worked minutes on a holiday but no payable overtime.
// The extra day is still priced, so the text asks for a check of the calendar and does not
// announce a refusal.
constexpr std::string_view kHolidayNoRequestWarning =
    "{} 在 {} 國定假日有排班出勤但未提加班單，已依勞基法第 39 條加發 1 日；若已調移假日請於行事曆調整";
constexpr std::string_view kLegacyRestNote =
    "；舊式班表不區分例假與休息日，不上班的日子一律以休息日計，請自行核對";
constexpr std::string_view kDayLineFormula = "{} {} × {} 日 × 480 分 ÷ {}（當日有出勤即加發 1 日，8 小時內免稅）";
constexpr std::string_view kMinuteLineFormula = "{} {} × {} 分 ÷ {}（依實際出勤時數加發 1 倍，8 小時內免稅）";
constexpr std::string_view kBucketFormula = "{} {} × {} 分 {} ÷ {}{}";
// Lines paid at one extra times the rate use the same tier, numerator and denominator layout as
// kBucketKey, so pay_line_rank can read both kinds of key.
constexpr std::string_view kOneToOneKey = "overtime:{}:1:1";
constexpr std::string_view kBucketKey = "overtime:{}:{}:{}";

constexpr std::string_view kHolidayDayLabel = "國定假日出勤 加發 1 日工資";
constexpr std::string_view kRegularOffDayLabel = "例假日出勤 加發 1 日工資（僅限天災事變突發事件）";
constexpr std::string_view kHolidayMinuteLabel = "國定假日出勤 加發 1 倍工資";
constexpr std::string_view kRegularOffMinuteLabel = "例假日出勤 加發 1 倍工資（僅限天災事變突發事件）";

constexpr std::string_view kWorkPayFormula = "{} {} × 實際工時 {} 分 ÷ {}（遲到早退、事假已反映在工時，不另扣）";
constexpr std::string_view kHolidayPayFormula =
    "{} 日落在原約定工作日：{} {} × {} 分 ÷ {}（照給 1 倍，出勤另依加班規則加發{}）";
constexpr std::string_view kInferredNote = "；其中 {} 日當天沒有排班，依同星期幾的排班推定 ⚠";
constexpr std::string_view kUnscheduledWarning =
    "{} 在 {} 有打卡但沒有排班也沒有核准加班，未計入出勤工資；請補排班或核准加班後重新月結";

// One priced band of a day class. The numerator is over a fixed denominator of 3, so 4, 5 and 8
// mean 4/3, 5/3 and 8/3 of the minute rate. The id goes into the line key and sets the order of
// the buckets.
struct Tier {
  std::uint8_t id;
  std::int64_t numerator;
  std::string_view day_class;
  std::string_view label;
};
constexpr Tier kWeekday0{0, 4, "weekday", "平日加班 前 2 小時"};
constexpr Tier kWeekday1{1, 5, "weekday", "平日加班 第 3 小時起"};
constexpr Tier kRest10{10, 4, "rest", "休息日加班 前 2 小時"};
constexpr Tier kRest11{11, 5, "rest", "休息日加班 第 3～8 小時"};
constexpr Tier kRest12{12, 8, "rest", "休息日加班 第 9 小時起"};
constexpr Tier kHoliday21{21, 4, "holiday", "國定假日出勤 第 9～10 小時"};
constexpr Tier kHoliday22{22, 5, "holiday", "國定假日出勤 第 11 小時起"};
constexpr Tier kRegularOff31{31, 4, "regular_off", "例假日出勤 第 9～10 小時（僅限天災事變突發事件）"};
constexpr Tier kRegularOff32{32, 5, "regular_off", "例假日出勤 第 11 小時起（僅限天災事變突發事件）"};

// Minutes summed over the days that share a segment and a tier. The text views point at the
// constants above, so they stay valid without a copy.
struct Bucket {
  std::string_view day_class;
  std::string_view label;
  std::int64_t minutes = 0;
};
using BucketKey = std::tuple<std::size_t, std::uint8_t, std::int64_t, std::int64_t>;
using Buckets = std::map<BucketKey, Bucket>;
using Tally = std::map<std::pair<std::size_t, std::string_view>, std::int64_t>;

// Zero minutes leave the map untouched, which keeps empty tiers from becoming lines of amount
// zero. The denominator 3 is fixed here and becomes part of the bucket key.
void add_overtime_minutes(Buckets& buckets, std::size_t segment, const Tier& tier, std::int64_t minutes) {
  if (minutes == 0) return;
  auto [it, fresh] = buckets.try_emplace(BucketKey{segment, tier.id, tier.numerator, 3});
  if (fresh) it->second = Bucket{tier.day_class, tier.label, 0};
  it->second.minutes += minutes;
}

// Clamps at zero, so a day that ends below the threshold adds nothing to the open-ended top tier.
std::int64_t above(std::int64_t minutes, std::int64_t from) { return minutes >= from ? minutes - from : 0; }

}  // namespace

// Works in two passes: the days are first sorted into tallies and buckets by segment, then each
// sum is priced as one line. Rounding therefore happens once per line instead of once per day.
// After an error, lines may already hold part of the result, so the caller must drop them.
base::Outcome<void> overtime_lines(const PersonContext& p, Lines& lines, Warnings& warnings) {
  const auto& segments = p.period->segments;
  Buckets buckets;
  Tally day_tally, minute_tally;
  bool legacy = false;
  for (const json::Value* row : p.days) {
    const auto date = date_in_service(*row, *p.period);
    if (!date) continue;
    const std::size_t seg = segment_index_on(segments, *date);
    const std::string& pay_type = segments[seg].pay_type;
    const std::int64_t r = overtime_minutes_for_pay(*row, *p.rules);
    const std::string_view day_class = payroll::day_kind_of(*row);
    if (day_class == "rest") {
      if (r == 0) continue;
      // The payable minutes are cut at 120 and 480. A rest day of 600 minutes gives 120 to the
      // first tier, 360 to the second and 120 to the third.
      add_overtime_minutes(buckets, seg, kRest10, std::min<std::int64_t>(r, 120));
      add_overtime_minutes(buckets, seg, kRest11, r >= 120 ? std::min<std::int64_t>(r - 120, 360) : 0);
      add_overtime_minutes(buckets, seg, kRest12, above(r, 480));
      const std::string* engine = text_member(*row, "engine");
      // One rest row without the expected engine mark sets the flag for the whole person, so the
      // note lands on rest lines of all segments.
      if (!engine || *engine != "workbench_v1") legacy = true;
    } else if (day_class == "holiday") {
      // Holidays count regular work together with overtime, because work inside the normal
      // schedule earns the extra pay too. The other classes look at the overtime minutes alone.
      const std::int64_t s = worked_minutes_with_overtime(*row, r);
      if (s < 1) continue;
      if (pay_type == "hourly") {
        // Hourly pay earns the extra rate on the minutes worked, up to 480; 300 minutes count as
        // 300.
        minute_tally[{seg, "holiday"}] += std::min<std::int64_t>(s, 480);
      } else {
        // Daily and monthly pay earn one whole extra day however short the work was, so a single
        // minute counts like eight hours.
        day_tally[{seg, "holiday"}] += 1;
        if (payroll::is_monthly_pay(pay_type) && r == 0 && positive_minutes(*row, "actual_worked_minutes") > 0)
          warnings.push_back(fmt::format(kHolidayNoRequestWarning, p.label, *text_member(*row, "date")));
      }
      // Minutes past 480 move to the 4/3 and 5/3 tiers on top of the one-to-one line. With 700
      // minutes worked, 120 go to the first tier and 100 to the second.
      add_overtime_minutes(buckets, seg, kHoliday21, s >= 480 ? std::min<std::int64_t>(s - 480, 120) : 0);
      add_overtime_minutes(buckets, seg, kHoliday22, above(s, 600));
    } else if (day_class == "regular_off") {
      // Work on this day class counts only as payable overtime, so a row without it produces no
      // line even if other minutes are recorded.
      if (r == 0) continue;
      if (pay_type == "hourly")
        minute_tally[{seg, "regular_off"}] += std::min<std::int64_t>(r, 480);
      else
        day_tally[{seg, "regular_off"}] += 1;
      add_overtime_minutes(buckets, seg, kRegularOff31, r >= 480 ? std::min<std::int64_t>(r - 480, 120) : 0);
      add_overtime_minutes(buckets, seg, kRegularOff32, above(r, 600));
    } else {
      // Any class not named above is priced as a weekday. With 200 payable minutes, 120 go to the
      // first tier and 80 to the second.
      if (r == 0) continue;
      add_overtime_minutes(buckets, seg, kWeekday0, std::min<std::int64_t>(r, 120));
      add_overtime_minutes(buckets, seg, kWeekday1, above(r, 120));
    }
  }

  // Shared by the three loops below so that key, label suffix, rule reference and minutes are
  // built alike for each overtime line.
  const auto line = [&](std::size_t seg, std::string_view key, std::string_view label, std::int64_t amount,
                        std::int64_t minutes, std::string formula) {
    json::Object l = derived_line(payroll::segment_line_key(key, segments, seg), "overtime",
                                  payroll::segment_line_label(label, segments, seg), amount, std::move(formula), "R3");
    l["minutes"] = minutes;
    lines.emplace_back(std::move(l));
  };
  for (const auto& [k, days] : day_tally) {
    const PayRate& rate = p.rates[k.first];
    // The product is widened to 128 bits before multiplying, so overflow is judged on the rounded
    // result. A monthly wage of 45,000 with divisor 14,400 gives 45,000 × 480 ÷ 14,400 = 1,500 for
    // one day.
    auto amount = amount_overflow_check(
        payroll::div_round_half_away(static_cast<__int128>(rate.amount) * days * 480, rate.divisor), p.label);
    if (!amount) return std::unexpected(amount.error());
    // Tier ids 20 and 30 lie just below 21 and 31, so the one-to-one line sorts ahead of the
    // longer-hours tiers of its own day class.
    const bool holiday = k.second == "holiday";
    line(k.first, fmt::format(kOneToOneKey, holiday ? 20 : 30), holiday ? kHolidayDayLabel : kRegularOffDayLabel,
         *amount, days * 480,
         fmt::format(kDayLineFormula, rate.unit_label, payroll::format_amount(rate.amount), days, rate.divisor_text));
  }
  for (const auto& [k, minutes] : minute_tally) {
    if (minutes <= 0) continue;
    const PayRate& rate = p.rates[k.first];
    auto amount = amount_overflow_check(
        payroll::div_round_half_away(static_cast<__int128>(minutes) * rate.amount, rate.divisor), p.label);
    if (!amount) return std::unexpected(amount.error());
    const bool holiday = k.second == "holiday";
    line(k.first, fmt::format(kOneToOneKey, holiday ? 20 : 30),
         holiday ? kHolidayMinuteLabel : kRegularOffMinuteLabel, *amount, minutes,
         fmt::format(kMinuteLineFormula, rate.unit_label, payroll::format_amount(rate.amount), minutes,
                     rate.divisor_text));
  }
  for (const auto& [k, bucket] : buckets) {
    const auto& [seg, tier, numerator, denominator] = k;
    const PayRate& rate = p.rates[seg];
    // Both fractions are joined into one division to round a single time. For a wage of 45,000 and
    // 120 minutes at 4/3, this is 4 × 120 × 45,000 ÷ (3 × 14,400) = 500.
    auto amount = amount_overflow_check(
        payroll::div_round_half_away(static_cast<__int128>(numerator) * bucket.minutes * rate.amount,
                                     static_cast<__int128>(denominator) * rate.divisor),
        p.label);
    if (!amount) return std::unexpected(amount.error());
    const std::string_view note = bucket.day_class == "rest" && legacy ? kLegacyRestNote : std::string_view();
    line(seg, fmt::format(kBucketKey, tier, numerator, denominator), bucket.label, *amount, bucket.minutes,
         fmt::format(kBucketFormula, rate.unit_label, payroll::format_amount(rate.amount), bucket.minutes,
                     rate_multiplier_text(numerator, denominator), rate.divisor_text, note));
  }
  return {};
}

// Prices base pay for daily and hourly segments; the extra multiples come from overtime_lines, and
// the two must split a day the same way at 480 minutes. Monthly segments are skipped in both
// passes, since their salary is not built from attendance here.
base::Outcome<void> work_pay_lines(const PersonContext& p, Lines& lines, Warnings& warnings) {
  const auto& segments = p.period->segments;
  struct Kept {
    const json::Value* row;
    base::Date date;
  };
  std::vector<Kept> kept;
  // The keys view the date text inside the rows, so the rows must outlive this map. If a date
  // occurs twice, the first row answers lookups, while both rows stay in kept.
  std::unordered_map<std::string_view, const json::Value*> by_date;
  for (const json::Value* row : p.days) {
    const auto date = date_in_service(*row, *p.period);
    if (!date) continue;
    kept.push_back({row, *date});
    by_date.try_emplace(*text_member(*row, "date"), row);
  }
  struct SegmentTally {
    std::int64_t worked = 0, holiday_days = 0, holiday_minutes = 0, inferred_days = 0;
  };
  std::vector<SegmentTally> tally(segments.size());
  std::vector<std::string> unscheduled;
  const auto scheduled = [](const json::Value& row) { return int_member(row, "scheduled_minutes").value_or(0); };

  for (const Kept& k : kept) {
    const std::size_t seg = segment_index_on(segments, k.date);
    if (payroll::is_monthly_pay(segments[seg].pay_type)) continue;
    const json::Value& row = *k.row;
    const std::int64_t s = scheduled(row);
    const std::int64_t r = overtime_minutes_for_pay(row, *p.rules);
    const std::string_view day_class = payroll::day_kind_of(row);
    SegmentTally& t = tally[seg];
    if (day_class == "holiday") {
      std::int64_t h = s >= 1 ? s : 0;
      if (h < 1) {
        // A holiday without a schedule takes the schedule of the same weekday nearby.
        for (int weeks = 1; weeks <= 4 && h < 1; ++weeks) {
          // Nearer weeks are tried first, and the earlier week before the later one: 7 days back,
          // 7 ahead, 14 back, and so on to 28 ahead. Days outside the service period are absent
          // from by_date and cannot match.
          for (int sign : {-1, 1}) {
            const base::Date other{std::chrono::sys_days(k.date) + std::chrono::days(sign * 7 * weeks)};
            const auto it = by_date.find(payroll::date_text(other));
            if (it == by_date.end()) continue;
            // Another holiday, or a day without scheduled minutes, says nothing about the usual
            // shift, so the search moves on.
            if (payroll::day_kind_of(*it->second) == "holiday" || scheduled(*it->second) < 1) continue;
            h = scheduled(*it->second);
            break;
          }
        }
      }
      // The holiday is paid for its scheduled minutes whether or not the person worked. If no
      // schedule was found or inferred, it adds nothing to this sum.
      if (h >= 1) {
        t.holiday_days += 1;
        t.holiday_minutes += h;
        if (s < 1) t.inferred_days += 1;
      }
      const std::int64_t w = worked_minutes_with_overtime(row, r);
      const std::int64_t c = std::min<std::int64_t>(w, 480);
      if (segments[seg].pay_type == "hourly") {
        // The schedule is already paid as holiday pay, so just the worked part beyond it, within
        // 480 minutes, is added. With 240 scheduled and 600 worked, 240 are added here and the
        // last 120 fall to the overtime tiers.
        if (c - h > 0) t.worked += c - h;
      } else if (h == 0 && w >= 1) {
        // A daily-paid holiday with no schedule to pay for falls back to the minutes worked,
        // capped at 480.
        t.worked += c;
      }
    } else if (day_class == "regular_off") {
      if (r > 0) t.worked += std::min<std::int64_t>(r, 480);
    } else {
      // Rest-day work is priced entirely by the overtime tiers, so adding its worked minutes here
      // would pay them twice.
      if (day_class != "rest") t.worked += positive_minutes(row, "actual_worked_minutes");
      if (positive_minutes(row, "observed_minutes") >= 1 && positive_minutes(row, "overtime_approved_minutes") == 0 &&
          s == 0) {
        const std::string& date = *text_member(row, "date");
        // Drops the year and its dash from a YYYY-MM-DD text, leaving MM/DD for the warning.
        std::string day = date.size() > 5 ? date.substr(5) : date;
        std::ranges::replace(day, '-', '/');
        unscheduled.push_back(std::move(day));
      }
    }
  }

  for (std::size_t seg = 0; seg < segments.size(); ++seg) {
    if (payroll::is_monthly_pay(segments[seg].pay_type)) continue;
    const PayRate& rate = p.rates[seg];
    const SegmentTally& t = tally[seg];
    // Prices a segment's total in one step. A daily rate of 1,600 and 450 minutes give 1,600 × 450
    // ÷ 480 = 1,500.
    const auto priced = [&](std::int64_t minutes) {
      return wage_overflow_check(
          payroll::div_round_half_away(static_cast<__int128>(minutes) * rate.amount, rate.divisor), p.label);
    };
    if (t.worked >= 1) {
      auto amount = priced(t.worked);
      if (!amount) return std::unexpected(amount.error());
      json::Object l = derived_line(
          payroll::segment_line_key("work_pay", segments, seg), "work_pay",
          payroll::segment_line_label("出勤工資", segments, seg), *amount,
          fmt::format(kWorkPayFormula, rate.unit_label, payroll::format_amount(rate.amount), t.worked,
                      rate.divisor_text),
          "R8");
      l["minutes"] = t.worked;
      lines.emplace_back(std::move(l));
    }
    // Holiday pay stays a separate line from work pay, so that its formula can state the number of
    // days and how many of them rest on an inferred schedule.
    if (t.holiday_minutes >= 1) {
      auto amount = priced(t.holiday_minutes);
      if (!amount) return std::unexpected(amount.error());
      const std::string note = t.inferred_days >= 1 ? fmt::format(kInferredNote, t.inferred_days) : std::string();
      json::Object l = derived_line(
          payroll::segment_line_key("holiday_pay", segments, seg), "holiday_pay",
          payroll::segment_line_label("國定假日照給", segments, seg), *amount,
          fmt::format(kHolidayPayFormula, t.holiday_days, rate.unit_label, payroll::format_amount(rate.amount),
                      t.holiday_minutes, rate.divisor_text, note),
          "R8");
      l["minutes"] = t.holiday_minutes;
      lines.emplace_back(std::move(l));
    }
  }
  // The days are gathered into one warning per person instead of one per day.
  if (!unscheduled.empty()) {
    std::string days;
    for (const std::string& d : unscheduled) {
      if (!days.empty()) days += "、";
      days += d;
    }
    warnings.push_back(fmt::format(kUnscheduledWarning, p.label, days));
  }
  return {};
}

}  // namespace payroll_derive::detail
