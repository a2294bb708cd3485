/*
 * Works out one month's trial payroll from its closed attendance and returns the snapshot, or the
 * first refusal met. One RunState is filled along the way: checks that concern the whole month and
 * the source tables come first, then the people. Each person is started in list order, the pay
 * lines are derived side by side, and each is then finished in list order again. Other months'
 * finalized runs are read on a second thread meanwhile and must be taken before anyone is
 * finished, as bonuses and company premiums build on them. Warnings and blockers gather in the run
 * without stopping it.
 */
#include "payroll_runs/trial_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <variant>

#include "auth/accounts.h"
#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"
#include "db/settings.h"
#include "payroll/company_disaster_rate.h"
#include "payroll/finalized_carry.h"
#include "payroll/industry_templates.h"
#include "payroll/insurance_contributions.h"
#include "payroll/minimum_wages.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_period.h"
#include "payroll/profile_view.h"
#include "payroll/run_items.h"
#include "payroll_runs/run_state.h"
#include "base/side_by_side.h"
#include "payroll/run_threads.h"
#include "payroll_derive/person_pay.h"
#include "people/identity.h"

namespace payroll_runs {
namespace {

namespace json = base::json;

constexpr std::string_view kNotClosedText = "請先完成並鎖定同月份考勤月結，再進行薪資試算";
constexpr std::string_view kBadStartTemplate = "人員 #{} 的到職日資料「{}」無效；請修正後再試算";
constexpr std::string_view kBadEndTemplate = "人員 #{} 的離職日資料「{}」無效；請修正後再試算";
constexpr std::string_view kStartAfterEndTemplate = "人員 #{} 的到職日晚於離職日；請修正任職日期後再試算";
constexpr std::string_view kBadTemplateText = "已選行業範本無效；請重新選擇範本後再試算";
// A warning only: the person is still computed by the pay type of their own profile.
constexpr std::string_view kTemplateMismatchTemplate =
    "{} 的計薪類型為「{}」，與已選「{}」範本不符；已依個人計薪類型繼續試算";
constexpr std::string_view kCloseTamperedTemplate = "{} 的考勤月結快照完整性驗證失敗；已停止薪資試算";
constexpr std::string_view kCloseUnreadableTemplate = "{} 的考勤月結快照格式無效；已停止薪資試算";
// Goes to the run's blockers, not to a refusal, so the trial still gives its figures while such
// rows remain.
constexpr std::string_view kUnlinkedTemplate =
    "有 {} 筆舊請假、加班或薪資資料無法確認是哪一位（位置換過人），請在健檢區逐筆指定後再定稿";
constexpr std::string_view kApprovedUnreadableTemplate = "{} 定稿薪資快照格式無效";
// The item's month appears twice, so warn_unsettled_payments passes it twice; the placeholders are
// filled by position.
constexpr std::string_view kUnsettledPaymentTemplate =
    "{} 在 {}（尚未定稿）有一筆於本月發放之「{}」{} 元；待 {} 定稿後再重新試算本月，才會併入本月雇主補充保費費基";
constexpr std::string_view kLeftOutTemplate = "{} 未納入本月試算：{}";
constexpr std::string_view kMinimumWageTemplate = "{} 的{} {} 元低於基本{}（{} 起 {} 元）⚠";
constexpr std::string_view kMissingProfilesTemplate =
    "有 {} 位在職人員尚未設定本月份薪資；請建立薪資設定，或明確排除並註明原因後再試算";
constexpr std::string_view kNobodyText = "沒有已設定薪資的人員；請先建立生效中的人員薪資設定";
constexpr std::string_view kNotIncludedText = "設定為不納入薪資";
constexpr std::string_view kOldCloseText = "日薪或時薪要依新版考勤月結（v3）推導工資；請重開本月考勤並重新月結";
constexpr std::string_view kResidencyTemplate =
    "{} 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算";
using payroll::kTotalOverflowTemplate;
constexpr std::string_view kEmployeeDeductionsLabel = "員工扣款";
// The first close schema from which daily and hourly pay is derived. Under an older one, people
// with such a segment are left out and the others are started without the close.
constexpr std::int64_t kFirstDerivingSchema = 3;

struct TemplatePayTypes {
  std::string_view code;
  std::string_view name;
  std::vector<std::string_view> pay_types;
};

// A code missing from this table is refused by check_template, and the lookup comes before the
// no-template choice is let through. The row with no pay types must therefore stay.
const std::vector<TemplatePayTypes>& template_pay_types() {
  static const std::vector<TemplatePayTypes> table = {
      {"general_office", "一般辦公室", {"monthly"}},
      {"manufacturing_shift", "製造輪班", {"monthly", "daily"}},
      {"retail_hourly", "餐飲零售時薪", {"hourly", "part_time"}},
      {"none", "", {}},
  };
  return table;
}

// For warning texts only; an unknown type gets a general wording instead of stopping the run.
std::string_view pay_type_text(std::string_view pay_type) {
  if (pay_type == "monthly") return "月薪";
  if (pay_type == "daily") return "日薪";
  if (pay_type == "hourly") return "時薪";
  if (pay_type == "part_time") return "部分工時";
  return "未知計薪類型";
}

// Employed in the month: hired on or before its last day, not gone before its first.
constexpr std::string_view kInServiceSql =
    "COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2 "
    "AND (u.employment_end IS NULL OR u.employment_end='' OR u.employment_end>=?1)";

// {0} takes kInServiceSql; ?1 and ?2 are the month's first and last day. The profile is the newest
// one in effect by the month's end, or by the leaving day if that is earlier: someone leaving on
// 20 March is judged by a profile from 1 March, not by one from 25 March. On equal dates the
// higher id wins. `included` is tested outside the subquery, so an excluded newest profile drops
// the person instead of bringing back an older one.
constexpr std::string_view kTemplatePeopleSql =
    "SELECT u.user_no,COALESCE(u.name,''),p.pay_type FROM users u JOIN live_payroll_profiles p ON p.user_no=u.user_no "
    "WHERE {0} AND p.id=(SELECT q.id FROM live_payroll_profiles q WHERE q.user_no=u.user_no AND q.effective_from<="
    "(CASE WHEN COALESCE(u.employment_end,'')<>'' AND u.employment_end<?2 THEN u.employment_end ELSE ?2 END) "
    "ORDER BY q.effective_from DESC,q.id DESC LIMIT 1) AND p.included=1 ORDER BY u.user_no";

// Besides those in service, this lists active staff who have a profile but no start date.
// kInServiceSql passes over an empty start date, so without the second branch they would vanish
// from the run unmentioned.
constexpr std::string_view kRunPeopleSql =
    "SELECT u.user_no,COALESCE(u.name,'') FROM users u WHERE u.person_kind='staff' AND (({0}) OR "
    "(u.employment_status='active' AND COALESCE(u.employment_start,'')='' AND "
    "EXISTS(SELECT 1 FROM live_payroll_profiles p WHERE p.user_no=u.user_no))) ORDER BY u.user_no";

// Items of other months that are paid in this one and count toward the company's premium base,
// while their own month has no approved or reopened run. The status test mirrors
// kFinalizedRunsSql, so a month is either warned about here or read for what it carries in, not
// both.
constexpr std::string_view kUnsettledSql =
    "SELECT i.month,i.label,i.amount,COALESCE(u.name,'#'||i.user_no) FROM live_payroll_items i "
    "LEFT JOIN users u ON u.user_no=i.user_no WHERE i.month<>?1 AND i.payment_date LIKE ?2 "
    "AND i.nhi_company_salary=1 AND i.kind<>'deduction' AND NOT (i.kind='adjustment' AND i.adjustment_target='after_tax') "
    "AND NOT EXISTS(SELECT 1 FROM payroll_runs r WHERE r.month=i.month AND r.status IN ('approved','reopened')) "
    "ORDER BY i.month,i.id";

// The highest version is sought among approved and reopened ones only: with version 2 approved and
// version 3 in some other status, version 2 is read. Later months are read as well as earlier
// ones.
constexpr std::string_view kFinalizedRunsSql =
    "SELECT r.month,r.snapshot_json FROM payroll_runs r WHERE r.month<>?1 AND r.status IN ('approved','reopened') "
    "AND r.version=(SELECT MAX(s.version) FROM payroll_runs s WHERE s.month=r.month AND s.status IN "
    "('approved','reopened')) ORDER BY r.month";

// `p` is the profile the person is paid by and `g` the one their insured wages come from; the two
// ids may be the same. No row comes back if either is gone. read_profile takes the columns by
// position, so both must change together.
constexpr std::string_view kProfileSql =
    "SELECT p.id,g.labor_wage,g.health_wage,g.pension_wage,p.health_dependents,p.tax_dependents,"
    "p.employer_pension_rate,p.voluntary_pension_rate,p.disaster_rate_bp,p.included,p.exception_note,"
    "p.monthly_withholding_method,p.tax_residency,p.pay_type,p.daily_rate,p.hourly_rate "
    "FROM live_payroll_profiles p,live_payroll_profiles g WHERE p.id=?1 AND g.id=?2";

// One person's settings for the month. The labor, health and pension wages come from the grade
// profile, the rest from the pay profile. A disaster_rate_bp of 0 stands for the company's rate,
// which start_person fills in.
struct Profile {
  std::int64_t id = 0, labor_wage = 0, health_wage = 0, pension_wage = 0, health_dependents = 0, tax_dependents = 0;
  double employer_pension_rate = 6, voluntary_pension_rate = 0;
  std::int64_t disaster_rate_bp = 0, included = 1;
  std::string exception_note, withholding_method, tax_residency, pay_type;
  std::int64_t daily_rate = 0, hourly_rate = 0;
  std::string effective_from;
};

// Someone with a pay period this month. Their place in the list also finds their PersonStart, so
// the list must not be reordered once starting has begun.
struct RunPerson {
  std::uint32_t user_no = 0;
  std::string name;
  payroll::PayPeriod period;
};

// Names a person in messages even when the name is empty, as "#12" for number 12. The snapshot's
// own "name" keeps the empty text.
std::string person_label(const std::string& name, std::uint32_t user_no) {
  return name.empty() ? fmt::format("#{}", user_no) : name;
}

// Covers the whole staff, not just this month's people, so one bad date stops the trial of every
// month. The queries compare these dates as text, which gives the right order only for well-formed
// ones. The lowest user number with a fault is the one reported.
base::Outcome<void> check_employment_dates(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT user_no,COALESCE(employment_start,''),COALESCE(employment_end,'') FROM users "
      "WHERE person_kind='staff' ORDER BY user_no");
  if (!rows) return db::refused(rows.error());
  for (const auto& r : *rows) {
    const std::int64_t user_no = r[0].i;
    const std::string& start = r[1].s;
    const std::string& end = r[2].s;
    const auto s = payroll::parse_exact_date(start);
    if (!start.empty() && !s) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadStartTemplate, user_no, start));
    const auto e = payroll::parse_exact_date(end);
    if (!end.empty() && !e) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadEndTemplate, user_no, end));
    // Compared only when both dates are given. Starting and leaving on the same day passes.
    if (s && e && *s > *e) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kStartAfterEndTemplate, user_no));
  }
  return {};
}

// Warns of each included person in service whose pay type the chosen template does not list. No
// stored choice means no template, which needs no check; an unknown code is refused.
base::Outcome<void> check_template(db::Db& db, RunState& run) {
  auto stored = db::read_app_setting(db, payroll::kTemplateSelectionKey);
  if (!stored) return db::refused(stored.error());
  const std::string code = stored->value_or(std::string(payroll::kNoTemplate));
  const TemplatePayTypes* chosen = nullptr;
  for (const auto& t : template_pay_types())
    if (t.code == code) chosen = &t;
  if (!chosen) return base::refuse(base::RefusalKind::invalid_input, kBadTemplateText);
  if (chosen->code == payroll::kNoTemplate) return {};
  auto st = db.prepare(fmt::format(kTemplatePeopleSql, kInServiceSql));
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run.days.first, run.days.last); !b) return db::refused(b.error());
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const std::string pay_type = st->text(2);
    if (std::find(chosen->pay_types.begin(), chosen->pay_types.end(), pay_type) != chosen->pay_types.end()) continue;
    run.warnings.push_back(fmt::format(kTemplateMismatchTemplate, st->text(1), pay_type_text(pay_type), chosen->name));
  }
  return {};
}

// The month's close, read piece by piece: a large staff's month is more than the reader builds
// as one document.
base::Outcome<payroll_derive::CloseIndex> read_close(db::Db& db, RunState& run) {
  // A month may have several closes; the highest version still marked closed is the one used.
  auto st = db.prepare(
      "SELECT id,version,snapshot_json,snapshot_sha256 FROM attendance_period_closes WHERE month=?1 AND status='closed' "
      "ORDER BY version DESC LIMIT 1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run.month); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::invalid_input, kNotClosedText);
  const std::int64_t id = st->int64(0), version = st->int64(1);
  std::string text = st->text(2);
  const std::string digest = st->text(3);
  // The digest catches accidental changes only: whoever can rewrite the stored text can rewrite
  // its digest too.
  if (crypto::sha256_hex(text) != digest) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kCloseTamperedTemplate, run.month));
  // The text is moved into the index here, so it has to be hashed before this line.
  auto index = payroll_derive::read_close_index(std::move(text));
  if (!index) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kCloseUnreadableTemplate, run.month));
  // The schema later decides whether daily and hourly pay can be derived. The id, version and
  // digest record which close the figures rest on.
  run.close_schema = index->schema;
  run.attendance_close =
      json::Object{{"id", id}, {"schema", run.close_schema}, {"sha256", digest}, {"version", version}};
  return index;
}

// Other months' finalized runs, read on other threads from the start of the run while this
// one reads the close; what they carry in is taken, or their refusal given, where the run
// reaches them. A text that has to be read into a tree is read here, within the request's
// build budget.
struct FinalizedReading {
  // A failed query is kept here and given only in take_finalized_runs, so that refusals keep the
  // order of the run's steps.
  db::Error failed;
  bool ok = false;
  // Belongs to the reader thread until it is joined; nothing else may touch `texts` or `carries`
  // before that.
  std::vector<payroll::FinalizedText> texts;
  // One for each text, in the same order. An empty one was not read by the thread, and
  // take_finalized_runs reads it again as a tree.
  std::vector<std::optional<payroll::FinalizedCarry>> carries;
  std::jthread reader;  // last, so that it is joined before what it writes goes
};

// The query runs on the calling thread, and the new thread gets only the texts already fetched,
// not the database. The thread keeps a reference to `reading`, which must therefore stay where it
// is until the join.
void start_finalized_reading(db::Db& db, std::string_view month, FinalizedReading& reading) {
  auto rows = db.query_rows(kFinalizedRunsSql, month);
  if (!rows) {
    reading.failed = rows.error();
    return;
  }
  reading.ok = true;
  reading.texts.reserve(rows->size());
  for (auto& r : *rows) reading.texts.push_back({std::move(r[0].s), std::move(r[1].s)});
  // The month is copied, so the thread does not depend on the caller's view of it.
  const auto read = [&reading, month = std::string(month)] {
    reading.carries = payroll::finalized_carries_as_stored(reading.texts, month);
  };
  // If no thread can be started, the same reading is done here at once. The result is the same,
  // only later, and the reader stays unjoinable.
  try {
    reading.reader = std::jthread(read);
  } catch (const std::system_error&) {
    read();
  }
}

// Waits for the reader, then moves what each finalized month carries into the run: bonuses grouped
// by person, payments in one list. Months come in ascending order, and so do the bonuses of each
// person.
base::Outcome<void> take_finalized_runs(FinalizedReading& reading, RunState& run) {
  if (!reading.ok) return db::refused(reading.failed);
  if (reading.reader.joinable()) reading.reader.join();
  for (std::size_t i = 0; i < reading.texts.size(); ++i) {
    auto& carry = reading.carries[i];
    // The slower reading, only for texts the thread gave nothing for. If this fails too, the whole
    // run is refused, since the premiums would lack that month's payments.
    if (!carry) carry = payroll::finalized_carry(reading.texts[i].run_month, reading.texts[i].text, run.month);
    if (!carry) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kApprovedUnreadableTemplate, reading.texts[i].run_month));
    for (payroll::PriorBonus& b : carry->bonuses) run.prior_bonuses[b.user_no].push_back(std::move(b));
    run.premium.carry_in.insert(run.premium.carry_in.end(), std::make_move_iterator(carry->payments.begin()),
                                std::make_move_iterator(carry->payments.end()));
  }
  return {};
}

// Only tells the user about these payments; their amounts are not added to this month's base.
base::Outcome<void> warn_unsettled_payments(db::Db& db, RunState& run) {
  // For month 2025-03 the pattern is "2025-03-%", which matches payment dates in that month.
  auto rows = db.query_rows(kUnsettledSql, run.month, run.month + "-%");
  if (!rows) return db::refused(rows.error());
  for (const auto& r : *rows)
    run.warnings.push_back(fmt::format(kUnsettledPaymentTemplate, r[3].s, r[0].s, r[1].s, payroll::format_amount(r[2].i), r[0].s));
  return {};
}

// Compares each daily or hourly segment with the minimum wage in force on its first day. A daily
// rate is held against eight hours: with an hourly minimum of 190 the threshold is 1520, so 1500
// warns and 1520 does not. Part-time pay counts as hourly. A person with two low segments gets two
// warnings.
base::Outcome<void> check_minimum_wage(db::Db& db, RunState& run, const std::string& name, const payroll::PayPeriod& period) {
  for (const payroll::PaySegment& s : period.segments) {
    if (payroll::is_monthly_pay(s.pay_type)) continue;
    const std::string from = payroll::date_text(s.from);
    auto wage = payroll::minimum_wage_on(db, from);
    if (!wage) return std::unexpected(wage.error());
    // With no minimum wage known for that day there is nothing to compare with, so the segment
    // passes without a warning.
    if (!*wage) continue;
    const bool daily = s.pay_type == "daily";
    const std::int64_t threshold = daily ? (*wage)->hourly * 8 : (*wage)->hourly;
    if (s.rate >= threshold) continue;
    run.warnings.push_back(fmt::format(kMinimumWageTemplate, name, daily ? "日薪" : "時薪", s.rate,
                                       daily ? "時薪 × 8" : "時薪", from, threshold));
  }
  return {};
}

// A profile that is missing gives a NoRows error, not an empty Profile, so no one is computed from
// the struct's defaults.
base::Outcome<Profile> read_profile(db::Db& db, const payroll::PayPeriod& period) {
  auto st = db.prepare_cached(kProfileSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(period.profile_id, period.grade_profile_id); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  const db::Stmt& s = **st;
  Profile p;
  // The targets stand in the order of the first six columns of kProfileSql.
  std::int64_t* ints[] = {&p.id, &p.labor_wage, &p.health_wage, &p.pension_wage, &p.health_dependents, &p.tax_dependents};
  for (int i = 0; i < 6; ++i) *ints[i] = s.int64(i);
  p.employer_pension_rate = s.real(6);
  p.voluntary_pension_rate = s.real(7);
  p.disaster_rate_bp = s.int64(8);
  p.included = s.int64(9);
  p.exception_note = s.text(10);
  p.withholding_method = s.text(11);
  p.tax_residency = s.text(12);
  p.pay_type = s.text(13);
  p.daily_rate = s.int64(14);
  p.hourly_rate = s.int64(15);
  (void)(*st)->reset();
  auto from = db.prepare_cached("SELECT effective_from FROM payroll_profiles WHERE id=?1");
  if (!from) return db::refused(from.error());
  if (auto b = (*from)->bind_all(p.id); !b) return db::refused(b.error());
  auto found = (*from)->step();
  if (!found) return db::refused(found.error());
  if (!*found) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  p.effective_from = (*from)->text(0);
  return p;
}

// The snapshot entry of a person who is listed but not computed. "excluded" is true here and false
// in the entry finish_person builds, which tells the two apart.
json::Value excluded_entry(std::uint32_t user_no, std::optional<std::int64_t> person_id, const std::string& name,
                           std::optional<std::int64_t> profile_id, std::string reason) {
  return json::Object{{"excluded", true},       {"name", name},           {"person_id", person_id},
                      {"profile_id", profile_id}, {"reason", std::move(reason)}, {"user_no", user_no}};
}

// Used when the profile has been read already, so the entry can also show the pay type, the rates
// and the date the profile took effect.
json::Value excluded_profile_entry(std::uint32_t user_no, std::optional<std::int64_t> person_id,
                                   const std::string& name, const Profile& p, std::string reason) {
  json::Value entry = excluded_entry(user_no, person_id, name, p.id, std::move(reason));
  entry.object["inputs"] =
      json::Object{{"daily_rate", p.daily_rate}, {"hourly_rate", p.hourly_rate}, {"pay_type", p.pay_type}};
  entry.object["profile_effective_from"] = p.effective_from;
  return entry;
}

// Picks the tables by their place in RUN_SOURCES, as finish_person does with place 6 for
// withholding. Reordering that list would hand over the wrong tables. The sources must be loaded
// before this is called.
payroll::InsuranceTables insurance_tables(const RunState& run) {
  return {run.sources[0].payload, run.sources[1].payload, run.sources[3].payload, run.sources[4].payload,
          run.sources[5].payload};
}

// A person up to the pay lines derived from the close, which are then derived for everyone side
// by side; the rest goes person by person in order, and so does everything a person adds to the
// run, a refusal included.
struct PersonStart {
  std::string label;
  Profile profile;
  std::optional<std::int64_t> person_id;
  payroll::InsuranceInputs in;
  std::optional<json::Value> left_out;  // listed as not computed, after `left_out_warning` if any
  std::string left_out_warning;
  payroll_derive::PersonPayWork pay;
  // Filled by the side-by-side step and successful until then. finish_person looks at it only for
  // people who are not left out.
  base::Outcome<void> derived;
};

// The run is const here: whatever a person adds to it waits for finish_person. `close` is null
// when the close is too old to derive from. The checks for leaving someone out come before the
// refusals, so an excluded person with an unconfirmed residency does not stop the run.
base::Outcome<PersonStart> start_person(db::Db& db, const RunState& run, const payroll_derive::CloseIndex* close,
                                  const RunPerson& rp) {
  PersonStart out;
  out.label = person_label(rp.name, rp.user_no);
  const std::string& label = out.label;
  auto profile = read_profile(db, rp.period);
  if (!profile) return std::unexpected(profile.error());
  // Zero means the profile sets no rate of its own. The company's rate then also appears as the
  // person's rate in the snapshot's inputs.
  if (profile->disaster_rate_bp == 0) profile->disaster_rate_bp = run.company_disaster_rate_bp;
  out.profile = std::move(*profile);
  const Profile& p = out.profile;
  auto person_id = auth::find_current_person_id(db, rp.user_no);
  if (!person_id) return db::refused(person_id.error());
  out.person_id = *person_id;

  // The note written on the profile becomes the reason shown; the standard text stands in when
  // there is none. This case gives no warning.
  if (p.included != 1) {
    out.left_out = excluded_profile_entry(rp.user_no, *person_id, rp.name, p,
                                          p.exception_note.empty() ? std::string(kNotIncludedText) : p.exception_note);
    return out;
  }
  // One daily or hourly segment is enough to leave the person out for the whole month, even if the
  // other segments are monthly.
  if (run.close_schema < kFirstDerivingSchema &&
      std::any_of(rp.period.segments.begin(), rp.period.segments.end(),
                  [](const payroll::PaySegment& s) { return !payroll::is_monthly_pay(s.pay_type); })) {
    out.left_out_warning = fmt::format(kLeftOutTemplate, rp.name, kOldCloseText);
    out.left_out = excluded_profile_entry(rp.user_no, *person_id, rp.name, p, std::string(kOldCloseText));
    return out;
  }
  // This refuses the whole run, unlike the cases above, which only leave the person out.
  if (p.tax_residency != "resident") return base::refuse(base::RefusalKind::invalid_input, fmt::format(kResidencyTemplate, label));

  auto pay_fields = payroll::profile_insurance_fields(db, rp.period.profile_id);
  if (!pay_fields) return db::refused(pay_fields.error());
  auto grade_fields = payroll::profile_insurance_fields(db, rp.period.grade_profile_id);
  if (!grade_fields) return db::refused(grade_fields.error());
  // The insurance statuses and work time come from the pay profile, the disaster wage from the
  // grade profile. finish_person computes the contributions from these same inputs.
  payroll::InsuranceInputs& in = out.in;
  in.name = label;
  in.labor_status = pay_fields->labor_status;
  in.health_status = pay_fields->health_status;
  in.pension_status = pay_fields->pension_status;
  in.work_time_type = pay_fields->work_time_type;
  in.health_dependents = p.health_dependents;
  in.employer_pension_rate = p.employer_pension_rate;
  in.voluntary_pension_rate = p.voluntary_pension_rate;
  in.disaster_rate_bp = p.disaster_rate_bp;
  in.labor_wage = p.labor_wage;
  in.health_wage = p.health_wage;
  in.pension_wage = p.pension_wage;
  in.disaster_wage = grade_fields->disaster_wage;
  if (auto c = payroll::check_insurance_grades(in, insurance_tables(run)); !c) return std::unexpected(c.error());

  // Only prepares the work. The pay lines come from derive_person_payroll and are completed in
  // finish_person.
  auto pay = payroll_derive::start_person_payroll(db, run.month, close, rp.user_no, *person_id, rp.period, label,
                                                  run.rules);
  if (!pay) return std::unexpected(pay.error());
  out.pay = std::move(*pay);
  return out;
}

// Turns a started person into a snapshot entry and adds their warnings, blockers and premium
// figures to the run. It must be called in list order, one person at a time, because all of them
// share the run.
base::Outcome<void> finish_person(db::Db& db, RunState& run, const RunPerson& rp, PersonStart start) {
  if (start.left_out) {
    if (!start.left_out_warning.empty()) run.warnings.push_back(std::move(start.left_out_warning));
    run.people.push_back(std::move(*start.left_out));
    // The company's premium base now lacks this person's pay, so it can no longer count as
    // complete.
    run.premium.complete = false;
    return {};
  }
  // A failure from the side-by-side step surfaces here, in list order, so which refusal the user
  // sees does not depend on which thread ended first.
  if (!start.derived) return std::unexpected(start.derived.error());
  const std::string& label = start.label;
  const Profile& p = start.profile;
  const std::optional<std::int64_t>& person_id = start.person_id;
  const payroll::InsuranceInputs& in = start.in;
  const payroll::InsuranceTables tables = insurance_tables(run);

  auto pay = payroll_derive::finish_person_payroll(db, std::move(start.pay));
  if (!pay) return std::unexpected(pay.error());
  run.warnings.insert(run.warnings.end(), pay->warnings.begin(), pay->warnings.end());

  // The derived lines are moved away here; of `pay`, only wage_base is read afterwards.
  auto merged = payroll::merge_payroll_items(db, run.month, rp.user_no, label, run.close_schema, std::move(pay->lines),
                                    rp.period.base_salary, run.blockers);
  if (!merged) return std::unexpected(merged.error());

  auto insured = payroll::compute_insurance_contributions(in, tables, rp.period.insured_days, rp.period.health_charged);
  if (!insured) return std::unexpected(insured.error());

  // The withholding table is read once, for the first computed person, and kept in the run for the
  // others. A run in which everyone is left out does not read it.
  if (!run.withholding) {
    auto table = payroll::read_withholding_table(run.sources[6].payload);
    if (!table) return std::unexpected(table.error());
    run.withholding = std::move(*table);
  }
  payroll::TaxPerson tax;
  tax.label = label;
  tax.user_no = rp.user_no;
  tax.person_id = person_id;
  tax.withholding_method = p.withholding_method;
  tax.tax_dependents = p.tax_dependents;
  tax.base_salary = rp.period.base_salary;
  tax.pension_voluntary = insured->pension_voluntary;
  tax.health_wage = p.health_wage;
  tax.health_status = in.health_status;
  tax.health_charged = rp.period.health_charged;
  // Points into `merged`, so the lines may be moved into the entry only after the last calculation
  // that takes `tax`.
  tax.items = &merged->lines;
  auto exempt = payroll::compute_tax_exempt(tax);
  if (!exempt) return std::unexpected(exempt.error());
  // Needs the tax-exempt amount, as the company premium below does, so compute_tax_exempt has to
  // come first.
  auto withheld = compute_withholding(tax, exempt->amount, *run.withholding, run.warnings);
  if (!withheld) return std::unexpected(withheld.error());
  // Stands in for people without earlier bonuses. Using find with this list avoids adding an empty
  // entry to the map for each of them.
  static const std::vector<payroll::PriorBonus> kNoPriorBonuses;
  const auto prior = run.prior_bonuses.find(rp.user_no);
  auto bonus = payroll::compute_bonus_supplementary_premium(
      db, tax, run.month, prior == run.prior_bonuses.end() ? kNoPriorBonuses : prior->second, run.warnings);
  if (!bonus) return std::unexpected(bonus.error());
  auto company = payroll::compute_company_supplementary_salary(tax, exempt->amount, run.month, run.premium, run.warnings);
  if (!company) return std::unexpected(company.error());

  // Sums what the employee pays; the employer's shares are kept apart. For example, 500 labor, 300
  // health, 1000 withheld and 200 voluntary pension, with the other two at 0, give 2000. A sum
  // beyond 64 bits is refused instead of wrapping.
  std::int64_t deductions = 0;
  for (std::int64_t term : {insured->labor_employee, insured->health_employee, withheld->total,
                            insured->pension_voluntary, merged->manual_deduction, bonus->employee})
    if (__builtin_add_overflow(deductions, term, &deductions))
      return base::refuse(payroll::kAmountOverflow, fmt::format(kTotalOverflowTemplate, kEmployeeDeductionsLabel));

  // The inputs show the base salary of the last segment, while the entry's own "base_salary" is
  // the period's. After a raise from 40000 to 42000 within the month, the inputs say 42000.
  // Without segments both are the same.
  const std::int64_t input_base =
      rp.period.segments.empty() ? rp.period.base_salary : rp.period.segments.back().base_salary;
  ComputedPerson cp;
  cp.label = label;
  cp.user_no = rp.user_no;
  cp.gross = merged->gross;
  cp.total_employee_deductions = deductions;
  // The order is fixed by position: labor, health, pension, disaster.
  cp.employer_shares[0] = insured->labor_employer;
  cp.employer_shares[1] = insured->health_employer;
  cp.employer_shares[2] = insured->pension_employer;
  cp.employer_shares[3] = insured->disaster_employer;
  json::Object inputs{
      {"base_salary", input_base},
      {"daily_rate", p.daily_rate},
      {"disaster_insured_wage", insured->disaster_insured_wage},
      {"disaster_rate_basis_points", p.disaster_rate_bp},
      {"employer_pension_rate_percent", p.employer_pension_rate},
      {"health_dependents", p.health_dependents},
      {"health_insured_wage", p.health_wage},
      {"hourly_rate", p.hourly_rate},
      {"insurance_status", json::Object{{"health", in.health_status},
                                        {"labor", in.labor_status},
                                        {"pension", in.pension_status},
                                        {"work_time_type", in.work_time_type}}},
      {"labor_insured_wage", p.labor_wage},
      {"monthly_withholding_method", p.withholding_method},
      {"pay_type", p.pay_type},
      {"pension_wage", p.pension_wage},
      {"tax_residency", p.tax_residency},
      {"tax_withholding_count", p.tax_dependents},
      {"voluntary_pension_rate_percent", p.voluntary_pension_rate},
      {"wage_base", pay->wage_base},
  };
  json::Object insurance{
      {"disaster_employer", insured->disaster_employer},
      {"health_employee", insured->health_employee},
      {"health_employer", insured->health_employer},
      {"health_supplementary_base", bonus->base},
      {"health_supplementary_company_carry_in", company->carry_in},
      {"health_supplementary_company_deferred", company->deferred},
      {"health_supplementary_company_paid_total", company->paid_total},
      {"health_supplementary_company_salary", company->salary},
      {"health_supplementary_employee", bonus->employee},
      {"labor_employee", insured->labor_employee},
      {"labor_employer", insured->labor_employer},
      {"pension_base", insured->pension_base},
      {"pension_employer", insured->pension_employer},
      {"pension_voluntary", insured->pension_voluntary},
      {"withholding", withheld->total},
      {"withholding_monthly", withheld->monthly},
      {"withholding_nonmonthly", withheld->nonmonthly},
  };
  cp.entry = json::Object{
      {"base_salary", rp.period.base_salary},
      {"excluded", false},
      {"gross", merged->gross},
      {"manual_deduction", merged->manual_deduction},
      {"monthly_taxable", withheld->monthly_taxable},
      {"name", rp.name},
      {"person_id", person_id},
      {"profile_effective_from", p.effective_from},
      {"profile_id", p.id},
      {"total_employee_deductions", deductions},
      {"user_no", rp.user_no},
  };
  // The large members are moved in: a member given in the braces above is copied.
  cp.entry.emplace("inputs", std::move(inputs));
  cp.entry.emplace("insurance", std::move(insurance));
  // Nothing may use `tax` from here on, as its items pointer refers to the lines moved out by this
  // step.
  cp.entry.emplace("items", std::move(merged->lines));
  cp.entry.emplace("legacy_items", std::move(merged->legacy_items));
  cp.entry.emplace("period", rp.period.document);
  cp.entry.emplace("tax_exempt", std::move(exempt->document));
  return build_person_entry(run, std::move(cp));
}

}  // namespace

// The order of steps decides which refusal is given when several apply, and later steps rely on
// what earlier ones put into the run.
base::Outcome<json::Value> payroll_trial_run(db::Db& db, std::string_view month) {
  if (auto m = payroll::parse_year_month(month); !m) return std::unexpected(m.error());
  // A cheap look before any other work. read_close tests again when it fetches the row it will
  // use.
  auto closed = db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed')",
                             month);
  if (!closed) return db::refused(closed.error());
  if (closed->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kNotClosedText);
  if (auto d = check_employment_dates(db); !d) return std::unexpected(d.error());

  RunState run;
  run.month = std::string(month);
  auto days = payroll::month_first_last_day(month);
  if (!days) return std::unexpected(days.error());
  run.days = *days;

  // Any early return below waits for the reader thread, because destroying `finalized` joins it.
  FinalizedReading finalized;
  start_finalized_reading(db, month, finalized);

  if (auto t = check_template(db, run); !t) return std::unexpected(t.error());
  auto close = read_close(db, run);
  if (!close) return std::unexpected(close.error());
  // People are started with a pointer to this index, so `close` has to live until all of them are
  // finished.
  const payroll_derive::CloseIndex& index = *close;
  auto rules = payroll::load_payroll_rules(db);
  if (!rules) return std::unexpected(rules.error());
  run.rules = std::move(*rules);
  auto company_rate = payroll::company_disaster_rate_bp(db);
  if (!company_rate) return std::unexpected(company_rate.error());
  run.company_disaster_rate_bp = *company_rate;

  auto unlinked = people::count_unlinked_person_rows(db);
  if (!unlinked) return db::refused(unlinked.error());
  if (*unlinked > 0) run.blockers.push_back(fmt::format(kUnlinkedTemplate, *unlinked));

  if (auto f = take_finalized_runs(finalized, run); !f) return std::unexpected(f.error());
  if (auto u = warn_unsettled_payments(db, run); !u) return std::unexpected(u.error());

  // Filled in the order of RUN_SOURCES, since the tables are later picked by number.
  for (std::size_t i = 0; i < RUN_SOURCES.size(); ++i) {
    auto v = payroll::payroll_source_for_date(db, RUN_SOURCES[i].key, month);
    if (!v) return std::unexpected(v.error());
    run.sources[i] = std::move(*v);
  }

  auto listed = db.query_rows(fmt::format(kRunPeopleSql, kInServiceSql), run.days.first, run.days.last);
  if (!listed) return db::refused(listed.error());
  std::vector<RunPerson> persons;
  // Counted over the whole list before refusing, so that the message gives the full number of
  // people to set up and not just the first.
  std::int64_t without_profile = 0;
  for (const auto& r : *listed) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    const std::string& name = r[1].s;
    auto split = payroll::split_payroll_period(db, user_no, month);
    if (!split) return std::unexpected(split.error());
    // A person left out at this point is added to the run at once, so these entries and warnings
    // come before those of the people finished later.
    if (auto* out = std::get_if<payroll::PeriodLeftOut>(&*split)) {
      run.warnings.push_back(fmt::format(kLeftOutTemplate, name, out->reason));
      auto person_id = auth::find_current_person_id(db, user_no);
      if (!person_id) return db::refused(person_id.error());
      run.people.push_back(excluded_entry(user_no, *person_id, name, out->profile_id, out->reason));
      run.premium.complete = false;
    } else if (std::holds_alternative<payroll::NoPayProfile>(*split)) {
      ++without_profile;
    } else {
      auto& period = std::get<payroll::PayPeriod>(*split);
      if (auto w = check_minimum_wage(db, run, name, period); !w) return std::unexpected(w.error());
      persons.push_back({user_no, name, std::move(period)});
    }
  }
  if (without_profile > 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMissingProfilesTemplate, without_profile));
  // People left out still count: a month in which nobody is computed but someone is listed gives a
  // snapshot.
  if (persons.empty() && run.people.empty()) return base::refuse(base::RefusalKind::invalid_input, kNobodyText);

  // With an older close the pointer is null. Those still computed then have only monthly segments,
  // as start_person leaves the others out.
  const payroll_derive::CloseIndex* given = run.close_schema >= kFirstDerivingSchema ? &index : nullptr;
  std::vector<base::Outcome<PersonStart>> starts;
  starts.reserve(persons.size());
  for (const RunPerson& rp : persons) {
    starts.push_back(start_person(db, run, given, rp));
    // The failure stays as the last element. Those before it are still derived and finished,
    // because a refusal found while finishing an earlier person comes first.
    if (!starts.back()) break;  // no one after is reached
  }
  // Each call writes only its own element and touches neither the run nor the list. Failed and
  // left-out people have no work to derive and are skipped.
  base::side_by_side(starts.size(), payroll::kRunThreads, [&](std::size_t i, std::size_t) {
    if (starts[i] && !starts[i]->left_out) starts[i]->derived = payroll_derive::derive_person_payroll(starts[i]->pay);
  });
  // Goes by the size of `starts`, which is shorter than `persons` after a failed start.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (!starts[i]) return std::unexpected(starts[i].error());
    if (auto c = finish_person(db, run, persons[i], std::move(*starts[i])); !c) return std::unexpected(c.error());
  }
  return finish_payroll_snapshot(db, run);
}

}  // namespace payroll_runs
