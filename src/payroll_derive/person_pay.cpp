/*
 * Derives one person's pay lines for a month in three stages that must run in order. The start
 * stage reads the recurring items, turns their wage sum into one rate per pay segment and, when a
 * close and segments exist, prepares a heap-held work object. The derive stage loads the person's
 * rows from the close, adds overtime, work pay, leave and attendance lines, and then frees the
 * rows. The finish stage adds the annual leave payout and hands over the result. The context
 * shared by the steps points into the work object and at the caller's period, rules and close,
 * which must outlive all stages.
 */
#include "payroll_derive/person_pay.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/recurring_items.h"
#include "payroll_derive/derive_inputs.h"
#include "payroll_derive/person_steps.h"

namespace payroll_derive {

namespace json = base::json;

namespace {

// Selects the items in force in the month; a blank end month means no end. Months are compared as
// text, which needs one fixed-width format. The column order is read by index in
// recurring_item_row, so both must change together.
constexpr std::string_view kRecurringSql =
    "SELECT id,kind,label,amount,counts_as_wage,from_month,to_month,prorate_on_partial_month "
    "FROM payroll_recurring_items WHERE person_id=?1 AND from_month<=?2 AND (to_month='' OR to_month>=?2) "
    "ORDER BY id";

constexpr std::string_view kNotNewCloseText =
    "{} 是日薪或時薪，但本月考勤月結不是新版（v3），無法依出勤推導工資；請重開考勤並重新月結後再試算";
constexpr std::string_view kLeavingOldCloseText =
    "{} 本月離職，但考勤月結不是新版（v3），特休未休工資沒有推導；請以調整列輸入或重開考勤重結";
constexpr std::string_view kPeriodBoundedText = "{}～{}";
constexpr std::string_view kPeriodOpenText = "{} 起";
constexpr std::string_view kProrationText = "，破月 {} × {} 日 ÷ 30";
constexpr std::string_view kAllowanceFormula = "固定{} {} 元（{}{}{}）";
constexpr std::string_view kDeductionFormula = "固定代扣 {} 元（{}{}）";
constexpr std::string_view kCountsAsWageText = "，計入工資";
constexpr std::string_view kOtherKindName = "津貼";
constexpr std::string_view kRecurringKeyText = "recurring:{}";

// Templates whose amount is filled in by pay_rates. The divisor is the number of minutes that the
// amount pays for, which lets each line use amount × minutes ÷ divisor whatever the pay type.
constexpr PayRate kDailyRate{"日薪", 0, 480, "480"};
constexpr PayRate kHourlyRate{"時薪", 0, 60, "60"};
constexpr PayRate kMonthlyRate{"月工資", 0, 14'400, "(240 × 60)"};

struct RecurringItem {
  std::int64_t id = 0;
  std::string kind, label;
  std::int64_t amount = 0;
  bool counts_as_wage = false;
  std::string from_month, to_month;
  bool prorate = false;
};

// Reads columns by position, grouped by type, so each index array must stay in step with its
// pointer array and with the SELECT list. The first column that fails ends the read with its
// error.
db::Result<RecurringItem> recurring_item_row(const db::Stmt& st) {
  RecurringItem r;
  std::int64_t* ints[] = {&r.id, &r.amount};
  const int int_cols[] = {0, 3};
  for (int i = 0; i < 2; ++i) {
    auto v = payroll::int_column(st, int_cols[i]);
    if (!v) return std::unexpected(v.error());
    *ints[i] = *v;
  }
  std::string* texts[] = {&r.kind, &r.label, &r.from_month, &r.to_month};
  const int text_cols[] = {1, 2, 5, 6};
  for (int i = 0; i < 4; ++i) {
    auto v = payroll::text_column(st, text_cols[i]);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  bool* flags[] = {&r.counts_as_wage, &r.prorate};
  const int flag_cols[] = {4, 7};
  for (int i = 0; i < 2; ++i) {
    auto v = payroll::int_column(st, flag_cols[i]);
    if (!v) return std::unexpected(v.error());
    *flags[i] = *v != 0;
  }
  return r;
}

// A database failure at any step becomes a refusal and discards the items read so far, so a
// partial list cannot be mistaken for the full one.
base::Outcome<std::vector<RecurringItem>> recurring_items(db::Db& db, std::int64_t person_id, std::string_view month) {
  auto st = db.prepare_cached(kRecurringSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(person_id, month); !b) return db::refused(b.error());
  std::vector<RecurringItem> out;
  for (;;) {
    auto more = (*st)->step();
    if (!more) return db::refused(more.error());
    if (!*more) break;
    auto item = recurring_item_row(**st);
    if (!item) return db::refused(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Step 1: the recurring lines, and the wage sum of the allowances counted as wage.
base::Outcome<std::int64_t> recurring_lines(db::Db& db, std::string_view month, std::optional<std::int64_t> person_id,
                                      const payroll::PayPeriod& period, std::string_view label,
                                      detail::Lines& lines) {
  // Without a person id there is nothing to look the items up by, so the result is no lines and a
  // wage sum of zero.
  if (!person_id) return 0;
  auto items = recurring_items(db, *person_id, month);
  if (!items) return std::unexpected(items.error());
  std::int64_t wage_sum = 0;
  for (const RecurringItem& item : *items) {
    const std::string period_text = item.to_month.empty()
                                        ? fmt::format(kPeriodOpenText, item.from_month)
                                        : fmt::format(kPeriodBoundedText, item.from_month, item.to_month);
    std::int64_t amount = item.amount;
    std::string proration;
    // Only marked items shrink in a partial month, over a fixed 30 days: 3,000 with 20 employed
    // days becomes 2,000. The full amount is kept for the formula text.
    if (item.prorate && !period.full_month) {
      const auto prorated =
          payroll::div_round_half_away(static_cast<__int128>(item.amount) * period.employed_days, 30);
      if (!prorated)
        return base::refuse(payroll::kAmountOverflow, fmt::format(kAllowanceOverflowText, label));
      amount = *prorated;
      proration = fmt::format(kProrationText, payroll::format_amount(item.amount), period.employed_days);
    }
    const std::string key = fmt::format(kRecurringKeyText, item.id);
    // Deductions become negative after-tax lines and skip the wage sum below, so they do not lower
    // the rate used for overtime.
    if (item.kind == "deduction") {
      json::Object line = detail::derived_line(
          key, "deduction", item.label, -amount,
          fmt::format(kDeductionFormula, payroll::format_amount(amount), period_text, proration), "R2", true);
      lines.emplace_back(std::move(line));
      continue;
    }
    // Adds the full monthly amount even when the line itself was prorated, because the sum feeds a
    // monthly rate and not a payment.
    if (item.counts_as_wage && __builtin_add_overflow(wage_sum, item.amount, &wage_sum))
      return base::refuse(payroll::kAmountOverflow, fmt::format(kWageSumOverflowText, label));
    const std::string_view kind_name = payroll::recurring_kind_label(item.kind).value_or(kOtherKindName);
    json::Object line = detail::derived_line(
        key, item.kind, item.label, amount,
        fmt::format(kAllowanceFormula, kind_name, payroll::format_amount(amount), period_text,
                    item.counts_as_wage ? kCountsAsWageText : std::string_view(), proration),
        "R2");
    line["counts_as_wage"] = item.counts_as_wage;
    lines.emplace_back(std::move(line));
  }
  return wage_sum;
}

// Returns one rate per segment in the same order, since the pricing steps index rates by segment
// number. The wage sum raises monthly rates alone; daily and hourly rates are taken as they stand.
base::Outcome<std::vector<PayRate>> pay_rates(const payroll::PayPeriod& period, std::int64_t wage_sum,
                                        std::string_view label) {
  std::vector<PayRate> rates;
  rates.reserve(period.segments.size());
  for (const payroll::PaySegment& s : period.segments) {
    PayRate r;
    if (s.pay_type == "daily") {
      r = kDailyRate;
      r.amount = s.rate;
    } else if (s.pay_type == "hourly") {
      r = kHourlyRate;
      r.amount = s.rate;
    } else {
      // A base salary of 40,000 with 2,000 of allowances counted as wage gives a rate of 42,000
      // over 14,400 minutes.
      r = kMonthlyRate;
      if (__builtin_add_overflow(s.base_salary, wage_sum, &r.amount))
        return base::refuse(payroll::kAmountOverflow, fmt::format(kAmountOverflowText, label));
    }
    rates.push_back(r);
  }
  return rates;
}

// The person's rows of one list, read into `kept` while the person is computed.
base::Outcome<void> gather(const CloseIndex::Rows& index, std::uint32_t user_no, std::optional<std::int64_t> person_id,
                           std::vector<json::Value>& kept, std::vector<const json::Value*>& out) {
  auto rows = read_person_rows(index, user_no);
  if (!rows) return std::unexpected(rows.error());
  kept = std::move(*rows);
  // Rows of other people must be erased before the pointers are taken below, because erasing moves
  // elements. After that, kept must not grow or shrink while out is in use.
  std::erase_if(kept, [&](const json::Value& row) { return !snapshot_row_is_person(row, user_no, person_id); });
  for (const json::Value& row : kept) out.push_back(&row);
  return {};
}

}  // namespace

namespace detail {

// Both ends of the service period are included. Text that does not parse as an exact date gives no
// value, just like a date outside the period.
std::optional<base::Date> date_text_in_service(std::string_view text, const payroll::PayPeriod& period) {
  const auto d = payroll::parse_exact_date(text);
  if (!d || *d < period.work_from || *d > period.work_to) return std::nullopt;
  return d;
}

// A result also proves that the row has a date text, which is why callers read that member
// afterwards without a null check.
std::optional<base::Date> date_in_service(const json::Value& row, const payroll::PayPeriod& period) {
  const std::string* text = text_member(row, "date");
  if (!text) return std::nullopt;
  return date_text_in_service(*text, period);
}

// Picks the last segment that starts on or before the day, so segments must be ordered by start
// date. A day before all of them yields index 0, as does an empty list; callers that index with
// the result need at least one segment.
std::size_t segment_index_on(const std::vector<payroll::PaySegment>& segments, base::Date day) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].from <= day) found = i;
  return found;
}

// Builds the fields common to derived lines. The after_tax flag switches the section, the
// withholding method and the company salary mark together, so these cannot disagree.
json::Object derived_line(std::string key, std::string_view kind, std::string label, std::int64_t amount,
                          std::string formula, std::string_view rule_ref, bool after_tax) {
  json::Object line;
  line["amount"] = amount;
  line["formula"] = std::move(formula);
  line["key"] = std::move(key);
  line["kind"] = kind;
  line["label"] = std::move(label);
  line["nhi_company_salary"] = !after_tax;
  line["rule_ref"] = rule_ref;
  line["section"] = after_tax ? "after_tax" : "gross";
  line["source"] = "derived";
  line["withholding_method"] = after_tax ? "none" : "monthly_table";
  return line;
}

}  // namespace detail

// Gives overtime lines a rank by tier and then numerator, and 0 to everything else, so other lines
// sort ahead of them. The key overtime:21:4:3 gives 1000 + 210 + 4 = 1214, after overtime:20:1:1
// with 1201.
std::int64_t pay_line_rank(const json::Value& line) {
  const std::string* key = text_member(line, "key");
  if (!key || !key->starts_with("overtime:")) return 0;
  const auto pieces = base::split(*key, ':');
  std::int64_t rank = 1000;
  // The whole piece must be a number that fits the target type. Otherwise the piece adds nothing
  // to the rank and the line still sorts as overtime.
  const auto read = [](std::string_view text, auto& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (pieces.size() > 1) {
    std::uint8_t tier = 0;
    if (read(pieces[1], tier)) rank += 10 * tier;
  }
  if (pieces.size() > 2) {
    // The denominator piece may carry a segment suffix; the numerator piece never does.
    std::int64_t numerator = 0;
    // The cap at 9 keeps the numerator from reaching the next tier's step of 10.
    if (read(pieces[2], numerator)) rank += std::min<std::int64_t>(numerator, 9);
  }
  return rank;
}

namespace detail {

// Owns what the context refers to: the label text and the rows behind its pointer lists. It is
// held by pointer, so moving a PersonPayWork leaves these addresses unchanged.
struct PersonWork {
  std::string label;  // the context's label views it
  PersonContext context;
  bool has_non_monthly = false;
  std::optional<LeaveFigures> leave;  // once derived
  // The person's rows of the close, read while the person's pay is derived.
  std::vector<json::Value> days, requests, year_rows;
};

}  // namespace detail

// These members are defined here, after PersonWork is complete, because destroying the owned
// object requires its full type.
PersonPayWork::PersonPayWork() = default;
PersonPayWork::PersonPayWork(PersonPayWork&&) noexcept = default;
PersonPayWork& PersonPayWork::operator=(PersonPayWork&&) noexcept = default;
PersonPayWork::~PersonPayWork() = default;

// Ends early with just the recurring lines when there is no close or no segment; work then stays
// null and the later stages have nothing to derive. Period and rules are kept by address, so
// temporaries must not be passed.
base::Outcome<PersonPayWork> start_person_payroll(db::Db& db, std::string_view month, const CloseIndex* close,
                                            std::uint32_t user_no, std::optional<std::int64_t> person_id,
                                            const payroll::PayPeriod& period, std::string_view person_label,
                                            const payroll::PayrollRules& rules) {
  PersonPayWork out;
  PersonPay& pay = out.pay;
  // The recurring items come first because their wage sum is an input to the rates.
  auto wage_sum = recurring_lines(db, month, person_id, period, person_label, pay.lines);
  if (!wage_sum) return std::unexpected(wage_sum.error());
  auto rates = pay_rates(period, *wage_sum, person_label);
  if (!rates) return std::unexpected(rates.error());
  // The last segment's rate serves as the wage base, so after a change of pay within the month the
  // latest one counts. Without segments it is the allowance sum.
  pay.wage_base = rates->empty() ? *wage_sum : rates->back().amount;

  const bool has_non_monthly = std::ranges::any_of(
      period.segments, [](const payroll::PaySegment& s) { return !payroll::is_monthly_pay(s.pay_type); });
  // Daily and hourly pay depend on attendance, so a missing close is a refusal. Purely monthly pay
  // can go on without it, with a warning if the person leaves this month.
  if (has_non_monthly && !close)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNotNewCloseText, person_label));
  if (!close) {
    if (period.separation) pay.warnings.push_back(fmt::format(kLeavingOldCloseText, person_label));
    return out;
  }
  // Nothing can be priced without a rate.
  if (period.segments.empty()) return out;

  out.work = std::make_unique<detail::PersonWork>();
  detail::PersonWork& w = *out.work;
  // The label is copied before the context views it, so the view does not depend on the caller's
  // text.
  w.label = std::string(person_label);
  w.has_non_monthly = has_non_monthly;
  detail::PersonContext& p = w.context;
  p.user_no = user_no;
  p.person_id = person_id;
  p.period = &period;
  p.label = w.label;
  p.rules = &rules;
  p.rates = std::move(*rates);
  p.close = close;
  return out;
}

// Fills the lines in a fixed order and succeeds without doing anything if the start stage left no
// work. On failure the lines may be incomplete and must not be used.
base::Outcome<void> derive_person_payroll(PersonPayWork& work) {
  if (!work.work) return {};
  detail::PersonWork& w = *work.work;
  detail::PersonContext& p = w.context;
  PersonPay& pay = work.pay;
  // Each list is loaded before any step runs, since the steps read the rows through the context's
  // pointers.
  if (auto g = gather(p.close->daily_rows, p.user_no, p.person_id, w.days, p.days); !g) return g;
  if (auto g = gather(p.close->leave_requests, p.user_no, p.person_id, w.requests, p.requests); !g) return g;
  if (auto g = gather(p.close->year_to_date, p.user_no, p.person_id, w.year_rows, p.year_rows); !g) return g;

  if (auto r = detail::overtime_lines(p, pay.lines, pay.warnings); !r) return std::unexpected(r.error());
  if (w.has_non_monthly)
    if (auto r = detail::work_pay_lines(p, pay.lines, pay.warnings); !r) return std::unexpected(r.error());
  // The stable sort groups overtime by tier across segments and keeps the earlier order within
  // equal ranks. Leave and attendance lines are added later and so stay behind the overtime lines.
  if (pay.lines.size() > 1) {
    std::vector<std::pair<std::int64_t, json::Value>> ranked;
    ranked.reserve(pay.lines.size());
    for (json::Value& line : pay.lines) ranked.emplace_back(pay_line_rank(line), std::move(line));
    // Comparing the rank alone avoids any need to order JSON values.
    std::ranges::stable_sort(ranked, {}, &std::pair<std::int64_t, json::Value>::first);
    for (std::size_t i = 0; i < ranked.size(); ++i) pay.lines[i] = std::move(ranked[i].second);
  }
  auto leave = detail::leave_lines(p, pay.lines);
  if (!leave) return std::unexpected(leave.error());
  // Attendance needs the leave figures, so it must follow the leave step.
  if (auto r = detail::attendance_lines(p, *leave, pay.lines); !r) return std::unexpected(r.error());
  // Storing the figures also marks the work as derived, which the finish stage checks before it
  // adds a payout.
  w.leave = std::move(*leave);
  // The rows are let go once derived: a run derives everyone before it finishes anyone.
  p.days = {};
  // The pointer lists are emptied together with the rows they point into, so the context keeps no
  // dangling pointers for the finish stage.
  p.requests = {};
  p.year_rows = {};
  w.days = {};
  w.requests = {};
  w.year_rows = {};
  return {};
}

// Takes the work by value and moves the pay out of it, so a work object is finished once. If no
// leave figures were derived, the pay is returned as it stands, without a payout.
base::Outcome<PersonPay> finish_person_payroll(db::Db& db, PersonPayWork work) {
  if (work.work && work.work->leave)
    if (auto r = detail::annual_leave_payout(db, work.work->context, work.pay.wage_base, *work.work->leave,
                                             work.pay.lines, work.pay.warnings);
        !r)
      return std::unexpected(r.error());
  return std::move(work.pay);
}

// Runs the three stages back to back for a single person and stops at the first refusal. A run
// over many people can call the stages itself to derive everyone first.
base::Outcome<PersonPay> compute_person_payroll(db::Db& db, std::string_view month, const CloseIndex* close,
                                          std::uint32_t user_no, std::optional<std::int64_t> person_id,
                                          const payroll::PayPeriod& period, std::string_view person_label,
                                          const payroll::PayrollRules& rules) {
  auto work = start_person_payroll(db, month, close, user_no, person_id, period, person_label, rules);
  if (!work) return std::unexpected(work.error());
  if (auto r = derive_person_payroll(*work); !r) return std::unexpected(r.error());
  return finish_person_payroll(db, std::move(*work));
}

}  // namespace payroll_derive
