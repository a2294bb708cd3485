/*
 * Builds the findings on whether one month's payroll can be run and approved, as a JSON document
 * whose blocking flag is set by any check of level block. payroll_health_checks runs the steps in
 * turn on one connection; they append to a shared list, and a failed query ends the answer, while
 * a refused trial run becomes a finding itself. The newest run is examined first, but its finding
 * is held apart and appended after the data checks. Facts drawn from stored close snapshots live
 * in a process-wide map under a mutex, which keep_missing_close_facts fills ahead of the checks
 * and close_facts reads or fills one close at a time.
 */
#include "payroll_runs/payroll_health.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "attendance/leave/leave_usage.h"
#include "base/json_text.h"
#include "auth/person_login.h"
#include "base/strings.h"
#include "payroll/grade_suggestion.h"
#include "payroll/minimum_wages.h"
#include "payroll/payroll_grades.h"
#include "payroll/payroll_period.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_rules.h"
#include "payroll_runs/payroll_runs.h"
#include "payroll/payroll_sources.h"
#include "base/side_by_side.h"
#include "payroll/run_threads.h"
#include "payroll_runs/run_staleness.h"
#include "payroll/source_list.h"
#include "payroll_runs/trial_run.h"
#include "people/identity.h"

namespace payroll_runs {
namespace {

namespace json = base::json;
using Kind = json::Value::Kind;

// The two levels a check can have. The final blocking flag compares the level text with this one,
// so a check added with kWarn is shown without stopping anything.
constexpr std::string_view kBlock = "block";
constexpr std::string_view kWarn = "warn";
// The kGo values are the console places a check leads to; they go out unchanged as the check's
// "go" member.
constexpr std::string_view kGoClose = "attendance/close";
constexpr std::string_view kGoRules = "payroll/settings/rules";
constexpr std::string_view kGoPeople = "people/list";
constexpr std::string_view kGoProfiles = "payroll/profiles";
constexpr std::string_view kGoMinWage = "payroll/settings/minwage";
constexpr std::string_view kGoRequests = "attendance/requests";
constexpr std::string_view kGoSources = "payroll/settings/sources";
constexpr std::string_view kGoCalculate = "payroll/calculate";
constexpr std::string_view kGoAccounts = "system/accounts";

constexpr std::string_view kAttendanceOpenTemplate = "{} 考勤尚未月結";
constexpr std::string_view kOldCloseTemplate =
    "{} 的考勤月結是舊版（v{}），加班與請假不會自動推導、沿用手動項目；重開重結後才能用新規則試算";
constexpr std::string_view kNoLateAbsentTemplate =
    "{} 的考勤月結是 v3，沒有遲到早退與曠職資料，全勤與扣款都當 0 計；要納入請重開重結";
constexpr std::string_view kOvertimeDiffTemplate = "加班核准時數與打卡不一致，目前依公司設定採「{}」：{}";
constexpr std::string_view kOvertimePersonTemplate = "{}（核准 {} 分、打卡重疊 {} 分）";
constexpr std::string_view kBasisWithPunchText = "核准且打卡重疊時數";
constexpr std::string_view kBasisApprovedText = "核准時數";
// The month is written twice, hence the numbered argument: one value passed to fmt::format fills
// both places. kYearDriftTemplate does the same.
constexpr std::string_view kRequestsDriftTemplate = "{0} 月結後，該月核准假單有變動；要採用新資料請重開 {0} 月重結";
constexpr std::string_view kYearDriftTemplate =
    "{0} 月結後，本年度先前月份的假單有變動；{0} 月封存的年度請假累計（病假上限、全勤判斷用）可能需要重開重結";
constexpr std::string_view kMissingHireTemplate = "缺到職日（有薪資設定者本月不試算）：{}";
constexpr std::string_view kMissingProfileTemplate = "尚未設定本月薪資：{}";
constexpr std::string_view kMinimumMissingText = "尚未設定基本工資參數，無法檢查是否低於基本工資";
constexpr std::string_view kBelowMonthlyTemplate = "月工資低於基本工資 {} 元：{}";
constexpr std::string_view kBelowMonthlyPersonTemplate = "{}（{} 元）";
constexpr std::string_view kBelowHourlyTemplate = "日薪／時薪低於基本時薪 {} 元（日薪以 8 小時 {} 元計）：{}";
constexpr std::string_view kBelowDailyPersonTemplate = "{}（日薪 {} 元）";
constexpr std::string_view kBelowHourlyPersonTemplate = "{}（時薪 {} 元）";
constexpr std::string_view kGradesBelowTemplate = "投保級距低於月工資，本月保費仍照這些級距計算：{}";
constexpr std::string_view kGradesBelowPersonTemplate = "{}（月工資 {} 元；{}{}）";
constexpr std::string_view kGradeAmountTemplate = "{} {}";
// Argument 0 is the pay version's effective date and is used twice, argument 1 the date its grades
// start to apply. The text begins with its own separator because it is appended inside the
// brackets of kGradesBelowPersonTemplate, where an empty string takes its place when it does not
// apply.
constexpr std::string_view kGradesLaterTemplate =
    "；{0} 起那一版的級距要到 {1} 才適用，要本月就用，請把那一版的「級距生效日」改為 {0}";
constexpr std::string_view kPendingTemplate = "本月還有 {} 筆請假、加班或補登待審；核准後要重開考勤月結才會算進來";
constexpr std::string_view kSourceMissingTemplate = "{}：{}";
constexpr std::string_view kUnknownOriginTemplate =
    "{}「{}」{} 元：無法判斷是舊考勤帶入還是人工項目，標記前不能定稿";
constexpr std::string_view kUnlinkedBlockTemplate =
    "{} 筆舊請假、加班或薪資資料無法確認是哪一位（位置換過人），請逐筆指定後再定稿";
constexpr std::string_view kUnlinkedWarnTemplate =
    "{} 筆舊請假、加班或薪資資料尚未綁定人員識別（單一人員位置仍正常計入），建議確認歸屬";
constexpr std::string_view kRunStaleTemplate = "試算 v{} 已過期或不能定稿：{}";
constexpr std::string_view kCannotCalculateTemplate = "目前無法試算：{}";
constexpr std::string_view kMustChangePasswordTemplate =
    "薪資協審帳號（{}）尚未首次登入修改初始密碼，直接呼叫覆核將回 403；請先以該帳號登入修改密碼後再覆核定稿";
constexpr std::string_view kSingleReviewerText =
    "目前系統僅有 1 位可覆核薪資的管理者帳號（預設試算與定稿須雙人職責分離）；請新增第二位薪資管理者並完成首次改密碼，"
    "或至「考勤 → 考勤設定」開啟單人微型案場模式";

// Closes below this schema get the old-close warning and are passed over by the leave comparison.
// A close of exactly this schema is still warned about when the rules use lateness or absence,
// which later schemas are not.
constexpr std::int64_t kFirstDerivingSchema = 3;
// Stands in when a close's leave data holds no whole number for day_minutes.
constexpr std::int64_t kDefaultDayMinutes = 480;
// Turns the hourly minimum into a daily one: with an hourly minimum of 200, daily pay is measured
// against 1600.
constexpr std::int64_t kHoursPerDay = 8;

// The key finds the table for the month; the label only opens the message when the lookup is
// refused.
struct LabelledSource {
  std::string_view key;
  std::string_view label;
};
// Each entry is looked up on its own, so a month lacking three of these tables gets three blocking
// checks, in this order.
constexpr std::array<LabelledSource, 7> kRequiredSources = {{
    {payroll::kLaborGradeKey, "勞保投保薪資分級表"},
    {payroll::kLaborShareKey, "勞保保費分擔表"},
    {payroll::kLaborDisasterRateKey, "職災保險費率"},
    {payroll::kLaborPensionGradeKey, "勞退月提繳工資分級表"},
    {payroll::kHealthGradeKey, "健保投保金額分級表"},
    {payroll::kHealthShareKey, "健保保費負擔表"},
    {payroll::kWithholdingTableKey, "薪資所得扣繳稅額表"},
}};

// Both from the index that holds every column but the snapshot, whose pages are never walked for them.
constexpr std::string_view kCloseSql =
    "SELECT id,snapshot_sha256 FROM attendance_period_closes INDEXED BY attendance_period_closes_head WHERE month=?1 "
    "AND status='closed' ORDER BY version DESC LIMIT 1";
// Takes the closed months of the same calendar year, not just the earlier ones: for "2024-05" a
// closed "2024-08" is compared too. The month's own close is among them, which is why
// keep_missing_close_facts has to merge two requests for one id.
constexpr std::string_view kYearClosesSql =
    "SELECT month,id,snapshot_sha256 FROM attendance_period_closes INDEXED BY attendance_period_closes_head WHERE "
    "status='closed' AND substr(month,1,4)=substr(?1,1,4) ORDER BY month";
// The one query here that fetches the snapshot text. It is kept apart from the two head queries so
// that a close whose facts are already kept costs no read of its large text.
constexpr std::string_view kCloseTextSql = "SELECT snapshot_json FROM attendance_period_closes WHERE id=?1";
// Bounds the map of kept facts. When it is full and a new key arrives, the map is emptied whole
// instead of dropping single entries; the cost is that later checks read those closes again.
constexpr std::size_t kKeptCloses = 64;
// Each person the month cannot pay is named once, by what it lacks. Without a hire date: those
// with a pay set-up in force by the month's end, which the trial run takes up but does not try;
// those without one lack the set-up first, and are named with the rest who lack it.
constexpr std::string_view kMissingHireSql =
    "SELECT COALESCE(u.name,'#'||u.user_no),u.user_no FROM users u WHERE u.person_kind='staff' AND "
    "u.employment_status IN ('active','leave_pending') AND COALESCE(u.employment_start,'')='' AND "
    "EXISTS(SELECT 1 FROM live_payroll_profiles p WHERE p.user_no=u.user_no AND p.effective_from<=?2) ORDER BY u.user_no";
// Someone with a hire date needs a profile in force on the later of the month's first day and the
// hire date. Hired on 10 May, a profile from 10 May will do and one from 11 May leaves the person
// listed for May. Without a hire date, any profile by the month's end takes the person off this
// list, and kMissingHireSql names them instead.
constexpr std::string_view kMissingProfileSql =
    "SELECT COALESCE(u.name,'#'||u.user_no),u.user_no FROM users u WHERE u.person_kind='staff' AND (("
    "COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2 AND (COALESCE(u.employment_end,'')='' OR "
    "u.employment_end>=?1) AND NOT EXISTS(SELECT 1 FROM live_payroll_profiles p WHERE p.user_no=u.user_no AND "
    "p.effective_from<=max(?1,u.employment_start))) OR (COALESCE(u.employment_start,'')='' AND u.employment_status IN "
    "('active','leave_pending') AND NOT EXISTS(SELECT 1 FROM live_payroll_profiles p WHERE p.user_no=u.user_no AND "
    "p.effective_from<=?2))) ORDER BY u.user_no";
// The profile in force on the person's last paid day of the month, with the wage-counted
// recurring items of the position's current identity.
constexpr std::string_view kPaidStaffSql =
    "SELECT COALESCE(u.name,'#'||u.user_no),p.base_salary+COALESCE((SELECT SUM(r.amount) FROM payroll_recurring_items r "
    "JOIN person_identity pi ON pi.id=r.person_id AND pi.user_no=u.user_no AND pi.retired_at IS NULL "
    "WHERE r.kind<>'deduction' AND r.counts_as_wage=1 AND r.from_month<=?3 AND (r.to_month='' OR r.to_month>=?3)),0),"
    "p.pay_type,p.daily_rate,p.hourly_rate,u.user_no FROM users u JOIN live_payroll_profiles p ON p.id=("
    "SELECT q.id FROM live_payroll_profiles q WHERE q.user_no=u.user_no AND q.effective_from<=CASE WHEN "
    "COALESCE(u.employment_end,'')<>'' AND u.employment_end<?2 THEN u.employment_end ELSE ?2 END "
    "ORDER BY q.effective_from DESC,q.id DESC LIMIT 1) "
    "WHERE u.person_kind='staff' AND COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2 "
    "AND (COALESCE(u.employment_end,'')='' OR u.employment_end>=?1) AND p.included=1 ORDER BY u.user_no";
// What the month insures a person at: the pay version's statuses and the date its own grades
// apply from, and the grade version's amounts.
constexpr std::string_view kGradesInForceSql =
    "SELECT p.labor_status,p.health_status,p.pension_status,p.effective_from,CASE WHEN p.insured_from='' THEN "
    "p.effective_from ELSE p.insured_from END,g.labor_wage,g.disaster_wage,g.health_wage,g.pension_wage "
    "FROM payroll_profiles p,payroll_profiles g WHERE p.id=?1 AND g.id=?2";
// Leave counts when its span touches the month, so a request from 30 April to 2 May is pending for
// both months. Overtime and corrections have a single work date and are counted by that. The three
// counts come back as one number.
constexpr std::string_view kPendingSql =
    "SELECT (SELECT COUNT(*) FROM attendance_leave_requests WHERE status='pending' AND start_date<=?2 AND end_date>=?1)"
    "+(SELECT COUNT(*) FROM attendance_overtime_requests WHERE status='pending' AND work_date BETWEEN ?1 AND ?2)"
    "+(SELECT COUNT(*) FROM attendance_corrections WHERE status='pending' AND work_date BETWEEN ?1 AND ?2)";
// The column order is what unknown_origin_item_row reads by index. The left join keeps an item
// whose position has no user row; it is then named "#" and its number.
constexpr std::string_view kUnknownItemsSql =
    "SELECT i.id,COALESCE(u.name,'#'||i.user_no),i.label,i.amount FROM payroll_items i "
    "LEFT JOIN users u ON u.user_no=i.user_no WHERE i.month=?1 AND i.origin='unknown' ORDER BY i.id";
// Argument 0 is the table and 1 its date column, since SQL parameters cannot stand for
// identifiers. Rows of a position that has no identity at all are left out, as there would be no
// candidate to offer for them.
constexpr std::string_view kUnboundRowsTemplate =
    "SELECT rowid,user_no,{1} FROM {0} t WHERE person_id IS NULL AND EXISTS(SELECT 1 FROM person_identity p "
    "WHERE p.user_no=t.user_no) ORDER BY user_no,rowid";
// Name and employee id are joined only for the identity that is not retired, because the user row
// describes the position's present holder; a retired identity comes back with both empty. The
// current identity sorts first, then the retired ones from the highest id down.
constexpr std::string_view kCandidatesSql =
    "SELECT pi.id,pi.retired_at,COALESCE(u.name,''),COALESCE(u.emp_id,'') FROM person_identity pi "
    "LEFT JOIN users u ON u.user_no=pi.user_no AND pi.retired_at IS NULL WHERE pi.user_no=?1 "
    "ORDER BY pi.retired_at IS NULL DESC,pi.id DESC";
// Looks at the highest version whatever its status, so an older preview beneath a newer run is not
// examined.
constexpr std::string_view kLatestRunSql =
    "SELECT id,version,status FROM payroll_runs WHERE month=?1 ORDER BY version DESC LIMIT 1";

// A missing member gives a shared null value instead of a pointer, so lookups can be chained or
// read with .text without a test at each step. The result refers into `v` or to the static null,
// so `v` must outlive it.
const json::Value& member(const json::Value& v, std::string_view name) {
  static const json::Value null;
  const json::Value* m = v.find(name);
  return m ? *m : null;
}

// Accepts only numbers written without a point or exponent: 480 is read, while 480.0 and 4e2 give
// none, as does any other kind of value. Callers then choose their own fallback, 0 or 480 here.
std::optional<std::int64_t> integer(const json::Value& v) {
  if (v.kind != Kind::Number || v.text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  return v.as_int64();
}

// The separator goes in only once something has been written, so an empty list gives an empty
// string and a single entry stands bare.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// One person a check lists: the entry as its message writes it, and the position, so that the
// console can lead to where the person's matter is put right.
struct Listed {
  std::string text;
  std::int64_t user_no = 0;
};

// Keeps the order of the list, so the names in a message and the entries of its "people" member
// run alike.
std::vector<std::string> texts(const std::vector<Listed>& listed) {
  std::vector<std::string> out;
  for (const Listed& l : listed) out.push_back(l.text);
  return out;
}

json::Array people_json(const std::vector<Listed>& listed) {
  json::Array out;
  for (const Listed& l : listed) out.emplace_back(json::Object{{"text", l.text}, {"user_no", l.user_no}});
  return out;
}

// The name and the position of every row, in order.
base::Outcome<std::vector<Listed>> names(db::Db& db, std::string_view sql, const std::string& first,
                                   const std::string& last) {
  // The query must give the name in column 0 and the position in column 1. Both dates are bound
  // even for kMissingHireSql, which mentions only ?2: SQLite counts parameters up to the highest
  // number, so ?1 exists there too.
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(first, last); !b) return db::refused(b.error());
  std::vector<Listed> out;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return out;
    out.push_back({st->text(0), st->int64(1)});
  }
}

// Gives a date column its JSON form whatever SQLite stored in it. Text and blob both become
// strings, and NULL becomes a JSON null, so a row without a date can still be listed.
json::Value column_json(const db::Value& v) {
  switch (v.type) {
    case db::Value::Type::Integer: return json::Value(static_cast<long long>(v.i));
    case db::Value::Type::Real: return json::Value(v.r);
    case db::Value::Type::Text:
    case db::Value::Type::Blob: return json::Value(v.s);
    default: return json::Value();
  }
}

// Collects findings in the order they are added, which is the order they are answered in. Steps
// that need extra members on a check build it with new_payroll_check and append to `list`
// themselves.
struct Checks {
  json::Array list;
  void add(std::string_view level, std::string_view code, std::string message, std::string_view go) {
    list.emplace_back(new_payroll_check(level, code, message, go));
  }
  // A check that names people carries them one by one too (`people`), beside its message.
  void add_people(std::string_view level, std::string_view code, std::string message, std::string_view go,
                  const std::vector<Listed>& listed) {
    json::Object check = new_payroll_check(level, code, message, go);
    check["people"] = people_json(listed);
    list.emplace_back(std::move(check));
  }
};

// What the checks read of one stored close snapshot. A snapshot is tens of megabytes, read into a
// tree for each check that looks at it, so what they take from it is kept per database file and
// close, and read again once the close's digest or the payroll change stamp (which every write to
// the closes moves) is no longer what it was read at. The day rows are read only for the check
// that needs them (the month's own close); the closes of the rest of the year give their leave.
struct CloseFacts {
  // The digest from the close's head row at the time of reading. It and `stamp` must both match
  // before kept facts are used again.
  std::string sha256;
  std::optional<std::int64_t> stamp;
  // Set instead of the other facts when the text does not parse. It is kept like a good result,
  // and the checks differ in how they take it: close_checks treats the close as schema 0,
  // leave_drift_checks refuses with this text.
  std::optional<std::string> unreadable;  // the reader's error
  std::int64_t schema = 0;
  // Facts without rows serve the leave comparison but not the overtime one. An empty short_overlap
  // means that no day falls short only when this is true.
  bool has_rows = false;  // whether short_overlap was read
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> short_overlap;  // name → approved, overlap
  json::Value leave;
};
using CloseKey = std::pair<std::string, std::int64_t>;

// Guards g_closes alone. It is held for lookups and inserts but not while a snapshot is fetched or
// parsed, so a slow read does not hold up other requests. The values are shared pointers to const,
// so a caller's facts stay alive after the map is cleared or the entry replaced.
std::mutex g_closes_mutex;
std::map<CloseKey, std::shared_ptr<const CloseFacts>> g_closes;
// Counts snapshots read and parsed, not lookups, and is atomic so that payroll_health_close_reads
// can report it without the mutex.
std::atomic<std::int64_t> g_close_reads{0};

// Adds up only the days on which the punched overlap falls short of the approved overtime. With
// days of 120 approved and 90 overlapping, 60 and 60, and 60 and 0, the second is skipped and the
// person stands at 180 approved and 90 overlapping.
void add_row_facts(const json::Value& row, CloseFacts& facts) {
  const std::int64_t approved = integer(member(row, "overtime_approved_minutes")).value_or(0);
  const std::int64_t overlap = integer(member(row, "overtime_approved_observed_overlap_minutes")).value_or(0);
  // Tested day by day, before summing: a day whose overlap covers its approval must not make up
  // for another day's shortfall. Days without overtime read as 0 and 0 and leave here too.
  if (overlap >= approved) return;
  const json::Value& name = member(row, "name");
  const std::string who = name.is_string() ? name.text : "#" + json::dump(member(row, "user_no"));
  auto& sums = facts.short_overlap[who];
  sums.first += approved;
  sums.second += overlap;
}

// The snapshot read piece by piece, each member and each day row a tree of its own: a large
// staff's month as one tree is more than the reader builds. None for a text not laid out as the
// close writes it, which is read whole.
std::optional<CloseFacts> read_in_pieces(std::string_view text, bool with_rows) {
  // Only the bounds of the members are found here; each value is a view into `text`, which must
  // stay in place until the function returns.
  auto top = json::whole_members(text);
  if (!top) return std::nullopt;
  CloseFacts facts;
  facts.has_rows = with_rows;
  std::optional<std::vector<std::string_view>> rows;
  for (const auto& [name, value] : *top) {
    // Only an array is set aside as day rows. A daily_rows of any other kind is parsed below like
    // an ordinary member and then ignored.
    if (name == "daily_rows" && value.starts_with('[')) {
      // Passing over the rows unparsed is what makes the other months of the year cheap to read.
      // has_rows is then false, so these facts are not handed to a check that needs the rows.
      if (!with_rows) continue;
      rows = json::whole_elements(value);
      if (!rows) return std::nullopt;
      continue;
    }
    // Members other than schema and leave are parsed too, though nothing is taken from them: a
    // broken one makes the whole close unreadable, as it would when the text is read as one tree.
    auto read = json::parse(value);
    if (!read) {
      // Drops what earlier members had already given, so that unreadable facts carry the error and
      // no half-read figures.
      facts = CloseFacts{};
      facts.unreadable = read.error();
      return facts;
    }
    if (name == "schema") facts.schema = integer(*read).value_or(0);
    else if (name == "leave") facts.leave = std::move(*read);
  }
  // The rows wait until all members have been read, wherever daily_rows stands in the text, so an
  // error in a small member is met before the long work on the rows begins.
  if (rows)
    for (std::string_view text_of_row : *rows) {
      auto row = json::parse(text_of_row);
      if (!row) {
        facts = CloseFacts{};
        facts.unreadable = row.error();
        return facts;
      }
      add_row_facts(*row, facts);
    }
  return facts;
}

// Tries the piecewise reader first. An unreadable piece is already a result and is returned as
// such; only a layout that cannot be split leads on to reading the whole text as one tree.
CloseFacts read_close_facts(const std::string& text, bool with_rows) {
  if (auto pieces = read_in_pieces(text, with_rows)) return std::move(*pieces);
  CloseFacts facts;
  // The whole tree holds the rows in any case, so they are added up whatever `with_rows` says, and
  // the facts can serve both kinds of check.
  facts.has_rows = true;
  auto snapshot = json::parse(text);
  if (!snapshot) {
    facts.unreadable = snapshot.error();
    return facts;
  }
  facts.schema = integer(member(*snapshot, "schema")).value_or(0);
  facts.leave = member(*snapshot, "leave");
  const json::Value& rows = member(*snapshot, "daily_rows");
  if (rows.kind == Kind::Array)
    for (const json::Value& row : rows.array) add_row_facts(row, facts);
  return facts;
}

// Gives the facts of one close, from the map when digest, stamp and rows fit, otherwise by reading
// the snapshot. `id` and `sha256` should come from the same head row, since the digest is stored
// with the facts and compared on the next call.
base::Outcome<std::shared_ptr<const CloseFacts>> close_facts(db::Db& db, std::int64_t id, const std::string& sha256,
                                                             bool with_rows) {
  const std::string file = db.main_file_name().value_or("");
  // The stamp is read before the snapshot. If a write moves it in between, the facts are stored
  // under the older stamp, so the next call misses and reads again; taken afterwards, it could
  // vouch for text that was already out of date.
  auto stamp = db.query_int(payroll::kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = !file.empty() && stamp->has_value();
  const CloseKey key{file, id};
  // The lock ends with this block, before the slow read. Two requests that miss together may both
  // read the close; the later insert simply replaces the earlier one.
  if (keep) {
    std::lock_guard lock(g_closes_mutex);
    if (auto it = g_closes.find(key); it != g_closes.end() && it->second->sha256 == sha256 &&
                                      it->second->stamp == *stamp && (it->second->has_rows || !with_rows))
      return it->second;
  }
  auto text = db.query_text(kCloseTextSql, id);
  if (!text) return db::refused(text.error());
  ++g_close_reads;
  auto facts = std::make_shared<CloseFacts>(read_close_facts(text->value_or(""), with_rows));
  // Digest and stamp are filled in before the facts enter the map, because from then on other
  // threads may read them without a lock.
  facts->sha256 = sha256;
  facts->stamp = *stamp;
  if (keep) {
    std::lock_guard lock(g_closes_mutex);
    // Replacing a key that is already there does not make the map grow, so a full map is cleared
    // only for a new one.
    if (g_closes.size() >= kKeptCloses && !g_closes.contains(key)) g_closes.clear();
    g_closes[key] = facts;
  }
  return std::shared_ptr<const CloseFacts>(std::move(facts));
}

// What the checks below read of the month's close (with its day rows) and of the year's closes,
// where it is not kept yet: read a few closes at a time side by side and kept, so that the checks
// find them. A close's snapshot takes tens of milliseconds to read, and a year has twelve. The
// texts are read on the request's own connection, one after another.
base::Outcome<void> keep_missing_close_facts(db::Db& db, std::string_view month) {
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(payroll::kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  // Without a file name or a stamp nothing can be kept, so reading ahead would be wasted. The
  // checks then read each close themselves through close_facts.
  if (file.empty() || !stamp->has_value()) return {};
  auto own = db.query_rows(kCloseSql, month);
  if (!own) return db::refused(own.error());
  auto year = db.query_rows(kYearClosesSql, month);
  if (!year) return db::refused(year.error());
  // One close to be read. Each worker writes to its own element of a vector that no longer grows,
  // so the parsing needs no lock.
  struct Missing {
    std::int64_t id = 0;
    std::string sha256;
    bool with_rows = false;
    std::string text;
    std::shared_ptr<CloseFacts> facts;
  };
  std::vector<Missing> missing;
  // Queues a close unless it is queued already or kept in a form that will do. The test must match
  // the one in close_facts; if it were looser, a check could still miss and read the snapshot
  // alone.
  const auto wanted = [&](std::int64_t id, const std::string& sha256, bool with_rows) {
    for (Missing& m : missing)
      if (m.id == id) {
        // The month's own close is asked for with its rows, then again without them as one of the
        // year's. Joining the two wishes by "or" keeps the rows and reads the snapshot once.
        m.with_rows = m.with_rows || with_rows;
        return;
      }
    std::lock_guard lock(g_closes_mutex);
    if (auto it = g_closes.find(CloseKey{file, id}); it != g_closes.end() && it->second->sha256 == sha256 &&
                                                     it->second->stamp == *stamp && (it->second->has_rows || !with_rows))
      return;
    missing.push_back({id, sha256, with_rows, {}, nullptr});
  };
  if (!own->empty()) wanted(own->front().at(0).i, own->front().at(1).s, true);
  for (const db::Row& row : *year) wanted(row.at(1).i, row.at(2).s, false);
  // Works in batches of at most kRunThreads, which also limits how many snapshot texts are in
  // memory at once. If kRunThreads were 4, ten missing closes would go as 4, 4 and 2.
  for (std::size_t from = 0; from < missing.size(); from += payroll::kRunThreads) {
    const std::size_t n = std::min(payroll::kRunThreads, missing.size() - from);
    for (std::size_t i = from; i < from + n; ++i) {
      auto text = db.query_text(kCloseTextSql, missing[i].id);
      if (!text) return db::refused(text.error());
      missing[i].text = text->value_or("");
    }
    base::side_by_side(n, payroll::kRunThreads, [&](std::size_t i, std::size_t) {
      Missing& m = missing[from + i];
      m.facts = std::make_shared<CloseFacts>(read_close_facts(m.text, m.with_rows));
      // Assigning a new string lets go of the large buffer as soon as its facts are drawn; clear()
      // could leave the capacity allocated until the whole list is done.
      m.text = std::string();
    });
    // Taken once per batch, after the parsing has finished, so that other requests can look up
    // kept facts meanwhile.
    std::lock_guard lock(g_closes_mutex);
    for (std::size_t i = from; i < from + n; ++i) {
      ++g_close_reads;
      missing[i].facts->sha256 = missing[i].sha256;
      missing[i].facts->stamp = *stamp;
      const CloseKey key{file, missing[i].id};
      if (g_closes.size() >= kKeptCloses && !g_closes.contains(key)) g_closes.clear();
      g_closes[key] = std::move(missing[i].facts);
    }
  }
  return {};
}

// Step 2: the month's close and what its snapshot holds. Returns whether a close was found.
base::Outcome<bool> close_checks(db::Db& db, std::string_view month, Checks& checks) {
  auto rows = db.query_rows(kCloseSql, month);
  if (!rows) return db::refused(rows.error());
  // With no close there is nothing more to examine here, and the false returned also keeps the
  // caller from trying a calculation that this check already blocks.
  if (rows->empty()) {
    checks.add(kBlock, "attendance_open", fmt::format(kAttendanceOpenTemplate, month), kGoClose);
    return false;
  }
  auto facts = close_facts(db, rows->front().at(0).i, rows->front().at(1).s, true);
  if (!facts) return std::unexpected(facts.error());
  const CloseFacts& close = **facts;
  // An unreadable snapshot counts as schema 0 and is warned about as an old close. The leave
  // comparison that follows meets the same close among the year's and refuses the report with the
  // reader's error.
  const std::int64_t schema = close.unreadable ? 0 : close.schema;
  if (schema < kFirstDerivingSchema) {
    checks.add(kWarn, "attendance_old_close", fmt::format(kOldCloseTemplate, month, schema), kGoClose);
    return true;
  }
  auto rules = payroll::load_payroll_rules(db);
  if (!rules) return std::unexpected(rules.error());
  // Lateness or absence matters in two ways: through a bonus above 0 whose late or absence method
  // is not "none", or through a deduction switched on. A method set while the bonus is 0 changes
  // no pay and does not count.
  const bool uses_lateness = (rules->attendance_bonus_amount > 0 &&
                              (rules->late_bonus_method != "none" || rules->absent_bonus_method != "none")) ||
                             rules->late_early_deduct || rules->absent_deduct;
  if (schema == kFirstDerivingSchema && uses_lateness)
    checks.add(kWarn, "attendance_no_late_absent", fmt::format(kNoLateAbsentTemplate, month), kGoClose);

  if (!close.short_overlap.empty()) {
    std::vector<std::string> people;
    // short_overlap is a sorted map, so the people in the message come in the same order each time
    // the same close is checked.
    for (const auto& [who, sums] : close.short_overlap)
      people.push_back(fmt::format(kOvertimePersonTemplate, who, sums.first, sums.second));
    const std::string_view basis =
        rules->overtime_basis == "approved_with_punch" ? kBasisWithPunchText : kBasisApprovedText;
    checks.add(kWarn, "overtime_basis_diff", fmt::format(kOvertimeDiffTemplate, basis, joined(people, base::kListJoin)),
               kGoRules);
  }
  return true;
}

// Step 3: leave data that changed after the closes of the same year.
base::Outcome<void> leave_drift_checks(db::Db& db, std::string_view month, Checks& checks) {
  auto rows = db.query_rows(kYearClosesSql, month);
  if (!rows) return db::refused(rows.error());
  // Each closed month is reckoned afresh from the present leave rows and compared with what its
  // snapshot sealed, so a check for May also reports a change that touches the close of February.
  for (const db::Row& row : *rows) {
    const std::string& m = row.at(0).s;
    auto facts = close_facts(db, row.at(1).i, row.at(2).s, false);
    if (!facts) return std::unexpected(facts.error());
    const CloseFacts& close = **facts;
    if (close.unreadable) return base::refuse(base::RefusalKind::stored_invalid, *close.unreadable);
    if (close.schema < kFirstDerivingSchema) continue;
    const json::Value& leave = close.leave;
    // Uses the day length sealed in the close, not one read from the settings, so that a later
    // change of that setting is not taken for a change in leave requests.
    const std::int64_t day_minutes = integer(member(leave, "day_minutes")).value_or(kDefaultDayMinutes);
    auto usage = attendance::leave_usage_summary(db, m, day_minutes);
    if (!usage) return base::refuse(base::RefusalKind::storage, usage.error().text);
    if (!json_equal(member(*usage, "requests"), member(leave, "requests")))
      checks.add(kWarn, "leave_drift", fmt::format(kRequestsDriftTemplate, m), kGoClose);
    // Compared apart from the month's own requests, so one close can give two checks with the code
    // leave_drift: one for its requests, one for its running totals of the year.
    if (!json_equal(member(*usage, "year_to_date"), member(leave, "year_to_date")))
      checks.add(kWarn, "leave_drift", fmt::format(kYearDriftTemplate, m), kGoClose);
  }
  return {};
}

// Step 6: the minimum wage in force and who is paid below it.
base::Outcome<void> minimum_wage_checks(db::Db& db, std::string_view month, const payroll::MonthDays& days, Checks& checks) {
  // The minimum in force on the month's first day holds for the whole month; one that starts on
  // the 15th is not looked at until the next month.
  auto minimum = payroll::minimum_wage_on(db, days.first);
  if (!minimum) return std::unexpected(minimum.error());
  if (!*minimum) {
    checks.add(kWarn, "minimum_wage_missing", std::string(kMinimumMissingText), kGoMinWage);
    return {};
  }
  const std::int64_t monthly_min = (*minimum)->monthly, hourly_min = (*minimum)->hourly;
  auto st = db.prepare(kPaidStaffSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(days.first, days.last, month); !b) return db::refused(b.error());
  std::vector<Listed> below_monthly, below_hourly;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const std::string name = st->text(0);
    const std::int64_t wage = st->int64(1);
    const std::string pay_type = st->text(2);
    const std::int64_t daily = st->int64(3), hourly = st->int64(4), user_no = st->int64(5);
    // Pay equal to the minimum passes. Monthly staff are measured by the wage column, which
    // includes their wage-counted items, while daily and hourly staff are measured by their bare
    // rate. With minimums of 28000 a month and 190 an hour, a monthly wage of 27999 and a daily
    // rate of 1519 are listed, and 28000 and 1520 are not.
    if (pay_type == "monthly" && wage < monthly_min)
      below_monthly.push_back({fmt::format(kBelowMonthlyPersonTemplate, name, payroll::format_amount(wage)), user_no});
    else if (pay_type == "daily" && daily < hourly_min * kHoursPerDay)
      below_hourly.push_back({fmt::format(kBelowDailyPersonTemplate, name, payroll::format_amount(daily)), user_no});
    else if ((pay_type == "hourly" || pay_type == "part_time") && hourly < hourly_min)
      below_hourly.push_back({fmt::format(kBelowHourlyPersonTemplate, name, payroll::format_amount(hourly)), user_no});
  }
  if (!below_monthly.empty())
    checks.add_people(kWarn, "below_minimum_wage",
                      fmt::format(kBelowMonthlyTemplate, payroll::format_amount(monthly_min),
                                  joined(texts(below_monthly), base::kListJoin)),
                      kGoProfiles, below_monthly);
  if (!below_hourly.empty())
    checks.add_people(kWarn, "below_minimum_hourly_wage",
                      fmt::format(kBelowHourlyTemplate, payroll::format_amount(hourly_min),
                                  payroll::format_amount(hourly_min * kHoursPerDay), joined(texts(below_hourly), base::kListJoin)),
                      kGoProfiles, below_hourly);
  return {};
}

// Beside the minimum wage: the paid staff whose grades for the month lie below the grade of their
// monthly wage (with the wage-counted allowances, as the grade suggestion reckons it), and why a
// newer version's grades do not count yet. Hourly pay is insured by hand and not compared.
base::Outcome<void> insured_grade_checks(db::Db& db, std::string_view month, const payroll::MonthDays& days,
                                         Checks& checks) {
  auto grades = payroll::month_grades(db, month);
  // Only a storage failure ends the report. Any other refusal means that the grade tables cannot
  // serve the month, and the comparison is left out.
  if (!grades) {
    if (grades.error().kind == base::RefusalKind::storage) return std::unexpected(grades.error());
    return {};  // the tables that do not serve the month are a check of their own
  }
  struct Paid {
    std::string name;
    std::int64_t wage = 0;
    std::uint32_t user_no = 0;
  };
  // The staff are read to the end before any is examined, so the statement over them is closed by
  // the time the queries for each person begin.
  std::vector<Paid> paid;
  {
    auto st = db.prepare(kPaidStaffSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(days.first, days.last, month); !b) return db::refused(b.error());
    while (true) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const std::string pay_type = st->text(2);
      if (pay_type != "monthly" && pay_type != "daily") continue;
      // Daily pay is insured at thirty days of it; the wage column holds the allowances then.
      const std::int64_t wage = st->int64(1) + (pay_type == "daily" ? 30 * st->int64(3) : 0);
      paid.push_back({st->text(0), wage, static_cast<std::uint32_t>(st->int64(5))});
    }
  }
  auto in_force = db.prepare(kGradesInForceSql);
  if (!in_force) return db::refused(in_force.error());
  std::vector<Listed> below;
  for (const Paid& p : paid) {
    auto split = payroll::split_payroll_period(db, p.user_no, month);
    if (!split) return std::unexpected(split.error());
    // The split can also answer with something other than a pay period; such a person has no
    // profile versions to compare and is passed over.
    const auto* period = std::get_if<payroll::PayPeriod>(&*split);
    if (!period) continue;
    // SQLite takes no new bindings on a statement that has been stepped until it is reset, and
    // this one is used again for each person.
    if (auto r = in_force->reset(); !r) return db::refused(r.error());
    if (auto b = in_force->bind_all(period->profile_id, period->grade_profile_id); !b) return db::refused(b.error());
    auto row = in_force->step();
    if (!row) return db::refused(row.error());
    if (!*row) continue;
    const std::string labor = in_force->text(0), health = in_force->text(1), pension = in_force->text(2);
    std::vector<std::string> low;
    // Adds the grade to `low` when the person has this insurance and the amount is below the grade
    // picked for the wage. The column numbers passed in follow the order of kGradesInForceSql. An
    // empty table, or a wage for which no grade can be picked, gives no finding instead of an
    // error.
    const auto compare = [&](bool insured, int column, const payroll::GradeList& list, std::string_view label) {
      if (!insured || list.empty()) return;
      const std::int64_t grade = in_force->int64(column);
      auto needed = payroll::pick_grade(list, p.wage, label);
      if (needed && grade < *needed) low.push_back(fmt::format(kGradeAmountTemplate, label, payroll::format_amount(grade)));
    };
    compare(labor == "standard", 5, grades->labor, payroll::kLaborLabel);
    // The status disaster_only still has a disaster wage to compare although its labour grade is
    // skipped, so both statuses lead here.
    compare(labor == "standard" || labor == "disaster_only", 6, grades->disaster, payroll::kDisasterLabel);
    compare(health == "standard", 7, grades->health, payroll::kHealthLabel);
    compare(pension == "standard", 8, grades->pension, payroll::kPensionLabel);
    if (low.empty()) continue;
    const std::string effective = in_force->text(3), grades_from = in_force->text(4);
    // Added only when the month takes its grades from another version than its pay, and the newer
    // version's own grades start after the month's last day. For May, a version effective 1 May
    // with grades from 1 June gets the note. The dates are ISO text, which sorts as dates do.
    const std::string later = period->profile_id != period->grade_profile_id && grades_from > days.last
                                  ? fmt::format(kGradesLaterTemplate, effective, grades_from)
                                  : std::string();
    below.push_back({fmt::format(kGradesBelowPersonTemplate, p.name, payroll::format_amount(p.wage),
                                 joined(low, base::kListJoin), later),
                     p.user_no});
  }
  if (!below.empty())
    checks.add_people(kWarn, "insured_below_wage", fmt::format(kGradesBelowTemplate, joined(texts(below), base::kListJoin)),
                      kGoProfiles, below);
  return {};
}

// Step 10: rows of the person tables that name no identity, with the identities of the position.
base::Outcome<void> unbound_row_checks(db::Db& db, Checks& checks) {
  // Prepared once and reset for each unbound row, since the same lookup is repeated with another
  // position.
  auto candidates = db.prepare(kCandidatesSql);
  if (!candidates) return db::refused(candidates.error());
  json::Array rows;
  for (const people::PersonLinkedTable& t : people::PERSON_LINKED_TABLES) {
    // Table and column names come only from the constant list.
    auto st = db.prepare(fmt::format(kUnboundRowsTemplate, t.name, t.date_column));
    if (!st) return db::refused(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const std::int64_t user_no = st->int64(1);
      json::Array found;
      if (auto r = candidates->reset(); !r) return db::refused(r.error());
      if (auto b = candidates->bind_all(user_no); !b) return db::refused(b.error());
      while (true) {
        auto c = candidates->step();
        if (!c) return db::refused(c.error());
        if (!*c) break;
        auto candidate = identity_candidate_json(*candidates);
        if (!candidate) return db::refused(candidate.error());
        found.push_back(std::move(*candidate));
      }
      rows.emplace_back(json::Object{{"candidates", std::move(found)},
                                     {"date", column_json(st->value(2))},
                                     {"id", st->int64(0)},
                                     {"table", std::string(t.name)},
                                     {"user_no", user_no}});
    }
  }
  if (rows.empty()) return {};
  auto unattributable = people::count_unlinked_person_rows(db);
  if (!unattributable) return db::refused(unattributable.error());
  // The level rests on the count of rows that cannot be attributed, while the number in the
  // message is of all rows listed. With 5 rows listed, a count of 0 warns and a count of 1 blocks,
  // and both messages say 5.
  const bool block = *unattributable > 0;
  const std::string message = block ? fmt::format(kUnlinkedBlockTemplate, rows.size())
                                    : fmt::format(kUnlinkedWarnTemplate, rows.size());
  json::Object check = new_payroll_check(block ? kBlock : kWarn, "person_unlinked", message, kGoCalculate);
  // Moved only now, because the message above still needed the size of `rows`.
  check["rows"] = std::move(rows);
  checks.list.emplace_back(std::move(check));
  return {};
}

// Step 11, for a month with a run: whether its newest version, while a preview, may be approved.
// Returns whether the month has a run. Asked before the other checks read any document: the
// staleness may wait for another request working it out, which a request holding documents may
// not do.
base::Outcome<bool> newest_run_checks(db::Db& db, std::string_view month, Checks& checks) {
  auto st = db.prepare(kLatestRunSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return false;
  // A run past the preview is not tested for staleness. The answer is still true, since its
  // existence alone makes a trial calculation needless.
  if (st->text(2) != "preview") return true;
  const std::int64_t id = st->int64(0), version = st->int64(1);
  auto reasons = kept_payroll_run_staleness(db, id);
  if (!reasons) return std::unexpected(reasons.error());
  if (!reasons->empty())
    checks.add(kBlock, "run_stale", fmt::format(kRunStaleTemplate, version, joined(*reasons, "；")), kGoCalculate);
  return true;
}

// Step 11, for a closed month without a run: a trial calculation, discarded.
void trial_run_checks(db::Db& db, std::string_view month, Checks& checks) {
  // The result of a successful trial is dropped. A refusal of any kind becomes a check with its
  // text, so this step cannot end the report.
  if (auto trial = payroll_trial_run(db, month); !trial)
    checks.add(kBlock, "cannot_calculate", fmt::format(kCannotCalculateTemplate, trial.error().text), kGoCalculate);
}

}  // namespace

// The shape shared by all checks. Callers may add members of their own afterwards, as is done with
// "people", "rows" and "item_id".
json::Object new_payroll_check(std::string_view level, std::string_view code, std::string_view message,
                               std::string_view go) {
  return json::Object{{"code", code}, {"go", go}, {"level", level}, {"message", message}};
}

// Reads a row laid out as kUnknownItemsSql selects it: id, name, label, amount. A column that
// cannot be read as its type is an error to the caller and not a zero or an empty text.
db::Result<UnknownOriginItem> unknown_origin_item_row(const db::Stmt& row) {
  UnknownOriginItem item;
  auto id = payroll::int_column(row, 0);
  if (!id) return std::unexpected(id.error());
  auto name = payroll::text_column(row, 1);
  if (!name) return std::unexpected(name.error());
  auto label = payroll::text_column(row, 2);
  if (!label) return std::unexpected(label.error());
  auto amount = payroll::int_column(row, 3);
  if (!amount) return std::unexpected(amount.error());
  return UnknownOriginItem{*id, std::move(*name), std::move(*label), *amount};
}

// Reads a row laid out as kCandidatesSql selects it. A NULL in the retirement column is the mark
// of the current identity: it leaves `retired` unset and makes "active" true, while any text there
// makes it false.
db::Result<json::Value> identity_candidate_json(const db::Stmt& row) {
  auto id = payroll::int_column(row, 0);
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> retired;
  if (!row.is_null(1)) {
    auto r = payroll::text_column(row, 1);
    if (!r) return std::unexpected(r.error());
    retired = std::move(*r);
  }
  auto name = payroll::text_column(row, 2);
  if (!name) return std::unexpected(name.error());
  auto emp_id = payroll::text_column(row, 3);
  if (!emp_id) return std::unexpected(emp_id.error());
  return json::Object{{"active", !retired.has_value()},
                      {"emp_id", std::move(*emp_id)},
                      {"name", std::move(*name)},
                      {"person_id", *id},
                      {"retired_at", retired}};
}

std::int64_t payroll_health_close_reads() { return g_close_reads.load(); }

// `month` must be a valid year and month; it is tested before anything is read. An unmet condition
// of the payroll becomes a check in a successful answer, and a refusal is returned when the checks
// themselves could not be carried out.
base::Outcome<base::Document> payroll_health_checks(db::Db& db, std::string_view month) {
  if (auto ym = payroll::parse_year_month(month); !ym) return std::unexpected(ym.error());
  auto days = payroll::month_first_last_day(month);
  if (!days) return std::unexpected(days.error());
  // run_part holds what is found about runs, so that it can be worked out early and still be
  // listed after the checks on the data.
  Checks checks, run_part;
  auto has_run = newest_run_checks(db, month, run_part);
  if (!has_run) return std::unexpected(has_run.error());

  // Must come before the two checks on closes: they would give the same findings without it, but
  // would read each missing snapshot one after another.
  if (auto k = keep_missing_close_facts(db, month); !k) return std::unexpected(k.error());
  auto closed = close_checks(db, month, checks);
  if (!closed) return std::unexpected(closed.error());
  if (auto d = leave_drift_checks(db, month, checks); !d) return std::unexpected(d.error());

  auto no_hire = names(db, kMissingHireSql, days->first, days->last);
  if (!no_hire) return std::unexpected(no_hire.error());
  if (!no_hire->empty())
    checks.add_people(kWarn, "missing_hire_date", fmt::format(kMissingHireTemplate, joined(texts(*no_hire), base::kListJoin)),
                      kGoPeople, *no_hire);
  auto no_profile = names(db, kMissingProfileSql, days->first, days->last);
  if (!no_profile) return std::unexpected(no_profile.error());
  if (!no_profile->empty())
    checks.add_people(kBlock, "missing_profile",
                      fmt::format(kMissingProfileTemplate, joined(texts(*no_profile), base::kListJoin)), kGoProfiles,
                      *no_profile);

  if (auto w = minimum_wage_checks(db, month, *days, checks); !w) return std::unexpected(w.error());
  if (auto g = insured_grade_checks(db, month, *days, checks); !g) return std::unexpected(g.error());

  auto pending = db.query_int(kPendingSql, days->first, days->last);
  if (!pending) return db::refused(pending.error());
  if (pending->value_or(0) > 0)
    checks.add(kWarn, "pending_requests", fmt::format(kPendingTemplate, **pending), kGoRequests);

  for (const LabelledSource& source : kRequiredSources)
    if (auto v = payroll::payroll_source_for_date(db, source.key, month); !v) {
      // A storage failure ends the report; any other refusal means that the table does not serve
      // the month, and its text becomes part of the check.
      if (v.error().kind == base::RefusalKind::storage) return std::unexpected(v.error());
      checks.add(kBlock, "source_missing", fmt::format(kSourceMissingTemplate, source.label, v.error().text), kGoSources);
    }

  auto items = db.prepare(kUnknownItemsSql);
  if (!items) return db::refused(items.error());
  if (auto b = items->bind_all(month); !b) return db::refused(b.error());
  while (true) {
    auto row = items->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto item = unknown_origin_item_row(*items);
    if (!item) return db::refused(item.error());
    // One check per item, each with its item_id, so that every item can be marked separately;
    // three unknown items give three blocking checks.
    json::Object check = new_payroll_check(
        kBlock, "item_origin_unknown",
        fmt::format(kUnknownOriginTemplate, item->name, item->label, payroll::format_amount(item->amount)), kGoCalculate);
    check["item_id"] = item->id;
    checks.list.emplace_back(std::move(check));
  }

  if (auto u = unbound_row_checks(db, checks); !u) return std::unexpected(u.error());
  // The trial is left out when a run exists, since newest_run_checks has covered that, and when
  // attendance is open, since that is already reported as blocking.
  if (!*has_run && *closed) trial_run_checks(db, month, run_part);
  for (json::Value& c : run_part.list) checks.list.push_back(std::move(c));

  auto reviewers = read_payroll_reviewers(db);
  if (!reviewers) return std::unexpected(reviewers.error());
  const std::size_t known = static_cast<std::size_t>(reviewers->ready) + reviewers->pending_password.size();
  // Without any reviewer account, or with approval by a single administrator allowed, neither
  // warning is given. Otherwise a pending password goes first: one ready and one pending gives the
  // password warning alone, one ready and none pending the warning of a single reviewer, and two
  // ready and none pending nothing.
  if (known > 0 && !auth::read_single_admin_self_approve(db)) {
    if (!reviewers->pending_password.empty())
      checks.add(kWarn, "reviewer_must_change_password",
                 fmt::format(kMustChangePasswordTemplate, joined(reviewers->pending_password, base::kListJoin)),
                 kGoAccounts);
    else if (reviewers->ready < 2)
      checks.add(kWarn, "single_payroll_reviewer", std::string(kSingleReviewerText), kGoAccounts);
  }

  bool blocking = false;
  // Has to follow the last addition to the list and come before the list is moved into the answer.
  for (const json::Value& c : checks.list) blocking = blocking || member(c, "level").text == kBlock;
  auto wages = payroll::minimum_wages_list(db);
  if (!wages) return std::unexpected(wages.error());
  return base::answer_with_ok(true, json::Object{{"blocking", blocking},
                                                 {"checks", std::move(checks.list)},
                                                 {"minimum_wages", std::move(*wages)},
                                                 {"month", std::string(month)}});
}

}  // namespace payroll_runs
