/*
 * Converts the payroll rules between stored JSON, the console's form and `PayrollRules`. The two
 * directions differ in strictness: loading replaces an unusable member with a default, while
 * saving refuses at the first bad value and writes nothing. `payroll_rules_json` is the single
 * writer of the document, used for the view, the stored setting and the audit row, and `normalise`
 * is its reader. The leave types come from `RULE_LEAVE_TYPES` in both directions, so keys outside
 * that table are ignored.
 */
#include "payroll/payroll_rules.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "auth/audit.h"
#include "base/parse.h"
#include "db/settings.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kSavedText = "薪資規則已儲存；已定稿月份不變，待覆核的試算請重新試算";
constexpr std::string_view kBonusAmountText = "全勤金額必須是 0 至 1,000,000 的整數（0＝不發全勤）";
constexpr std::string_view kSickDaysText = "病假年度保障天數最少 10 日（法規下限），最多 366 日";
constexpr std::string_view kPersonalMethodText = "請選擇事假的全勤扣法";
constexpr std::string_view kOvertimeBasisText = "請選擇加班時數的採計方式";
constexpr std::string_view kBonusPayTypesText = "請選擇全勤獎金適用的計薪對象";
constexpr std::string_view kPartialMonthText = "請選擇破月到離職的全勤發放方式";
constexpr std::string_view kLateBonusText = "請選擇遲到早退對全勤的影響";
constexpr std::string_view kAbsentBonusText = "請選擇曠職對全勤的扣法";
constexpr std::string_view kLockedLeaveText = "生理假、特休、公假依法不得影響全勤獎金";
constexpr std::string_view kAuditAction = "payroll_rules_save";

constexpr std::int64_t kBonusAmountMax = 1'000'000;
constexpr std::int64_t kSickDaysMin = 10;
constexpr std::int64_t kSickDaysMax = 366;

// Starts every key of the table, so `affects` is complete before any stored value is looked at.
// With the present table, sick and personal are true and the other four false; a locked type stays
// false even if its default were set to true.
std::map<std::string, bool, std::less<>> default_affects() {
  std::map<std::string, bool, std::less<>> out;
  for (const auto& t : RULE_LEAVE_TYPES) out.emplace(t.key, t.reduces_bonus_by_default && !t.locked);
  return out;
}

// The stored text when it is one of `kept`, else the fallback.
std::string text_member(const json::Value* v, std::initializer_list<std::string_view> kept, std::string_view fallback) {
  if (v && v->is_string())
    for (auto k : kept)
      if (v->text == k) return v->text;
  return std::string(fallback);
}

// Only a JSON true counts: a missing member, the number 1 or the text "true" all give false.
bool bool_member(const json::Value* v) { return v && v->kind == json::Value::Kind::Bool && v->boolean; }

std::optional<std::int64_t> int_member(const json::Value* v) { return v ? v->as_int64() : std::nullopt; }

PayrollRules normalise(const json::Value& source) {
  PayrollRules r;
  // A source that is not an object has no members, so every lookup below finds nothing.
  const auto member = [&](std::string_view name) { return source.find(name); };
  // The lists passed to `text_member` leave out the fallback, because it results either way: a
  // stored "prorate" matches neither "none" nor "full" and comes back as "prorate".
  r.absent_bonus_method = text_member(member("absent_bonus_method"), {"none", "full"}, "prorate");
  r.absent_deduct = bool_member(member("absent_deduct"));
  r.affects = default_affects();
  const json::Value* affects = member("affects");
  for (const auto& t : RULE_LEAVE_TYPES) {
    // A locked type keeps its false whatever the stored document says about it.
    if (t.locked) continue;
    const json::Value* v = affects ? affects->find(t.key) : nullptr;
    // Only a real boolean replaces the default, so a stored false for sick switches its default
    // true off, while a number or text leaves it on.
    if (v && v->kind == json::Value::Kind::Bool) r.affects[std::string(t.key)] = v->boolean;
  }
  r.attendance_bonus_amount = int_member(member("attendance_bonus_amount")).value_or(0);
  r.bonus_partial_month = text_member(member("bonus_partial_month"), {"none", "full"}, "prorate");
  r.bonus_pay_types = text_member(member("bonus_pay_types"), {"all"}, "monthly_only");
  r.late_bonus_method = text_member(member("late_bonus_method"), {"prorate", "full"}, "none");
  r.late_early_deduct = bool_member(member("late_early_deduct"));
  r.overtime_basis = text_member(member("overtime_basis"), {"approved_with_punch"}, "approved");
  r.personal_method = text_member(member("personal_method"), {"full"}, "prorate");
  const auto sick = int_member(member("sick_protected_days"));
  // A missing, unreadable or too small number becomes the minimum: 5 gives 10, and 30 stays 30.
  r.sick_protected_days = sick && *sick >= kSickDaysMin ? *sick : kSickDaysMin;
  return r;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// An empty form value takes the default; otherwise it must be one of the allowed texts.
std::optional<std::string> choice(std::string_view v, std::string_view empty_means,
                                  std::span<const std::string_view> allowed) {
  // An empty result from this function means the text is not allowed, so the default for an empty
  // form value has to be settled before the search.
  if (v.empty()) return std::string(empty_means);
  if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) return std::nullopt;
  return std::string(v);
}

// Both ends are allowed values. A number that is absent and one out of range give the same empty
// result, so the caller needs one refusal text for both.
std::optional<std::int64_t> bounded(const base::Sent<std::int64_t>& n, std::int64_t low, std::int64_t high) {
  if (!n || *n < low || *n > high) return std::nullopt;
  return *n;
}


// These arrays have names because `Choice` holds only spans of them, and a span does not keep its
// elements alive.
constexpr std::string_view kPayTypeChoices[] = {"monthly_only", "all"};
constexpr std::string_view kPartialMonthChoices[] = {"prorate", "none", "full"};
constexpr std::string_view kMethodChoices[] = {"none", "prorate", "full"};

// The four choices that an empty form value sets to their default.
struct Choice {
  // Pointers to members tie a field of the form to the field of the rules it fills, so one loop
  // can check and copy all four choices.
  std::string PayrollRulesForm::*sent;
  std::string_view empty_means;
  std::span<const std::string_view> allowed;
  std::string_view refusal;
  std::string PayrollRules::*member;
};
// The order of the rows decides which refusal comes first when several choices are wrong. Each
// `empty_means` equals the initial value in `PayrollRules` and the fallback in `normalise`; a
// changed default has to change in all three places.
constexpr Choice kChoices[] = {
    {&PayrollRulesForm::bonus_pay_types, "monthly_only", kPayTypeChoices, kBonusPayTypesText, &PayrollRules::bonus_pay_types},
    {&PayrollRulesForm::bonus_partial_month, "prorate", kPartialMonthChoices, kPartialMonthText, &PayrollRules::bonus_partial_month},
    {&PayrollRulesForm::late_bonus_method, "none", kMethodChoices, kLateBonusText, &PayrollRules::late_bonus_method},
    {&PayrollRulesForm::absent_bonus_method, "prorate", kMethodChoices, kAbsentBonusText, &PayrollRules::absent_bonus_method},
};

}  // namespace

// The member names here must match the ones `normalise` looks up, or a saved value would silently
// load as its default.
json::Value payroll_rules_json(const PayrollRules& r) {
  json::Object affects;
  for (const auto& [key, on] : r.affects) affects.emplace(key, on);
  return json::Object{{"absent_bonus_method", r.absent_bonus_method},
                      {"absent_deduct", r.absent_deduct},
                      {"affects", std::move(affects)},
                      {"attendance_bonus_amount", static_cast<long long>(r.attendance_bonus_amount)},
                      {"bonus_partial_month", r.bonus_partial_month},
                      {"bonus_pay_types", r.bonus_pay_types},
                      {"late_bonus_method", r.late_bonus_method},
                      {"late_early_deduct", r.late_early_deduct},
                      {"overtime_basis", r.overtime_basis},
                      {"personal_method", r.personal_method},
                      {"sick_protected_days", static_cast<long long>(r.sick_protected_days)}};
}

base::Outcome<PayrollRules> load_payroll_rules(db::Db& db) {
  auto stored = db::read_app_setting(db, kPayrollRulesKey);
  if (!stored) return db::refused(stored.error());
  // Text that is not JSON counts as an empty document, without a word.
  json::Value source;
  // With no stored setting `source` stays as constructed, and `normalise` then yields the
  // defaults.
  if (*stored)
    if (auto parsed = json::parse(**stored)) source = std::move(*parsed);
  return normalise(source);
}

// The `default` of a leave type is the table's value, not the company's choice, which stands under
// `rules` in `affects`.
base::Outcome<base::Document> payroll_rules_view(db::Db& db) {
  json::Array types;
  for (const auto& t : RULE_LEAVE_TYPES)
    types.push_back(json::Object{
        {"default", t.reduces_bonus_by_default}, {"key", t.key}, {"label", t.label}, {"locked", t.locked}});
  auto rules = load_payroll_rules(db);
  if (!rules) return std::unexpected(rules.error());
  return base::answer_with_ok(true,
                              json::Object{{"leave_types", std::move(types)}, {"rules", payroll_rules_json(*rules)}});
}

// Every check comes before the first write, so refused input leaves the stored rules untouched.
base::Outcome<std::string> save_payroll_rules(db::Db& db, const PayrollRulesForm& form, std::int64_t actor) {
  PayrollRules r;

  auto amount = bounded(form.attendance_bonus_amount, 0, kBonusAmountMax);
  if (!amount) return base::refuse(base::RefusalKind::invalid_input, kBonusAmountText);
  r.attendance_bonus_amount = *amount;
  auto sick = bounded(form.sick_protected_days, kSickDaysMin, kSickDaysMax);
  if (!sick) return base::refuse(base::RefusalKind::invalid_input, kSickDaysText);
  r.sick_protected_days = *sick;
  // Unlike the four choices in `kChoices`, an empty value is refused for this choice and for the
  // overtime basis.
  if (!one_of(form.personal_method, {"prorate", "full"})) return base::refuse(base::RefusalKind::invalid_input, kPersonalMethodText);
  r.personal_method = form.personal_method;
  if (!one_of(form.overtime_basis, {"approved", "approved_with_punch"}))
    return base::refuse(base::RefusalKind::invalid_input, kOvertimeBasisText);
  r.overtime_basis = form.overtime_basis;

  for (const Choice& c : kChoices) {
    auto v = choice(form.*c.sent, c.empty_means, c.allowed);
    if (!v) return base::refuse(base::RefusalKind::invalid_input, c.refusal);
    r.*c.member = std::move(*v);
  }

  // Walking the table rather than the form gives each leave type an explicit value. An unticked
  // sick box is stored as false, which `normalise` keeps instead of returning to the default true.
  for (const auto& t : RULE_LEAVE_TYPES) {
    const auto tick = form.affects.find(t.key);
    const bool ticked = tick != form.affects.end() && tick->second;
    if (ticked && t.locked) return base::refuse(base::RefusalKind::invalid_input, kLockedLeaveText);
    r.affects[std::string(t.key)] = ticked;
  }
  r.late_early_deduct = form.late_early_deduct;
  r.absent_deduct = form.absent_deduct;

  // One text serves both writes, so the audit row records exactly the document that was stored.
  const std::string stored = json::dump(payroll_rules_json(r));
  if (auto s = db::upsert_app_setting(db, kPayrollRulesKey, stored); !s) return base::refuse(base::RefusalKind::storage, s.error());
  // A failure here comes after the setting has been written; the refusal lets the caller roll back
  // its transaction, so that no change stays without its audit row.
  if (auto a = auth::write_audit(db, actor, kAuditAction, stored, auth::AuditWord::saved); !a)
    return db::refused(a.error());
  return std::string(kSavedText);
}

}  // namespace payroll
