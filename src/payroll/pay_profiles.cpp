/*
 * Checks a person's pay settings and stores them as a version that applies from a date, either
 * from a full form or as an exclusion from payroll for a list of people. A full form first passes
 * checks that need no database and becomes a plain settings value; an exclusion instead copies the
 * settings in force and changes only the inclusion flag and the note. Both then go through the
 * same store step, which tests the person's state and the lock, works out the grade date, writes
 * the row and then its audit row. A version of the same date is edited in place unless a finalized
 * payroll refers to it; otherwise a new row is added. Dates are compared as year-first text
 * throughout, so text order is date order.
 */
#include "payroll/pay_profiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "auth/accounts.h"
#include "payroll/payroll_kinds.h"
#include "people/identity.h"
#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "payroll/payroll_grades.h"
#include "payroll/payroll_helpers.h"
#include "people/people_texts.h"

namespace payroll {
namespace {

constexpr std::string_view kAddedText = "薪資設定已新增版本；既有月份與舊版本不變";
constexpr std::string_view kEditedText = "已修改此生效日的版本（尚未被定稿引用）";
// When the grades of a saved version apply from later than the version (changed amounts and a
// blank grade date), with the version's date and the grades' date.
constexpr std::string_view kGradesLaterTemplate =
    "這次的投保級距自 {1} 起才適用，在那之前的保費仍照前一版的級距計算；要從 {0} 起就適用，請在「進階」把「級距生效日」填 "
    "{0} 後再儲存。";

constexpr std::string_view kBadEffectiveText = "生效日格式無效";
constexpr std::string_view kBadOverrideTemplate = "手動級距欄位無效：{}";
constexpr std::string_view kBadInsuredFromText = "級距生效日格式無效";
constexpr std::string_view kBadHealthDependentsText = "健保眷屬數無效";
constexpr std::string_view kBadTaxDependentsText = "扣繳扶養人數無效";
constexpr std::string_view kBadMethodText = "請選擇月薪扣繳方式";
constexpr std::string_view kBadResidencyText = "請核對並選擇員工所得稅居住者身分";
constexpr std::string_view kBadPayTypeText = "薪資類型無效";
constexpr std::string_view kBadDailyRateText = "日薪基準必須是非負整數";
constexpr std::string_view kBadHourlyRateText = "時薪基準必須是非負整數";
constexpr std::string_view kBadEmployerRateText = "雇主勞退提繳率無效";
constexpr std::string_view kBadVoluntaryRateText = "自願提繳率無效";
constexpr std::string_view kBadDisasterRateText = "職災費率無效";
constexpr std::string_view kResidentsOnlyText =
    "本版僅自動計算境內居住者；非居住者須排除並由專業人員另行計算";
constexpr std::string_view kNoteNeededText = "排除計薪時請填寫至少 5 個字的原因";
// The figure is written out in the text while the test uses kDisasterWageCeiling, so a change of
// the ceiling has to be made here too.
constexpr std::string_view kDisasterCapText = "職災投保薪資上限為 72,800 元";
constexpr std::string_view kOutOfRangeText = "薪資、投保級距或提繳設定超出可用範圍";
constexpr std::string_view kMonthlyWithRatesText = "月薪設定不可同時填寫日薪或時薪基準";
constexpr std::string_view kDailyShapeText = "日薪類型須只填寫正數日薪基準，月本薪與時薪留空";
constexpr std::string_view kHourlyShapeText = "時薪／部分工時類型須只填寫正數時薪基準，月本薪與日薪留空";
// One text for three causes in store_version: no current identity, no recorded leaving date, or an
// effective date after the leaving date.
constexpr std::string_view kFormerEmployeeText =
    "人員已離職；僅能於尚有在籍識別且生效日不晚於離職日時補登／修改設定";
constexpr std::string_view kFormerApprovedTemplate = "{} 薪資已定稿；若要修正已離職人員歷史設定，請先重開該月薪資";
constexpr std::string_view kLockedText = "此生效日的版本已被定稿薪資引用，不能修改；請用新的生效日另建版本";
constexpr std::string_view kNoInsuredFromText = "級距生效日無效";
constexpr std::string_view kNobodyChosenText = "請先勾選要排除計薪的人員";
// Filled with the number of people and the effective date.
constexpr std::string_view kExcludedTemplate = "已將 {} 位人員排除計薪（{} 起）；既有月份與舊版本不變";
// Filled with the person's name and the refusal: nobody is excluded then.
constexpr std::string_view kPersonRefusedTemplate = "{}：{}；這次沒有排除任何人";

constexpr std::string_view kSaveAction = "payroll_profile_save";
constexpr std::string_view kUpdateAction = "payroll_profile_update";
constexpr std::string_view kTargetTemplate = "user_no={};effective={};included={};overrides={}";

// Highest daily or hourly rate accepted, itself included.
constexpr std::int64_t kRateMax = 1'000'000'000;
// Counted in characters after trimming, so spaces around a short reason do not help it pass.
constexpr std::size_t kNoteMinChars = 5;

// Ties a wage field of the form to the refusal given when its value cannot be used, so that one
// loop can read them all.
struct IntField {
  base::Sent<std::int64_t> PayProfileForm::*sent;
  std::string_view refusal;
};
// The order must match the `wages` array in read_settings, which pairs the two by index; a swap
// here alone would store one amount under another's name. It also decides which refusal is given
// when several fields are bad.
constexpr IntField kWageFields[] = {{&PayProfileForm::base_salary, "本薪必須是非負整數"},
                                    {&PayProfileForm::labor_wage, "勞保投保薪資必須是非負整數"},
                                    {&PayProfileForm::health_wage, "健保投保金額必須是非負整數"},
                                    {&PayProfileForm::pension_wage, "勞退月提繳工資必須是非負整數"},
                                    {&PayProfileForm::disaster_wage, "職災投保薪資必須是非負整數"}};
// The only names canonical_overrides accepts, compared exactly, so a different letter case is
// refused.
constexpr std::string_view kOverrideNames[] = {"labor", "disaster", "health", "pension"};

// The latest live version of the slot (ties: the higher id) and the one of exactly the date.
constexpr std::string_view kSameDateSql =
    "SELECT id FROM live_payroll_profiles WHERE user_no=?1 AND effective_from=?2 ORDER BY id DESC LIMIT 1";
// The date test is strict: when a version is edited, it is compared with the one before it and not
// with its own old row.
constexpr std::string_view kPreviousSql =
    "SELECT labor_wage,health_wage,pension_wage,disaster_wage,labor_status,health_status,pension_status,insured_from "
    "FROM live_payroll_profiles WHERE user_no=?1 AND effective_from<?2 ORDER BY effective_from DESC,id DESC LIMIT 1";
constexpr std::string_view kNameSql = "SELECT name FROM users WHERE user_no=?1 AND COALESCE(name,'')<>''";
// The version in force on a date, with every setting a save stores, and its own date.
constexpr std::string_view kInForceSql =
    "SELECT base_salary,labor_wage,health_wage,pension_wage,disaster_wage,work_time_type,labor_status,health_status,"
    "pension_status,grade_overrides,effective_from,insured_from,health_dependents,tax_dependents,"
    "monthly_withholding_method,tax_residency,pay_type,daily_rate,hourly_rate,employer_pension_rate,"
    "voluntary_pension_rate,disaster_rate_bp FROM live_payroll_profiles WHERE user_no=?1 AND effective_from<=?2 "
    "ORDER BY effective_from DESC,id DESC LIMIT 1";
// A null status reads as active and a null leaving date as empty, so store_version needs no null
// handling for either.
constexpr std::string_view kPersonSql =
    "SELECT COALESCE(employment_status,'active'),COALESCE(employment_end,'') FROM users WHERE user_no=?1";
// Both end months count, and the earliest match is the one named in the refusal. Only approved
// runs match, so reopening the month lifts this check, whereas kLockedSql goes on counting
// reopened runs.
constexpr std::string_view kFirstApprovedSql =
    "SELECT MIN(month) FROM payroll_runs WHERE status='approved' AND month BETWEEN ?1 AND ?2";
// Each person object of each finalized snapshot; non-objects are skipped so that an odd
// element never turns the check into a JSON error.
constexpr std::string_view kLockedSql =
    "SELECT EXISTS(SELECT 1 FROM payroll_runs r WHERE r.status IN ('approved','reopened') AND ("
    "json_valid(r.snapshot_json)=0 OR EXISTS(SELECT 1 FROM json_each(r.snapshot_json,'$.people') p "
    "WHERE p.type='object' AND (json_extract(p.value,'$.profile_id')=?1 "
    "OR json_extract(p.value,'$.period.profile_id')=?1 OR json_extract(p.value,'$.period.grade_profile_id')=?1 "
    "OR EXISTS(SELECT 1 FROM json_each(p.value,'$.period.profile_ids') x WHERE x.type='integer' AND x.value=?1) "
    "OR EXISTS(SELECT 1 FROM json_each(p.value,'$.period.segments') s "
    "WHERE s.type='object' AND json_extract(s.value,'$.profile_id')=?1)))))";
// The slot (user_no and effective_from) is left alone, while author and time are replaced by those
// of the edit. A person_id already stored is kept; the new one only fills a null.
constexpr std::string_view kUpdateSql =
    "UPDATE payroll_profiles SET base_salary=?2,pay_type=?3,daily_rate=?4,hourly_rate=?5,labor_wage=?6,"
    "disaster_wage=?7,health_wage=?8,pension_wage=?9,health_dependents=?10,tax_dependents=?11,"
    "monthly_withholding_method=?12,tax_residency=?13,employer_pension_rate=?14,voluntary_pension_rate=?15,"
    "disaster_rate_bp=?16,work_time_type=?17,labor_status=?18,health_status=?19,pension_status=?20,"
    "grade_overrides=?21,insured_from=?22,included=?23,exception_note=?24,created_by=?25,created_at=?26,"
    "person_id=COALESCE(person_id,?27) WHERE id=?1";
// The placeholders follow the column list one to one, and store_version binds its values in this
// same order. A new column needs a change in both statements, both bind lists, Settings and
// kInForceSql.
constexpr std::string_view kInsertSql =
    "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,labor_wage,"
    "disaster_wage,health_wage,pension_wage,health_dependents,tax_dependents,monthly_withholding_method,"
    "tax_residency,employer_pension_rate,voluntary_pension_rate,disaster_rate_bp,work_time_type,labor_status,"
    "health_status,pension_status,grade_overrides,insured_from,included,exception_note,created_by,created_at,"
    "person_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,"
    "?25,?26,?27,?28)";

// Everything a version stores apart from its slot, date, identity and author. The defaults are
// those of a person left out of payroll with nothing insured here.
struct Settings {
  std::int64_t base_salary = 0, labor_wage = 0, health_wage = 0, pension_wage = 0, disaster_wage = 0;
  std::string work_time_type = "full_time", labor_status = "none", health_status = "none", pension_status = "none";
  std::string grade_overrides;
  // Empty means that store_version derives the date.
  std::string insured_from;
  std::int64_t health_dependents = 0, tax_dependents = 0;
  // The residency default is a value read_settings refuses, so it can be stored only through an
  // exclusion of a person who has no version yet.
  std::string method = "table", residency = "unverified", pay_type = "monthly";
  std::int64_t daily_rate = 0, hourly_rate = 0;
  // Percentages; 6 is also the lowest employer rate that read_settings lets through.
  double employer_rate = 6, voluntary_rate = 0;
  std::int64_t disaster_rate_bp = 0;
  bool included = false;
  std::string note;
};

bool one_of(std::string_view v, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Brings the list to one spelling, so that equal choices are stored as equal text. For example "
// pension,labor,,labor" is trimmed to pension, labor, labor, sorted, stripped of the repeat and
// joined as "labor,pension". Empty text gives empty text.
base::Outcome<std::string> canonical_overrides(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::string_view raw : base::split(text, ',')) {
    const std::string_view piece = base::trim_space(raw);
    // Blank pieces are passed over, so an empty field or a trailing comma is no error.
    if (piece.empty()) continue;
    if (std::find(std::begin(kOverrideNames), std::end(kOverrideNames), piece) == std::end(kOverrideNames))
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadOverrideTemplate, piece));
    pieces.emplace_back(piece);
  }
  // Sorting has to come first, because std::unique removes only neighbouring repeats.
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Steps that need no database, in the order their refusals are tested.
base::Outcome<Settings> read_settings(const PayProfileForm& form) {
  Settings s;
  // Same order as kWageFields.
  std::int64_t* wages[] = {&s.base_salary, &s.labor_wage, &s.health_wage, &s.pension_wage, &s.disaster_wage};
  for (std::size_t i = 0; i < std::size(kWageFields); ++i) {
    const auto& v = form.*kWageFields[i].sent;
    if (!v) return base::refuse(base::RefusalKind::invalid_input, kWageFields[i].refusal);
    *wages[i] = *v;
  }
  struct Choice {
    std::string_view sent;
    std::initializer_list<std::string_view> values;
    std::string_view label;
    std::string* out;
  };
  // The first value of each list is what read_choice returns for an empty field, so the order
  // inside the braces sets the default: an empty labour status becomes "standard" here, although
  // Settings itself starts at "none".
  const Choice choices[] = {
      {form.work_time_type, {"full_time", "part_time"}, "工時型態", &s.work_time_type},
      {form.labor_status, {"standard", "disaster_only", "other_unit", "none"}, "勞保投保身分", &s.labor_status},
      {form.health_status, {"standard", "other_unit", "none"}, "健保投保身分", &s.health_status},
      {form.pension_status, {"standard", "none"}, "勞退提繳身分", &s.pension_status},
  };
  for (const Choice& c : choices) {
    auto v = read_choice(c.sent, c.values, c.label);
    if (!v) return std::unexpected(v.error());
    *c.out = *v;
  }
  auto overrides = canonical_overrides(form.grade_overrides);
  if (!overrides) return std::unexpected(overrides.error());
  s.grade_overrides = std::move(*overrides);
  // Two levels: the outer test fails for a date that could not be read, the inner one is empty
  // when the field was left blank. A blank is accepted and leaves the text empty for store_version
  // to fill.
  if (!form.insured_from) return base::refuse(base::RefusalKind::invalid_input, kBadInsuredFromText);
  if (*form.insured_from) s.insured_from = base::format_date(**form.insured_from);

  const auto& health_dependents = form.health_dependents;
  if (!health_dependents) return base::refuse(base::RefusalKind::invalid_input, kBadHealthDependentsText);
  const auto& tax_dependents = form.tax_dependents;
  if (!tax_dependents) return base::refuse(base::RefusalKind::invalid_input, kBadTaxDependentsText);
  s.health_dependents = *health_dependents;
  s.tax_dependents = *tax_dependents;

  // Method and residency have no default: an empty value is refused like an unknown one, so both
  // must be chosen explicitly. Only the pay type below falls back, to "monthly".
  s.method = form.monthly_withholding_method;
  if (!one_of(s.method, {"table", "five_percent"})) return base::refuse(base::RefusalKind::invalid_input, kBadMethodText);
  s.residency = form.tax_residency;
  if (!one_of(s.residency, {"resident", "nonresident"})) return base::refuse(base::RefusalKind::invalid_input, kBadResidencyText);
  s.pay_type = form.pay_type;
  if (s.pay_type.empty()) s.pay_type = "monthly";
  if (!one_of(s.pay_type, {"monthly", "daily", "hourly", "part_time"}))
    return base::refuse(base::RefusalKind::invalid_input, kBadPayTypeText);

  const auto& daily = form.daily_rate;
  if (!daily) return base::refuse(base::RefusalKind::invalid_input, kBadDailyRateText);
  const auto& hourly = form.hourly_rate;
  if (!hourly) return base::refuse(base::RefusalKind::invalid_input, kBadHourlyRateText);
  const auto& employer = form.employer_pension_rate;
  if (!employer) return base::refuse(base::RefusalKind::invalid_input, kBadEmployerRateText);
  const auto& voluntary = form.voluntary_pension_rate;
  if (!voluntary) return base::refuse(base::RefusalKind::invalid_input, kBadVoluntaryRateText);
  const auto& disaster_bp = form.disaster_rate_bp;
  if (!disaster_bp) return base::refuse(base::RefusalKind::invalid_input, kBadDisasterRateText);
  s.daily_rate = *daily;
  s.hourly_rate = *hourly;
  s.employer_rate = *employer;
  s.voluntary_rate = *voluntary;
  s.disaster_rate_bp = *disaster_bp;

  s.included = form.included;
  // Stored as sent; trimming is applied only for the length test.
  s.note = form.exception_note;
  // Residency is one of two values by now, so a nonresident can be stored only as excluded, and an
  // exclusion in turn needs a written reason. Included people need no note.
  if (s.included && s.residency != "resident") return base::refuse(base::RefusalKind::invalid_input, kResidentsOnlyText);
  if (!s.included && base::char_count(base::trim_space(s.note)) < kNoteMinChars)
    return base::refuse(base::RefusalKind::invalid_input, kNoteNeededText);

  // Tested apart from the ranges below so that this common limit gets its own text instead of the
  // general one.
  if (s.disaster_wage > kDisasterWageCeiling) return base::refuse(base::RefusalKind::invalid_input, kDisasterCapText);
  const auto outside = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo || v > hi; };
  // The finite test is needed for NaN, which compares false with both bounds and would otherwise
  // count as inside.
  const auto rate_outside = [](double v, double lo, double hi) { return !std::isfinite(v) || v < lo || v > hi; };
  // Besides the plain ranges, a status that brings cover needs its amount: labour status
  // "standard" with a labour wage of 0 is refused, while "other_unit" with 0 passes this part. All
  // bounds are inclusive, so 3 health dependents pass and 4 do not.
  const bool out_of_range =
      s.base_salary < 0 || outside(s.daily_rate, 0, kRateMax) ||
      std::min({s.labor_wage, s.health_wage, s.pension_wage, s.disaster_wage}) < 0 ||
      outside(s.hourly_rate, 0, kRateMax) || (is_standard_status(s.labor_status) && s.labor_wage == 0) ||
      (has_accident_cover(s.labor_status) && s.disaster_wage == 0) ||
      (is_standard_status(s.health_status) && s.health_wage == 0) ||
      (is_standard_status(s.pension_status) && s.pension_wage == 0) || outside(s.health_dependents, 0, 3) ||
      outside(s.tax_dependents, 0, 11) || rate_outside(s.employer_rate, 6, 100) ||
      rate_outside(s.voluntary_rate, 0, 6) || outside(s.disaster_rate_bp, 0, 200);
  if (out_of_range) return base::refuse(base::RefusalKind::invalid_input, kOutOfRangeText);

  // The pay type decides which single basis may be filled. Daily pay with a daily rate of 1500
  // passes only if base salary and hourly rate are both 0. Monthly pay may have a base salary of
  // 0, but the other types need a rate of at least 1. The last branch serves both "hourly" and
  // "part_time".
  if (s.pay_type == "monthly") {
    if (s.daily_rate != 0 || s.hourly_rate != 0) return base::refuse(base::RefusalKind::invalid_input, kMonthlyWithRatesText);
  } else if (s.pay_type == "daily") {
    if (s.base_salary != 0 || s.hourly_rate != 0 || s.daily_rate < 1)
      return base::refuse(base::RefusalKind::invalid_input, kDailyShapeText);
  } else if (s.base_salary != 0 || s.daily_rate != 0 || s.hourly_rate < 1) {
    return base::refuse(base::RefusalKind::invalid_input, kHourlyShapeText);
  }
  return s;
}

// The date from which the four insured amounts apply when the form leaves it empty.
base::Outcome<std::string> derived_insured_from(db::Db& db, std::uint32_t user_no, std::string_view effective,
                                          const Settings& s) {
  // The rules are tried in order: no earlier version, or an earlier one without amounts, gives the
  // effective date; unchanged amounts keep the earlier grade date; anything else waits for the
  // first day of the next month. With changed amounts, an effective date of 2025-03-10 is cut to
  // 2025-03, moved on to 2025-04 and returned as 2025-04-01.
  auto st = db.prepare(kPreviousSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no, effective); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  // A person's first version has no older grades to run on until the next month, so its amounts
  // apply at once.
  if (!*row) return std::string(effective);
  const std::int64_t labor = st->int64(0), health = st->int64(1), pension = st->int64(2), disaster = st->int64(3);
  // Standard in all three insurances but with no amount at all. read_settings refuses that
  // combination, so such a row did not pass its checks; amounts entered after it count as a first
  // entry and not as a change of grade.
  const bool previous_blank = labor == 0 && health == 0 && pension == 0 && disaster == 0 &&
                              is_standard_status(st->text(4)) && is_standard_status(st->text(5)) &&
                              is_standard_status(st->text(6));
  // One standard status is enough.
  const bool now_insured = is_standard_status(s.labor_status) || is_standard_status(s.health_status) ||
                           is_standard_status(s.pension_status);
  if (previous_blank && now_insured) return std::string(effective);
  const std::string previous_from = st->text(7);
  // All four amounts must be equal; a change of status or salary alone does not move the date. The
  // kept date may still lie ahead: after a version of 2025-03-10 with grades from 2025-04-01, one
  // of 2025-03-20 with the same amounts keeps 2025-04-01, and store_version then adds its note. An
  // empty earlier date cannot be kept and falls through to the next month.
  if (labor == s.labor_wage && health == s.health_wage && pension == s.pension_wage && disaster == s.disaster_wage &&
      !previous_from.empty())
    return previous_from;
  auto next = next_month_text(effective.substr(0, 7));
  if (!next) return base::refuse(base::RefusalKind::invalid_input, kNoInsuredFromText);
  return *next + "-01";
}

}  // namespace

// An empty field takes the first value, so the list must not be empty. The result points at the
// text of the matching list entry and never at `sent`; it stays valid as long as the caller's list
// texts do, which for literals is the whole run.
base::Outcome<std::string_view> read_choice(std::string_view sent, std::initializer_list<std::string_view> values,
                                            std::string_view label) {
  if (sent.empty()) return *values.begin();
  for (std::string_view v : values)
    if (v == sent) return v;
  return base::refuse(base::RefusalKind::invalid_input, std::string(label) + "無效");
}

// True when an approved or reopened run refers to the version anywhere in a person's snapshot: as
// the profile, the grade profile, one of the period's profile ids or a segment's profile. A
// snapshot that is not valid JSON cannot be searched and therefore locks every version, so doubt
// falls on the side of refusing the edit.
base::Outcome<bool> profile_is_locked(db::Db& db, std::int64_t profile_id) {
  auto locked = db.query_int(kLockedSql, profile_id);
  if (!locked) return db::refused(locked.error());
  return locked->value_or(0) != 0;
}

namespace {

// Steps that read the database and write the version: the person's state, the lock of a version
// of the same date, the derived grade date, the row and its audit row.
base::Outcome<ProfileSaved> store_version(db::Db& db, std::uint32_t user_no, std::string_view effective,
                                          const Settings& s, std::int64_t actor) {
  // Copied out of the row because they are used after the block, where the statement no longer
  // exists.
  std::string status, employment_end;
  {
    auto st = db.prepare(kPersonSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(user_no); !b) return db::refused(b.error());
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return base::refuse(base::RefusalKind::not_found, kNoSuchPersonText);
    status = st->text(0);
    employment_end = st->text(1);
  }
  // The outer result is the query's, the inner one says whether there is a current identity. Its
  // absence stops only people who have left; for others the version is written without one.
  auto person = auth::find_current_person_id(db, user_no);
  if (!person) return db::refused(person.error());

  // Someone who has left can still get corrections up to and including the last day: with a
  // leaving date of 2025-06-30 an effective date of 2025-06-30 passes and 2025-07-01 does not.
  if (status == "inactive") {
    if (!*person || employment_end.empty() || effective > std::string_view(employment_end))
      return base::refuse(base::RefusalKind::invalid_input, kFormerEmployeeText);
    // A version reaches forward, so every month from its own to the leaving month must be free of
    // approved runs. For 2025-04-15 and a leaving date of 2025-06-30, the months 2025-04 to
    // 2025-06 are searched.
    auto approved = db.query_text(kFirstApprovedSql, effective.substr(0, 7),
                                  std::string_view(employment_end).substr(0, 7));
    if (!approved) return db::refused(approved.error());
    if (*approved) return base::refuse(kMonthApproved, fmt::format(kFormerApprovedTemplate, **approved));
  }

  // The id found here decides everything below: lock check, UPDATE or INSERT, audit action and
  // message.
  auto same_date = db.query_int(kSameDateSql, user_no, effective);
  if (!same_date) return db::refused(same_date.error());
  if (*same_date) {
    // Must come before the write. A locked version is refused outright and not shadowed by a
    // second row of the same date.
    auto locked = profile_is_locked(db, **same_date);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return base::refuse(kMonthApproved, kLockedText);
  }

  std::string insured_from(s.insured_from);
  ProfileSaved saved;
  // Only a derived date can bring the note; a date typed into the form is stored as it is, even
  // when it is later than the effective date.
  if (insured_from.empty()) {
    auto derived = derived_insured_from(db, user_no, effective, s);
    if (!derived) return std::unexpected(derived.error());
    insured_from = std::move(*derived);
    if (insured_from > effective) saved.grades_note = fmt::format(kGradesLaterTemplate, effective, insured_from);
  }

  const std::string now = db::local_now_text();
  // The two bind lists differ only at the front: the row's id for the update, person number and
  // date for the insert. The grade date bound is the local one, since the field in `s` may be
  // empty.
  db::Result<int> written =
      *same_date
          ? db.run(kUpdateSql, **same_date, s.base_salary, s.pay_type, s.daily_rate, s.hourly_rate, s.labor_wage,
                   s.disaster_wage, s.health_wage, s.pension_wage, s.health_dependents, s.tax_dependents, s.method,
                   s.residency, s.employer_rate, s.voluntary_rate, s.disaster_rate_bp, s.work_time_type,
                   s.labor_status, s.health_status, s.pension_status, s.grade_overrides, insured_from, s.included,
                   s.note, actor, now, *person)
          : db.run(kInsertSql, user_no, effective, s.base_salary, s.pay_type, s.daily_rate, s.hourly_rate,
                   s.labor_wage, s.disaster_wage, s.health_wage, s.pension_wage, s.health_dependents,
                   s.tax_dependents, s.method, s.residency, s.employer_rate, s.voluntary_rate, s.disaster_rate_bp,
                   s.work_time_type, s.labor_status, s.health_status, s.pension_status, s.grade_overrides,
                   insured_from, s.included, s.note, actor, now, *person);
  if (!written) return db::refused(written.error());

  const std::string target =
      fmt::format(kTargetTemplate, user_no, effective, s.included ? "true" : "false", s.grade_overrides);
  // Written after the version, so a failing audit turns the save into a refusal when the row has
  // already been written; the caller must roll back on any refusal.
  if (auto a = auth::write_audit(db, actor, *same_date ? kUpdateAction : kSaveAction, target, auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  saved.message = *same_date ? kEditedText : kAddedText;
  return saved;
}

// The version in force on the date; a person without one is left out with nothing insured here.
base::Outcome<Settings> settings_in_force(db::Db& db, std::uint32_t user_no, std::string_view effective) {
  // Unlike kPreviousSql this includes the date itself, so excluding someone on the date of an
  // existing version starts from that version's values.
  auto st = db.prepare(kInForceSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no, effective); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  Settings v;
  // The defaults of Settings stand for a person without any version up to that date.
  if (!*row) return v;
  // The column numbers follow the SELECT list of kInForceSql, so a column added in its middle
  // shifts all later ones. Inclusion and note are not read, because exclude_from_payroll sets
  // both.
  v.base_salary = st->int64(0);
  v.labor_wage = st->int64(1);
  v.health_wage = st->int64(2);
  v.pension_wage = st->int64(3);
  v.disaster_wage = st->int64(4);
  v.work_time_type = st->text(5);
  v.labor_status = st->text(6);
  v.health_status = st->text(7);
  v.pension_status = st->text(8);
  v.grade_overrides = st->text(9);
  // The grade date stays only when this very version is edited; a new one derives its own.
  if (st->text(10) == effective) v.insured_from = st->text(11);
  v.health_dependents = st->int64(12);
  v.tax_dependents = st->int64(13);
  v.method = st->text(14);
  v.residency = st->text(15);
  v.pay_type = st->text(16);
  v.daily_rate = st->int64(17);
  v.hourly_rate = st->int64(18);
  v.employer_rate = st->real(19);
  v.voluntary_rate = st->real(20);
  v.disaster_rate_bp = st->int64(21);
  return v;
}

}  // namespace

// Person, date and settings are checked before the database is touched, so a malformed form costs
// no query and its refusal does not depend on stored data.
base::Outcome<ProfileSaved> save_payroll_profile(db::Db& db, const PayProfileForm& form, std::int64_t actor) {
  if (!form.user_no) return base::refuse(base::RefusalKind::invalid_input, people::kBadUserNoText);
  if (!form.effective_from) return base::refuse(base::RefusalKind::invalid_input, kBadEffectiveText);
  auto settings = read_settings(form);
  if (!settings) return std::unexpected(settings.error());
  return store_version(db, *form.user_no, base::format_date(*form.effective_from), *settings, actor);
}

// Writes one version per person and stops at the first refusal. Versions of the people before that
// one are already written by then, and no transaction is handled here, so the statement that
// nobody was excluded holds only if the caller rolls back. The copied settings do not pass through
// read_settings again.
base::Outcome<std::string> exclude_from_payroll(db::Db& db, const PayrollExclusionForm& form, std::int64_t actor) {
  if (!form.user_nos) return base::refuse(base::RefusalKind::invalid_input, people::kBadUserNoText);
  // Repeats are dropped and the order is kept. A second pass over the same person would find the
  // version just written, update it with another audit row and raise the number in the final
  // message.
  std::vector<std::uint32_t> people_listed;
  for (std::uint32_t user_no : *form.user_nos)
    if (std::find(people_listed.begin(), people_listed.end(), user_no) == people_listed.end())
      people_listed.push_back(user_no);
  if (people_listed.empty()) return base::refuse(base::RefusalKind::invalid_input, kNobodyChosenText);
  if (!form.effective_from) return base::refuse(base::RefusalKind::invalid_input, kBadEffectiveText);
  const std::string effective = base::format_date(*form.effective_from);
  const std::string_view note = form.exception_note;
  // Repeated here because the same test in read_settings is not run on this path.
  if (base::char_count(base::trim_space(note)) < kNoteMinChars) return base::refuse(base::RefusalKind::invalid_input, kNoteNeededText);

  for (std::uint32_t user_no : people_listed) {
    // Since the amounts are carried over unchanged, derived_insured_from normally finds them equal
    // to the earlier version's and keeps its grade date, so an exclusion does not by itself start
    // new grades.
    auto s = settings_in_force(db, user_no, effective);
    if (!s) return std::unexpected(s.error());
    s->included = false;
    s->note = note;
    auto saved = store_version(db, user_no, effective, *s, actor);
    if (!saved) {
      // Looked up only for a refusal; a missing or empty name gives the number instead, such as
      // "#12".
      auto name = db.query_text(kNameSql, user_no);
      if (!name) return db::refused(name.error());
      const std::string who = name->value_or(fmt::format("#{}", user_no));
      return base::refuse_as(saved.error(), fmt::format(kPersonRefusedTemplate, who, saved.error().text));
    }
  }
  // Counts each person once, however often the form listed them.
  return fmt::format(kExcludedTemplate, people_listed.size(), effective);
}

}  // namespace payroll
