#include "punch_export/punch_query.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/strings.h"
#include "people/identity.h"

namespace punch_export {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMaxRangeDays = 366;  // 367 days counted inclusively
constexpr std::int64_t kMaxNode = 9999;
constexpr std::int64_t kLastUserNo = 65534;
constexpr std::int64_t kNoCard = 4294967295;
constexpr std::int64_t kFuncPowerSaver = 49;

// The latest retirement of each position, in local time: a register row is taken for a punch
// only when every occupant who left the position had left before the punch reached us.
constexpr std::string_view kRetiredCte =
    "WITH retired(user_no,last_retired) AS (SELECT user_no,MAX(datetime(retired_at,'localtime')) "
    "FROM person_identity WHERE retired_at IS NOT NULL GROUP BY user_no) ";

constexpr std::string_view kEventsSql =
    "SELECT e.event_time,e.created_at,"
    "COALESCE(NULLIF(e.door_name_snapshot,''),NULLIF(e.device_name_snapshot,''),''),"
    "COALESCE(e.source_device,''),COALESCE(e.device_node_snapshot,e.node,0),COALESCE(e.user_no,0),e.card_tag,"
    "COALESCE(NULLIF(e.emp_id_snapshot,''),u.emp_id,''),COALESCE(e.name_snapshot,''),COALESCE(e.alias_snapshot,''),"
    "COALESCE(lp.national_id,''),COALESCE(NULLIF(e.dept_name_snapshot,''),lp.department1_name,''),"
    "COALESCE(lp.department2_name,''),COALESCE(lp.address,''),COALESCE(lp.car_no,''),"
    "COALESCE(lp.attendance_group_name,''),e.func_code,COALESCE(e.event_name,''),"
    "COALESCE(e.device_direction_snapshot,'') "
    "FROM access_events e "
    "LEFT JOIN retired r ON r.user_no=e.user_no "
    "LEFT JOIN users u ON u.user_no=e.user_no AND e.user_no BETWEEN 1 AND 65534 "
    "AND (r.last_retired IS NULL OR r.last_retired<COALESCE(NULLIF(e.created_at,''),e.event_time)) "
    "LEFT JOIN legacy_user_profiles lp ON lp.user_no=u.user_no "
    "WHERE e.event_time>=?1 AND e.event_time<?2 AND e.func_code IN (10,11,19,23,28,39,49,59) "
    "AND NOT EXISTS(SELECT 1 FROM users m WHERE m.user_no=e.user_no AND m.person_kind='member') "
    "ORDER BY substr(e.event_time,1,10),e.id";

// The person columns of phone punches and corrections, from the joined register row `u`, in the
// order the row mapping reads them after user, date, time and direction.
constexpr std::string_view kPersonColumns =
    "COALESCE(u.card_tag,0),COALESCE(u.emp_id,''),COALESCE(u.name,''),COALESCE(u.alias,''),"
    "COALESCE(lp.national_id,''),COALESCE(NULLIF(d.name,''),lp.department1_name,''),"
    "COALESCE(lp.department2_name,''),COALESCE(lp.address,''),COALESCE(lp.car_no,''),"
    "COALESCE(lp.attendance_group_name,'') ";
constexpr std::string_view kPersonJoins =
    "LEFT JOIN legacy_user_profiles lp ON lp.user_no=u.user_no "
    "LEFT JOIN person_identity cur ON cur.user_no=u.user_no AND cur.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments a ON a.person_id=cur.id "
    "LEFT JOIN hr_departments d ON d.id=a.department_id ";

std::string mobile_sql() {
  return std::string(kRetiredCte) + "SELECT p.user_no,p.date,p.time,COALESCE(p.direction,'')," +
         std::string(kPersonColumns) +
         "FROM punches p LEFT JOIN retired r ON r.user_no=p.user_no "
         "LEFT JOIN users u ON u.user_no=p.user_no "
         "AND (r.last_retired IS NULL OR r.last_retired<p.date||' '||p.time||':00') " +
         std::string(kPersonJoins) +
         "WHERE p.source='mobile_gps' AND p.date>=?1 AND p.date<=?2 ORDER BY p.rowid";
}

std::string corrections_sql() {
  return "SELECT c.user_no,c.punch_date,c.punch_time,COALESCE(c.punch_kind,'')," + std::string(kPersonColumns) +
         "FROM attendance_corrections c LEFT JOIN users u ON u.user_no=c.user_no AND " +
         people::current_identity_predicate("c") + " " + std::string(kPersonJoins) +
         "WHERE c.status='approved' AND c.punch_date>=?1 AND c.punch_date<=?2 ORDER BY c.id";
}

// 1 or 2 decimal digits up to `max`, consumed from the front of `s`.
std::optional<std::uint8_t> take_two_digits(std::string_view& s, int max) {
  std::size_t n = 0;
  int v = 0;
  while (n < s.size() && n < 2 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
  if (n == 0 || v > max) return std::nullopt;
  s.remove_prefix(n);
  return static_cast<std::uint8_t>(v);
}

// A card number that is a card: 1 to 4294967294.
std::optional<std::uint32_t> card_of(const db::Value& v) {
  std::optional<std::int64_t> n;
  if (v.type == db::Value::Type::Integer) n = v.i;
  else if (v.type == db::Value::Type::Text) n = base::parse_i64(base::trim_ascii(v.s));
  if (!n || *n <= 0 || *n >= kNoCard) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

struct Range {
  std::string first_date, last_date;  // "YYYY-MM-DD", both included
  std::string start_text, end_text;   // event times at or after the start and before the end
};

base::Outcome<Range> range_of(base::Date first, base::Date last) {
  const auto days = (chr::sys_days(last) - chr::sys_days(first)).count();
  if (days < 0 || days > kMaxRangeDays) return base::refuse(base::RefusalKind::invalid_input, kRangeRefusedText);
  const base::Date after{chr::sys_days(last) + chr::days(1)};
  if (!after.ok()) return base::refuse(base::RefusalKind::invalid_input, kInvalidDateText);
  return Range{base::format_date(first), base::format_date(last), base::format_date(first) + " 00:00:00",
               base::format_date(after) + " 00:00:00"};
}

PunchKind kind_of_direction(std::string_view direction) { return direction == "out" ? PunchKind::out : PunchKind::in; }
bool known_direction(std::string_view direction) { return direction == "in" || direction == "out"; }

db::Status read_events(db::Db& db, const Range& range, std::vector<ExportPunch>& out) {
  auto st = db.prepare(std::string(kRetiredCte) + std::string(kEventsSql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(range.start_text, range.end_text); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto at = parse_punch_datetime(st->text(0));
    if (!at) continue;
    ExportPunch p;
    p.at = *at;
    p.received_date = at->date;
    if (auto stored = parse_punch_datetime(st->text(1)); stored && stored->date > at->date) p.received_date = stored->date;
    p.door_name = st->text(2);
    p.source_device = st->text(3);
    p.node = static_cast<std::uint16_t>(std::clamp<std::int64_t>(st->int64(4), 0, kMaxNode));
    const std::int64_t user_no = st->int64(5);
    p.user_no = user_no >= 1 && user_no <= kLastUserNo ? static_cast<std::uint32_t>(user_no) : 0;
    p.card = card_of(st->value(6));
    p.emp_id = st->text(7);
    p.name = st->text(8);
    p.alias = st->text(9);
    p.national_id = st->text(10);
    p.department1 = st->text(11);
    p.department2 = st->text(12);
    p.address = st->text(13);
    p.car_no = st->text(14);
    p.attendance_group = st->text(15);
    const std::int64_t func = st->int64(16);
    if (func >= 0 && func <= std::numeric_limits<std::uint8_t>::max()) p.func_code = static_cast<std::uint8_t>(func);
    const std::string direction = st->text(18);
    if (func == kFuncPowerSaver) p.kind = st->text(17) == kSaverStartEventName ? PunchKind::saver_start : PunchKind::saver_other;
    else p.kind = kind_of_direction(direction);
    p.direction_known = known_direction(direction);
    out.push_back(std::move(p));
  }
}

// One phone punch or correction row (user, date, time, direction, then the person columns).
void map_manual_punch_row(const db::Stmt& st, std::string_view label, std::uint16_t node, std::vector<ExportPunch>& out) {
  auto at = parse_punch_datetime(st.text(1) + " " + st.text(2));
  if (!at) return;
  ExportPunch p;
  p.at = *at;
  p.received_date = at->date;
  p.door_name = std::string(label);
  p.node = node;
  const std::int64_t user_no = st.int64(0);
  p.user_no = user_no >= 0 && user_no <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(user_no) : 0;
  const std::string direction = st.text(3);
  p.kind = kind_of_direction(direction);
  p.direction_known = known_direction(direction);
  p.card = card_of(st.value(4));
  p.emp_id = st.text(5);
  p.name = st.text(6);
  p.alias = st.text(7);
  p.national_id = st.text(8);
  p.department1 = st.text(9);
  p.department2 = st.text(10);
  p.address = st.text(11);
  p.car_no = st.text(12);
  p.attendance_group = st.text(13);
  out.push_back(std::move(p));
}

db::Status read_manual(db::Db& db, const std::string& sql, const Range& range,
                       std::string_view label, std::uint16_t node, std::vector<ExportPunch>& out) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(range.first_date, range.last_date); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    map_manual_punch_row(*st, label, node, out);
  }
}

}  // namespace

std::optional<PunchTime> parse_punch_datetime(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto date = base::parse_ymd(text.substr(0, space));
  if (!date) return std::nullopt;
  std::string_view t = text.substr(space + 1);
  PunchTime out{*date};
  auto hour = take_two_digits(t, 23);
  if (!hour || !t.starts_with(':')) return std::nullopt;
  t.remove_prefix(1);
  auto minute = take_two_digits(t, 59);
  if (!minute) return std::nullopt;
  out.hour = *hour;
  out.minute = *minute;
  if (t.empty()) return out;
  if (!t.starts_with(':')) return std::nullopt;
  t.remove_prefix(1);
  auto second = take_two_digits(t, 59);
  if (!second || !t.empty()) return std::nullopt;
  out.second = *second;
  return out;
}

namespace {

db::Status read_all(db::Db& db, const ExportSettings& settings, const Range& range, std::vector<ExportPunch>& punches) {
  if (auto r = read_events(db, range, punches); !r) return r;
  std::vector<ExportPunch> manual;
  if (settings.include_mobile) {
    if (auto r = read_manual(db, mobile_sql(), range, kMobileDoorName, settings.mobile_node, manual); !r) return r;
  }
  if (settings.include_corrections) {
    auto present = db.query_int("SELECT 1 FROM sqlite_master WHERE type='table' AND name='attendance_corrections'");
    if (!present) return std::unexpected(present.error());
    if (*present) {
      if (auto r = read_manual(db, corrections_sql(), range, kCorrectionDoorName, settings.correction_node, manual); !r)
        return r;
    }
  }
  std::stable_sort(manual.begin(), manual.end(), [](const ExportPunch& a, const ExportPunch& b) {
    return std::tie(a.at, a.user_no) < std::tie(b.at, b.user_no);
  });
  punches.insert(punches.end(), std::make_move_iterator(manual.begin()), std::make_move_iterator(manual.end()));
  return {};
}

}  // namespace

base::Outcome<std::vector<ExportPunch>> query_export_punches(db::Db& db, const ExportSettings& settings,
                                                             base::Date first, base::Date last) {
  auto range = range_of(first, last);
  if (!range) return std::unexpected(range.error());
  std::vector<ExportPunch> punches;
  if (auto r = read_all(db, settings, *range, punches); !r)
    return base::refuse(base::RefusalKind::storage, std::string(kPunchReadFailedPrefix) + r.error().display());
  return punches;
}

bool export_punch_included(const ExportSettings& settings, const ExportPunch& punch) {
  if (!settings.devices.empty() && punch.func_code &&
      std::find(settings.devices.begin(), settings.devices.end(), punch.source_device) == settings.devices.end())
    return false;
  if (!settings.departments.empty()) {
    const std::string_view dept = base::trim_space(punch.department1);
    return std::any_of(settings.departments.begin(), settings.departments.end(),
                       [&](const std::string& d) { return base::trim_space(d) == dept; });
  }
  return true;
}

}  // namespace punch_export
