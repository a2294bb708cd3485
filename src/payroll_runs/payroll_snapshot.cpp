// The layout of the trial run's document and its last steps: each computed person's entry, the
// month-level checks and totals, and the assembly.
#include <fmt/format.h>

#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"
#include "db/settings.h"
#include "payroll/industry_templates.h"
#include "payroll/payroll_grades.h"
#include "payroll_runs/run_state.h"
#include "payroll_runs/trial_run.h"

namespace payroll_runs {
namespace {

namespace json = base::json;

constexpr std::string_view kSnapshotSchema = "tw-payroll-v2";
constexpr std::string_view kNegativeGrossTemplate = "{} 本期應發金額為負數（{} 元）；請核對請假扣薪或負向調整";
constexpr std::string_view kNegativeNetTemplate = "{} 本期員工扣款超過應發金額，實發為 {} 元；請核對代扣項目";
using payroll::kTotalOverflowTemplate;
constexpr std::string_view kEmployerCostLabel = "雇主成本";
constexpr std::string_view kStrayItemsTemplate =
    "有 {} 筆薪資項目不會納入本月份試算；請確認人員任職期間與計薪狀態，或移除項目後再試算";
constexpr std::string_view kGrossOverflowText = "本月薪資總額超出整數可表示範圍；已停止試算";
constexpr std::string_view kVariableOverflowText = "本月薪資項目總額超出整數可表示範圍；已停止試算";
constexpr std::string_view kSelectionUnreadableText = "行業範本選擇格式無效";
constexpr std::string_view kTemplateMissingText = "選用的行業範本不存在";
// Close snapshots with a schema below this are labelled `legacy_manual` in the document: 2 gives
// that label, 3 gives `derived_v3`.
constexpr std::int64_t kFirstDerivingSchema = 3;

// Descriptive text stored with the run; no calculation here reads it. It is part of the hashed
// document, so rewording a rule changes the hash of later runs, and a changed formula needs its
// sentence changed by hand.
json::Value formula_rules() {
  return json::Object{
      {"leave_deduction", "gross-section negative items; sick half pay within 30 days; personal unpaid"},
      {"monthly_withholding", "MOF monthly table; monthly tax <= NT$2,000 exempt"},
      {"nhi_bonus_threshold",
       "annual (by payment date) eligible bonus from last approved runs above 4x insured amount of the payment "
       "month; per-payment base cap 10,000,000"},
      {"nhi_supplementary_rate", "2.11%"},
      {"nonmonthly_withholding", "5% per payment date; exempt below current no-dependent table cutoff"},
      {"overtime", "(base + wage allowances) / 240; minutes bucketed by day class and ratio; one rounding per bucket"},
  };
}

// A missing member, or one that is not a boolean, counts as not excluded, so such an entry goes
// into the totals.
bool excluded(const json::Value& entry) {
  const json::Value* e = entry.find("excluded");
  return e && e->kind == json::Value::Kind::Bool && e->boolean;
}

// A missing member or one that is not an integer reads as 0, which lets the totals go on without a
// refusal.
std::int64_t int_member(const json::Value& entry, std::string_view name) {
  const json::Value* v = entry.find(name);
  return v ? v->as_int64().value_or(0) : 0;
}

// Keeps the key in the result with a null value when the source lacks it, so the layout of the
// document does not vary.
json::Value member_or_null(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  return v ? *v : json::Value();
}

// Copies the selected template into the run, parameters included, so that the snapshot shows what
// applied when it was made even if the template changes later. The explicit choice of no template
// gives null, while a selection that matches no template is refused as invalid stored data.
base::Outcome<json::Value> industry_template(db::Db& db) {
  auto answer = payroll::industry_templates_json(db);
  if (!answer) return std::unexpected(answer.error());
  const json::Value* doc = &answer->body;
  const json::Value* selected = doc->find("selected");
  if (!selected || !selected->is_string()) return base::refuse(base::RefusalKind::stored_invalid, kSelectionUnreadableText);
  if (selected->text == payroll::kNoTemplate) return json::Value();
  const json::Value* templates = doc->find("templates");
  if (!templates || templates->kind != json::Value::Kind::Array)
    return base::refuse(base::RefusalKind::stored_invalid, kTemplateMissingText);
  for (const json::Value& t : templates->array) {
    const json::Value* id = t.find("id");
    // An entry without a text id is passed over; if nothing else matches, the search ends in the
    // refusal below.
    if (!id || !id->is_string() || id->text != selected->text) continue;
    const json::Value parameters = member_or_null(t, "parameters");
    return json::Value(json::Object{
        {"id", member_or_null(t, "id")},
        {"name", member_or_null(t, "name")},
        {"parameters", parameters},
        {"parameters_sha256", crypto::sha256_hex(json::dump(parameters))},
        {"review_status", member_or_null(t, "review_status")},
        {"version", member_or_null(t, "version")},
    });
  }
  return base::refuse(base::RefusalKind::stored_invalid, kTemplateMissingText);
}

}  // namespace

// The text contains `generated_at`, so two calculations of unchanged data at different times have
// different hashes. An equal hash therefore identifies the stored text, not equal input.
std::string payroll_snapshot_text(const json::Value& snapshot) { return json::dump(snapshot); }

// Completes one person's entry and records the position as computed, which the final step relies
// on to find stray items. A negative result is a warning, not a refusal: gross 30,000 with
// deductions of 32,000 gives net -2,000, and the person stays in the run with `negative_net` true.
base::Outcome<void> build_person_entry(RunState& run, ComputedPerson p) {
  std::int64_t net = 0;
  if (__builtin_sub_overflow(p.gross, p.total_employee_deductions, &net))
    return std::unexpected(payroll::checked_amount(std::nullopt, p.label).error());
  bool negative = false;
  // Gross is tested first and at most one warning is given. `negative_net` is also true when gross
  // is negative but negative deductions lift net above zero.
  if (p.gross < 0) {
    run.warnings.push_back(fmt::format(kNegativeGrossTemplate, p.label, payroll::format_amount(p.gross)));
    negative = true;
  } else if (net < 0) {
    run.warnings.push_back(fmt::format(kNegativeNetTemplate, p.label, payroll::format_amount(net)));
    negative = true;
  }
  // Employer cost starts from gross, not net: gross 50,000 with shares of 3,000 and 2,000 costs
  // 55,000.
  std::int64_t cost = p.gross;
  for (std::int64_t share : p.employer_shares)
    if (__builtin_add_overflow(cost, share, &cost))
      return base::refuse(payroll::kAmountOverflow, fmt::format(kTotalOverflowTemplate, kEmployerCostLabel));
  p.entry["net"] = net;
  p.entry["negative_net"] = negative;
  p.entry["employer_cost"] = cost;
  run.computed.insert(p.user_no);
  run.people.push_back(json::Value(std::move(p.entry)));
  return {};
}

// Call once, after every person has been added. Stray items are refused first, then the employer
// premium is finished, then the totals are summed and the document assembled.
base::Outcome<json::Value> finish_payroll_snapshot(db::Db& db, RunState& run) {
  auto st = db.prepare("SELECT user_no FROM live_payroll_items WHERE month=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run.month); !b) return db::refused(b.error());
  std::int64_t stray = 0;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    // Counts rows, not people: three items of one position that was not computed add three.
    if (!run.computed.contains(static_cast<std::uint32_t>(st->int64(0)))) ++stray;
  }
  if (stray > 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kStrayItemsTemplate, stray));

  // Receives `run.warnings`, so it has to come before the warnings are copied into the document.
  auto employer = payroll::finish_employer_premium(run.premium, run.month, run.warnings);
  if (!employer) return std::unexpected(employer.error());

  // Variable earnings are gross minus base salary and may be negative for a person. Gross 52,000
  // and 43,000, each on a base of 45,000, give 7,000 and -2,000: gross total 95,000, variable
  // total 5,000. Excluded people count in none of the three sums.
  std::int64_t gross = 0, variable = 0, employees = 0;
  for (const json::Value& entry : run.people) {
    if (excluded(entry)) continue;
    ++employees;
    const std::int64_t g = int_member(entry, "gross");
    if (__builtin_add_overflow(gross, g, &gross)) return base::refuse(payroll::kAmountOverflow, kGrossOverflowText);
    std::int64_t v = 0;
    if (__builtin_sub_overflow(g, int_member(entry, "base_salary"), &v) ||
        __builtin_add_overflow(variable, v, &variable))
      return base::refuse(payroll::kAmountOverflow, kVariableOverflowText);
  }

  json::Object versions;
  // `run.sources` is matched to `RUN_SOURCES` by index, so both must keep the same order and
  // `run.sources` must be at least as long; otherwise an id would be stored under the wrong source
  // name.
  for (std::size_t i = 0; i < RUN_SOURCES.size(); ++i) {
    auto from = payroll::source_applicable_from(db, run.sources[i].id);
    if (!from) return std::unexpected(from.error());
    versions[std::string(RUN_SOURCES[i].member)] =
        json::Object{{"effective_from", *from}, {"id", run.sources[i].id}, {"sha256", run.sources[i].sha256}};
  }

  auto chosen = industry_template(db);
  if (!chosen) return std::unexpected(chosen.error());

  // When the premium is incomplete, its amount and base are written as null, so a partial figure
  // cannot pass for a final one. The carried-in total is written either way.
  const bool complete = run.premium.complete;
  // Blockers do not stop the assembly; they travel in the document for its readers to act on.
  json::Array blockers(run.blockers.begin(), run.blockers.end());
  json::Array warnings(run.warnings.begin(), run.warnings.end());
  json::Object doc{
      {"attendance_close", run.attendance_close},
      {"attendance_rules", run.close_schema < kFirstDerivingSchema ? "legacy_manual" : "derived_v3"},
      {"blockers", std::move(blockers)},
      {"formula_rules", formula_rules()},
      {"generated_at", db::local_now_text()},
      {"industry_template", std::move(*chosen)},
      {"month", run.month},
      {"pay_rules", payroll::payroll_rules_json(run.rules)},
      {"schema", kSnapshotSchema},
      {"source_versions", std::move(versions)},
      {"totals",
       json::Object{
           {"employee_count", employees},
           {"gross", gross},
           {"supplementary_health_carry_in", employer->carried_total},
           {"supplementary_health_complete", complete},
           {"supplementary_health_employer", complete ? json::Value(employer->premium) : json::Value()},
           {"supplementary_health_employer_base", complete ? json::Value(employer->base) : json::Value()},
           {"variable_earnings", variable},
       }},
      {"warnings", std::move(warnings)},
  };
  // Moved in: a member given in the braces above is copied, and the people are megabytes.
  doc.emplace("people", std::move(run.people));
  // `run.people` has been moved out by now, so the run state must not be used to build another
  // snapshot.
  return json::Value(std::move(doc));
}

}  // namespace payroll_runs
