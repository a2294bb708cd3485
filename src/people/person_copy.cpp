#include "people/person_copy.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "access/door_groups.h"
#include "access/user_access.h"
#include "auth/accounts.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/user_capacity.h"
#include "people/org.h"
#include "people/person_register.h"

namespace people {
namespace {

using K = base::RefusalKind;

constexpr std::string_view kPositionRangeText = "{}須為 1～65535";
constexpr std::string_view kFromAfterToText = "開始位置不可大於結束位置";
constexpr std::string_view kTooManyPositionsText = "一次最多設定 {} 個用戶位置，請縮小範圍";
constexpr std::string_view kUnknownItemText = "不認得的項目：{}";
constexpr std::string_view kNoItemText = "請勾選要複製的項目";
constexpr std::string_view kNoSourceText = "找不到這位人員，請重新整理";
constexpr std::string_view kNoAccessRowText = "這位人員還沒有通行設定，無法複製管制模式、時段、門組或期限";
constexpr std::string_view kNoCardText = "這位人員沒有卡號，無法依序產生卡號";
constexpr std::string_view kNoPlanText = "這位人員今天沒有指派考勤方案，無法複製考勤組別";
constexpr std::string_view kNoDepartmentText = "這位人員沒有部門或職稱，無法複製";
constexpr std::string_view kEmpIdNotNumberedText =
    "這位人員的工號結尾不是數字，無法依序遞增；請先修改工號或不要勾選「姓名＋別名＋工號」";
constexpr std::string_view kBeyondCapacityText = "結束位置超過上限；{}";
constexpr std::string_view kOnlySourceText = "範圍內只有這位人員自己";
constexpr std::string_view kClosedMonthProblem = "本月或之後的考勤已月結，無法指派考勤組別；請先重開月結或取消勾選";
constexpr std::string_view kCardOverflowProblem = "卡號超出範圍，請縮小範圍";
constexpr std::string_view kCardTakenProblem = "卡號 {}（給 #{}）已屬於 #{} {}";
constexpr std::string_view kEmpIdTakenProblem = "工號 {}（給 #{}）已屬於 #{} {}";
constexpr std::string_view kConflictApplyText = "有卡號或工號和其他人員重複，整批未儲存";
constexpr std::string_view kConflictPreviewText = "有卡號或工號和其他人員重複，整批不會儲存；請調整範圍或取消勾選";
constexpr std::string_view kDepartmentFailedText = "#{}：{}；整批未儲存";
constexpr std::string_view kPlanFailedText = "考勤組別：{}；整批未儲存";
constexpr std::string_view kPlanReasonText = "連續設定卡片（來源 #{}）";
constexpr std::string_view kAppliedText = "已設定 {} 位（更新 {}、新增 {}）；只存在電腦，寫入卡機請按「同步卡機」";

constexpr std::array<std::string_view, 12> kItems = {"access", "zone",     "group",   "expire", "attendance", "dept",
                                                     "name",   "card",     "car",     "identity", "contact",  "lift"};
constexpr std::size_t kMaxProblems = 19;
constexpr std::size_t kPlanSlice = 500;

constexpr std::string_view kSourceSql =
    "SELECT COALESCE(name,''),COALESCE(alias,''),COALESCE(emp_id,''),COALESCE(card_tag,0),COALESCE(card_display,''),"
    "COALESCE(lift_floors,'') FROM users WHERE user_no=?1";
constexpr std::string_view kAccessSql =
    "SELECT mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,antipassback,"
    "expire_y,expire_m,expire_d FROM user_access WHERE user_no=?1";
constexpr std::string_view kAssignmentSql =
    "SELECT a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id AND "
    "p.retired_at IS NULL WHERE p.user_no=?1";
constexpr std::string_view kProfileSql =
    "SELECT CAST(gender AS TEXT),birthday,national_id,phone,email,address,car_no FROM legacy_user_profiles WHERE user_no=?1";
constexpr std::string_view kPlanSql =
    "SELECT a.plan_id,COALESCE(json_extract(v.payload,'$.name'),'') FROM attendance_wb_assignments a "
    "JOIN attendance_wb_versions v ON v.id=a.plan_id JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL "
    "WHERE p.user_no=?1 AND a.starts_on<=?2 AND (a.ends_on IS NULL OR a.ends_on>=?2) ORDER BY a.starts_on DESC LIMIT 1";
constexpr std::string_view kExistingSql = "SELECT user_no FROM users WHERE user_no BETWEEN ?1 AND ?2";
constexpr std::string_view kWithoutAccessSql =
    "SELECT user_no FROM users u WHERE user_no BETWEEN ?1 AND ?2 AND NOT EXISTS (SELECT 1 FROM user_access a WHERE "
    "a.user_no=u.user_no)";
constexpr std::string_view kClosedFromThisMonthSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE status='closed' AND month>=substr(?1,1,7))";
constexpr std::string_view kStillEmployedSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active' AND (employment_end IS NULL OR "
    "employment_end='' OR employment_end>=?2))";
constexpr std::string_view kCardHolderSql = "SELECT user_no,COALESCE(name,'') FROM users WHERE card_tag=?1 AND user_no<>?2 LIMIT 1";
constexpr std::string_view kEmpIdHolderSql = "SELECT user_no,COALESCE(name,'') FROM users WHERE emp_id=?1 AND user_no<>?2 LIMIT 1";

// The seven profile columns in the order they are read; the writes name them from here.
constexpr std::array<std::string_view, 7> kProfileColumns = {"gender", "birthday", "national_id", "phone",
                                                             "email",  "address",  "car_no"};
constexpr std::size_t kGender = 0, kNationalId = 2, kPhone = 3, kEmail = 4, kAddress = 5, kCarNo = 6;

struct Source {
  std::string name, alias, emp_id, card_display, lift_floors;
  std::int64_t card_tag = 0;
  std::optional<access_rights::UserAccess> access;
  std::optional<std::int64_t> department, position;
  bool has_assignment = false;
  std::array<std::optional<std::string>, 7> profile;
  std::optional<std::int64_t> plan_id;
  std::string plan_name;
};

struct PlannedCard {
  std::uint32_t number = 0;
  std::string shown;
};

struct Plan {
  std::vector<std::uint32_t> targets;
  std::set<std::uint32_t> existing, without_access;
  std::vector<std::uint32_t> attendance_targets;
  std::vector<std::optional<PlannedCard>> cards;     // per target
  std::vector<std::optional<std::string>> emp_ids;   // per target
  std::vector<std::string> problems;
};

class Items {
 public:
  explicit Items(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}
  bool has(std::string_view name) const { return names_.contains(std::string(name)); }
  bool any_access() const { return has("access") || has("zone") || has("group") || has("expire"); }

 private:
  std::set<std::string> names_;
};

db::Result<std::optional<access_rights::UserAccess>> read_access(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(kAccessSql, user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<access_rights::UserAccess>{};
  const auto& r = rows->front();
  const auto u8 = [&](int i) { return static_cast<std::uint8_t>(r[i].i); };
  const auto flag = [&](int i) { return r[i].i != 0; };
  access_rights::UserAccess a;
  a.mode = u8(0), a.zone = u8(1), a.group_id = r[2].i, a.zone2 = u8(3), a.patrol = flag(4), a.fp_card_omit = flag(5);
  a.card_fp_omit = flag(6), a.expire_enable = flag(7), a.guest = flag(8), a.pwd_change = flag(9), a.antipassback = flag(10);
  a.expire_y = u8(11), a.expire_m = u8(12), a.expire_d = u8(13);
  return std::optional<access_rights::UserAccess>{a};
}

struct Assignment {
  std::optional<std::int64_t> department, position;
};

db::Result<std::optional<Assignment>> read_assignment_of(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(kAssignmentSql, user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Assignment>{};
  const auto opt = [](const db::Value& v) { return v.is_null() ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{v.i}; };
  return std::optional<Assignment>{Assignment{opt(rows->front()[0]), opt(rows->front()[1])}};
}

base::Outcome<Source> load_source(db::Db& db, std::uint32_t user_no, const std::string& today) {
  Source s;
  auto person = db.query_rows(kSourceSql, user_no);
  if (!person) return db::refused(person.error());
  if (person->empty()) return base::refuse(K::not_found, kNoSourceText);
  const auto& p = person->front();
  s.name = p[0].s, s.alias = p[1].s, s.emp_id = p[2].s, s.card_tag = p[3].i, s.card_display = p[4].s, s.lift_floors = p[5].s;

  auto access = read_access(db, user_no);
  if (!access) return db::refused(access.error());
  s.access = *access;
  auto assignment = read_assignment_of(db, user_no);
  if (!assignment) return db::refused(assignment.error());
  if (*assignment && ((*assignment)->department || (*assignment)->position)) {
    s.has_assignment = true;
    s.department = (*assignment)->department;
    s.position = (*assignment)->position;
  }
  auto profile = db.query_rows(kProfileSql, user_no);
  if (!profile) return db::refused(profile.error());
  if (!profile->empty()) {
    for (std::size_t i = 0; i < kProfileColumns.size(); ++i) {
      const auto& v = profile->front()[i];
      if (!v.is_null()) s.profile[i] = v.type == db::Value::Type::Text ? v.s : std::to_string(v.i);
    }
  }
  auto plan = db.query_rows(kPlanSql, user_no, today);
  if (!plan) return db::refused(plan.error());
  if (!plan->empty()) {
    s.plan_id = plan->front()[0].i;
    s.plan_name = plan->front()[1].s;
  }
  return s;
}

db::Result<std::set<std::uint32_t>> position_set(db::Db& db, std::string_view sql, std::uint32_t from, std::uint32_t to) {
  auto rows = db.query_rows(sql, from, to);
  if (!rows) return std::unexpected(rows.error());
  std::set<std::uint32_t> out;
  for (const auto& r : *rows) out.insert(static_cast<std::uint32_t>(r[0].i));
  return out;
}

std::string shown_card(std::uint32_t number, std::string_view source_display) {
  std::size_t width = 0;
  if (const auto colon = source_display.find(':'); colon != std::string_view::npos) {
    width = base::trim_space(source_display.substr(0, colon)).size();
  }
  return fmt::format("{:0{}}:{:05}", number >> 16, width, number & 0xFFFF);
}

// The holder of a value when it is someone outside the batch: its position and name.
db::Result<std::optional<std::pair<std::uint32_t, std::string>>> outside_holder(db::Db& db, std::string_view sql,
                                                                                const db::Value& value,
                                                                                std::uint32_t target,
                                                                                const CopyRequest& request) {
  auto rows = db.query_rows(sql, value, target);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::pair<std::uint32_t, std::string>>{};
  const auto holder = static_cast<std::uint32_t>(rows->front()[0].i);
  if (is_other_target(request, holder)) return std::optional<std::pair<std::uint32_t, std::string>>{};
  return std::optional<std::pair<std::uint32_t, std::string>>{std::pair{holder, rows->front()[1].s}};
}

base::Outcome<Plan> make_plan(db::Db& db, const CopyRequest& request, const Items& items, const Source& source,
                              const std::string& today) {
  Plan plan;
  for (std::uint32_t p = request.from; p <= request.to; ++p) {
    if (p != request.source) plan.targets.push_back(p);
  }
  auto existing = position_set(db, kExistingSql, request.from, request.to);
  if (!existing) return db::refused(existing.error());
  plan.existing = std::move(*existing);
  if (items.any_access()) {
    auto without = position_set(db, kWithoutAccessSql, request.from, request.to);
    if (!without) return db::refused(without.error());
    plan.without_access = std::move(*without);
  }
  if (items.has("attendance")) {
    auto closed = db.query_int(kClosedFromThisMonthSql, today);
    if (!closed) return db::refused(closed.error());
    if (closed->value_or(0) != 0) plan.problems.emplace_back(kClosedMonthProblem);
    for (const std::uint32_t target : plan.targets) {
      if (!plan.existing.contains(target)) {
        plan.attendance_targets.push_back(target);
        continue;
      }
      auto employed = db.query_int(kStillEmployedSql, target, today);
      if (!employed) return db::refused(employed.error());
      if (employed->value_or(0) != 0) plan.attendance_targets.push_back(target);
    }
  }

  plan.cards.resize(plan.targets.size());
  plan.emp_ids.resize(plan.targets.size());
  for (std::size_t i = 0; i < plan.targets.size(); ++i) {
    const std::uint32_t target = plan.targets[i];
    const std::uint64_t n = i + 1;
    if (items.has("card")) {
      const std::uint64_t number = static_cast<std::uint64_t>(static_cast<std::uint32_t>(source.card_tag)) + n;
      if (number >= 0xFFFFFFFFull) {
        plan.problems.emplace_back(kCardOverflowProblem);
        break;
      }
      PlannedCard card{static_cast<std::uint32_t>(number), shown_card(static_cast<std::uint32_t>(number), source.card_display)};
      auto holder = outside_holder(db, kCardHolderSql, db::Value(static_cast<std::int64_t>(card.number)), target, request);
      if (!holder) return db::refused(holder.error());
      if (*holder) plan.problems.push_back(fmt::format(kCardTakenProblem, card.shown, target, (*holder)->first, (*holder)->second));
      plan.cards[i] = std::move(card);
    }
    if (items.has("name") && !source.emp_id.empty()) {
      std::string emp = next_emp_id(source.emp_id, n).value_or("");
      auto holder = outside_holder(db, kEmpIdHolderSql, db::Value(emp), target, request);
      if (!holder) return db::refused(holder.error());
      if (*holder) plan.problems.push_back(fmt::format(kEmpIdTakenProblem, emp, target, (*holder)->first, (*holder)->second));
      plan.emp_ids[i] = std::move(emp);
    }
    if (plan.problems.size() > kMaxProblems) break;
  }
  return plan;
}

base::Document answer_of(const Plan& plan, const Items& items, const Source& source, const std::string& today) {
  const auto first_last = [](const auto& list, auto text) -> std::pair<base::json::Value, base::json::Value> {
    std::optional<std::string> first, last;
    for (const auto& entry : list) {
      if (!entry) continue;
      if (!first) first = text(*entry);
      last = text(*entry);
    }
    return {first, last};
  };
  const auto [card_first, card_last] = first_last(plan.cards, [](const PlannedCard& c) { return c.shown; });
  const auto [emp_first, emp_last] = first_last(plan.emp_ids, [](const std::string& e) { return e; });
  const bool attendance = items.has("attendance");
  std::size_t update = 0, unset_access = 0;
  base::json::Array user_nos;
  for (const std::uint32_t target : plan.targets) {
    user_nos.push_back(target);
    if (plan.existing.contains(target)) ++update;
    if (plan.without_access.contains(target)) ++unset_access;
  }
  base::json::Array problems(plan.problems.begin(), plan.problems.end());
  return base::answer_with_ok(plan.problems.empty(), base::json::Object{
      {"att_from", attendance ? base::json::Value(today) : base::json::Value()},
      {"att_plan", attendance ? base::json::Value(source.plan_name) : base::json::Value()},
      {"att_skipped", attendance ? plan.targets.size() - plan.attendance_targets.size() : 0},
      {"att_targets", plan.attendance_targets.size()},
      {"card_first", card_first},
      {"card_last", card_last},
      {"create", plan.targets.size() - update},
      {"emp_first", emp_first},
      {"emp_last", emp_last},
      {"problems", std::move(problems)},
      {"targets", plan.targets.size()},
      {"unset_access", items.any_access() ? unset_access : 0},
      {"update", update},
      {"user_nos", std::move(user_nos)},
  });
}

base::Outcome<void> write_access(db::Db& db, std::uint32_t target, bool existed, const Items& items,
                                 const Source& source) {
  if (!items.any_access()) {
    if (existed) return {};
    auto defaults = access_rights::default_person_access(db);
    if (!defaults) return db::refused(defaults.error());
    if (auto s = access_rights::save_user_access(db, static_cast<std::int32_t>(target), *defaults); !s) {
      return std::unexpected(s.error());
    }
    return {};
  }
  auto current = read_access(db, target);
  if (!current) return db::refused(current.error());
  access_rights::UserAccess row = *current ? **current : *source.access;
  const auto& from = *source.access;
  if (items.has("access")) {
    row.mode = from.mode, row.patrol = from.patrol, row.fp_card_omit = from.fp_card_omit;
    row.card_fp_omit = from.card_fp_omit, row.guest = from.guest, row.antipassback = from.antipassback;
  }
  if (items.has("zone")) row.zone = from.zone;
  if (items.has("group")) {
    row.group_id = from.group_id;
  } else if (!existed) {
    auto all = access_rights::all_access_group_id(db);
    if (!all) return db::refused(all.error());
    row.group_id = *all;
  }
  if (items.has("expire")) {
    row.expire_enable = from.expire_enable, row.expire_y = from.expire_y, row.expire_m = from.expire_m;
    row.expire_d = from.expire_d;
  }
  auto inactive = db.query_int("SELECT employment_status='inactive' FROM users WHERE user_no=?1", target);
  if (!inactive) return db::refused(inactive.error());
  if (inactive->value_or(0) != 0) row.mode = 0;
  row.pwd_change = false;
  if (auto s = access_rights::save_user_access(db, static_cast<std::int32_t>(target), row); !s) {
    return std::unexpected(s.error());
  }
  return {};
}

base::Outcome<void> write_profile(db::Db& db, std::uint32_t target, const Items& items, const Source& source) {
  std::vector<std::size_t> columns;
  if (items.has("car")) columns.push_back(kCarNo);
  if (items.has("identity")) columns.insert(columns.end(), {kGender, kNationalId});
  if (items.has("contact")) columns.insert(columns.end(), {kEmail, kPhone, kAddress});
  if (columns.empty()) return {};
  if (auto s = db.run("INSERT OR IGNORE INTO legacy_user_profiles(user_no) VALUES(?1)", target); !s) {
    return db::refused(s.error());
  }
  for (const std::size_t column : columns) {
    const std::string sql =
        column == kGender ? std::string("UPDATE legacy_user_profiles SET gender=CAST(?1 AS INTEGER),"
                                        "updated_at=datetime('now','localtime') WHERE user_no=?2")
                          : fmt::format("UPDATE legacy_user_profiles SET {}=?1,updated_at=datetime('now','localtime') "
                                        "WHERE user_no=?2",
                                        kProfileColumns[column]);
    if (auto s = db.run(sql, source.profile[column], target); !s) return db::refused(s.error());
  }
  return {};
}

base::Outcome<void> apply_plan(db::Db& db, const CopyRequest& request, const Items& items, const Source& source,
                               const Plan& plan, std::string_view actor_username, const std::string& today,
                               const AssignPlan& assign_plan) {
  for (std::size_t i = 0; i < plan.targets.size(); ++i) {
    const std::uint32_t target = plan.targets[i];
    const bool existed = plan.existing.contains(target);
    if (!existed) {
      if (auto s = auth::ensure_person_identity(db, target); !s) return std::unexpected(s.error());
      if (auto s = db.run("INSERT INTO users(user_no,name,alias,emp_id,card_tag,card_display,pin,dept1,dept2,updated_at) "
                          "VALUES(?1,'','','',0,'',0,0,0,datetime('now','localtime'))",
                          target);
          !s) {
        return db::refused(s.error());
      }
      if (auto s = db.run("UPDATE users SET person_kind=(SELECT person_kind FROM users WHERE user_no=?2) WHERE user_no=?1",
                          target, request.source);
          !s) {
        return db::refused(s.error());
      }
    }
    if (items.has("name")) {
      if (auto s = db.run("UPDATE users SET name=?1,alias=?2,emp_id=?3,updated_at=datetime('now','localtime') WHERE user_no=?4",
                          source.name, source.alias, plan.emp_ids[i].value_or(""), target);
          !s) {
        return db::refused(s.error());
      }
    }
    if (items.has("lift")) {
      if (auto s = db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2",
                          source.lift_floors, target);
          !s) {
        return db::refused(s.error());
      }
    }
    if (items.has("card") && plan.cards[i]) {
      if (auto s = db.run("UPDATE users SET card_tag=?1,card_display=?2,updated_at=datetime('now','localtime') WHERE user_no=?3",
                          static_cast<std::int64_t>(plan.cards[i]->number), plan.cards[i]->shown, target);
          !s) {
        return db::refused(s.error());
      }
    }
    if (auto written = write_access(db, target, existed, items, source); !written) return written;
    if (items.has("dept")) {
      auto current = read_assignment_of(db, target);
      if (!current) return db::refused(current.error());
      const bool same = *current && (*current)->department == source.department && (*current)->position == source.position;
      if (!same) {
        if (auto set = set_person_assignment(db, target, source.department, source.position, today, actor_username); !set) {
          return base::refuse_as(set.error(), fmt::format(kDepartmentFailedText, target, set.error().text));
        }
      }
    }
    if (auto written = write_profile(db, target, items, source); !written) return written;
  }
  if (items.has("attendance") && !plan.attendance_targets.empty()) {
    const std::span<const std::uint32_t> all(plan.attendance_targets);
    for (std::size_t at = 0; at < all.size(); at += kPlanSlice) {
      const auto slice = all.subspan(at, std::min(kPlanSlice, all.size() - at));
      auto assigned = assign_plan(db, *source.plan_id, slice, today, request.actor_id,
                                  fmt::format(kPlanReasonText, request.source));
      if (!assigned) return base::refuse(K::conflict, fmt::format(kPlanFailedText, assigned.error().text));
    }
  }
  return {};
}

}  // namespace

base::Outcome<std::uint32_t> check_position(const base::Sent<std::uint32_t>& value, std::string_view label) {
  if (!value || *value < 1 || *value > 65535)
    return base::refuse(K::invalid_input, fmt::format(kPositionRangeText, label));
  return *value;
}

base::Outcome<CopyRequest> parse_copy_request(const CopyForm& form) {
  CopyRequest request;
  auto source = check_position(form.source, "來源用戶位置");
  if (!source) return std::unexpected(source.error());
  auto from = check_position(form.from, "開始位置");
  if (!from) return std::unexpected(from.error());
  auto to = check_position(form.to, "結束位置");
  if (!to) return std::unexpected(to.error());
  if (*to < *from) return base::refuse(K::invalid_input, kFromAfterToText);
  if (*to - *from + 1 > kMaxCopyPositions)
    return base::refuse(K::invalid_input, fmt::format(kTooManyPositionsText, kMaxCopyPositions));
  request.source = *source, request.from = *from, request.to = *to;
  for (const auto piece : base::split(form.items, ',')) {
    if (piece.empty()) continue;
    if (std::find(kItems.begin(), kItems.end(), piece) == kItems.end()) {
      return base::refuse(K::invalid_input, fmt::format(kUnknownItemText, piece));
    }
    if (std::find(request.items.begin(), request.items.end(), piece) == request.items.end()) {
      request.items.emplace_back(piece);
    }
  }
  if (request.items.empty()) return base::refuse(K::invalid_input, kNoItemText);
  return request;
}

bool may_copy_items(const std::vector<std::string>& items, bool people, bool access, bool attendance) {
  if (!people && !access) return false;
  for (const auto& item : items) {
    if (item == "attendance" && !attendance) return false;
    if ((item == "access" || item == "zone" || item == "group" || item == "expire" || item == "lift") && !access) return false;
    if ((item == "dept" || item == "name" || item == "car" || item == "identity" || item == "contact") && !people) return false;
  }
  return true;  // "card" needs people or access, checked above
}

std::optional<std::string> next_emp_id(std::string_view emp_id, std::uint64_t offset) {
  std::size_t start = emp_id.size();
  while (start > 0 && emp_id[start - 1] >= '0' && emp_id[start - 1] <= '9') --start;
  const std::string_view digits = emp_id.substr(start);
  if (digits.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (const char c : digits) {
    const auto d = static_cast<unsigned>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value > kMax - offset) return std::nullopt;
  value += offset;
  std::string sum;
  do {
    sum.insert(sum.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  if (sum.size() < digits.size()) sum.insert(0, digits.size() - sum.size(), '0');
  return std::string(emp_id.substr(0, start)) + sum;
}

bool is_other_target(const CopyRequest& request, std::uint32_t position) {
  return position >= request.from && position <= request.to && position != request.source;
}

base::Outcome<base::Document> copy_person(db::Db& db, const CopyRequest& request,
                                          std::string_view actor_username, bool apply,
                                          const AssignPlan& assign_plan) {
  const Items items(request.items);
  const std::string today = local_today();
  auto source = load_source(db, request.source, today);
  if (!source) return std::unexpected(source.error());
  if (items.any_access() && !source->access) return base::refuse(K::invalid_input, kNoAccessRowText);
  if (items.has("card") && source->card_tag == 0) return base::refuse(K::invalid_input, kNoCardText);
  if (items.has("attendance") && !source->plan_id) return base::refuse(K::invalid_input, kNoPlanText);
  if (items.has("dept") && !source->has_assignment) return base::refuse(K::invalid_input, kNoDepartmentText);
  if (items.has("name") && !source->emp_id.empty() && !next_emp_id(source->emp_id, 1)) {
    return base::refuse(K::invalid_input, kEmpIdNotNumberedText);
  }
  const std::uint32_t capacity = devices::effective_user_capacity(db);
  if (capacity < request.to) {
    return base::refuse(K::invalid_input, fmt::format(kBeyondCapacityText, devices::user_position_range_text(db, capacity)));
  }
  if (request.from == request.to && request.from == request.source)
    return base::refuse(K::invalid_input, kOnlySourceText);

  // The apply plans again inside its write transaction, so nothing changes between plan and write.
  std::optional<db::Tx> tx;
  if (apply) {
    auto begun = db::Tx::immediate(db);
    if (!begun) return db::refused(begun.error());
    tx.emplace(std::move(*begun));
  }
  auto plan = make_plan(db, request, items, *source, today);
  if (!plan) return std::unexpected(plan.error());
  base::Document answer = answer_of(*plan, items, *source, today);
  if (!plan->problems.empty()) {
    answer.body.object["msg"] = apply ? kConflictApplyText : kConflictPreviewText;
    return answer;
  }
  if (!apply) return answer;
  if (auto applied = apply_plan(db, request, items, *source, *plan, actor_username, today, assign_plan); !applied) {
    return std::unexpected(applied.error());
  }
  if (auto committed = tx->commit(); !committed) return db::refused(committed.error());
  const std::size_t update = static_cast<std::size_t>(std::count_if(
      plan->targets.begin(), plan->targets.end(), [&](std::uint32_t t) { return plan->existing.contains(t); }));
  answer.body.object["msg"] = fmt::format(kAppliedText, plan->targets.size(), update, plan->targets.size() - update);
  return answer;
}

}  // namespace people
