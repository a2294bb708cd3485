/*
 * Maintains the department tree, the positions and each person's assignment to them. Writes first
 * check names, references and employment and then store; a refusal is returned as a value with the
 * text to show. Assignments belong to the live person identity rather than to the user position,
 * and each change also adds a history row. The bulk assignment runs the single one for each person
 * inside one transaction, so the single one has to work both alone and nested. Departments and
 * positions can be removed only while no assignment refers to them, which the name lookups for the
 * history depend on.
 */
#include "people/org.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/atomic_write.h"
#include "db/settings.h"
#include "devices/device_register.h"
#include "people/identity.h"
#include "base/parse.h"
#include "base/strings.h"

namespace people {
namespace {

constexpr std::string_view kParentMissingText = "上層部門不存在，請重新整理";
constexpr std::string_view kParentLoopText = "上層部門不能是自己或自己的下層部門";
constexpr std::string_view kTreeTooDeepText = "部門層級過深";
// Counts the departments looked at, starting with the proposed parent: a chain of 101 up to and
// including the root passes, one of 102 is refused.
constexpr int kMaxParentChain = 101;

constexpr std::string_view kBadDateText = "生效日期格式無效";
constexpr std::string_view kBadDepartmentText = "請選擇有效部門";
constexpr std::string_view kBadPositionText = "請選擇有效職務";
constexpr std::string_view kUnchangedText = "部門與職務沒有變更";
constexpr std::string_view kNothingToSetText = "請至少設定部門或職務";

constexpr std::string_view kDepartmentNameRequiredText = "部門名稱必填";
constexpr std::string_view kDepartmentLengthText = "部門名稱最多 80 字，代碼最多 30 字";
constexpr std::string_view kDepartmentCodeTakenText = "部門代碼已存在，請使用不同代碼";
constexpr std::string_view kManagerNotEmployedText = "部門主管必須是在職人員";
constexpr std::string_view kApproverNotEmployedText = "共同審核人必須是在職人員";
constexpr std::string_view kDepartmentHasChildrenText = "底下還有下層，請先移走或刪除下層";
constexpr std::string_view kDepartmentHasMembersTemplate = "還有 {} 位成員，請先移出成員（或改用停用）";
constexpr std::size_t kDepartmentNameMax = 80;
constexpr std::size_t kDepartmentCodeMax = 30;

constexpr std::string_view kPositionNameRequiredText = "職務名稱必填";
constexpr std::string_view kPositionLengthText = "職務名稱最多 80 字";
constexpr std::string_view kPositionNameTakenText = "職務名稱已存在，請使用不同名稱";
constexpr std::string_view kPositionInUseTemplate = "還有 {} 位使用這個職務，請先改掉（或改用停用）";
constexpr std::size_t kPositionNameMax = 80;


// The department or position exists and is active.
base::Outcome<bool> active_row(db::Db& db, HrTable table, std::int64_t id) {
  auto r = db.query_int(table == HrTable::Departments ? "SELECT active FROM hr_departments WHERE id=?1"
                                                      : "SELECT active FROM hr_positions WHERE id=?1",
                        id);
  if (!r) return db::refused(r.error());
  // A missing row reads as 0, so an unknown id and an inactive one get the same answer.
  return r->value_or(0) == 1;
}

struct Assignment {
  std::optional<std::int64_t> department, position;
  std::string effective_from;
};

// An empty optional means the person has no row; a row with both ids NULL is also possible, after
// both were cleared. Callers treat the two alike when they ask whether anything is set.
db::Result<std::optional<Assignment>> read_assignment(db::Db& db, std::int64_t person_id) {
  auto rows = db.query_rows(
      "SELECT department_id,position_id,effective_from FROM hr_person_assignments WHERE person_id=?1", person_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Assignment>{};
  const db::Row& r = (*rows)[0];
  Assignment a;
  if (!r[0].is_null()) a.department = r[0].i;
  if (!r[1].is_null()) a.position = r[1].i;
  a.effective_from = r[2].s;
  return std::optional<Assignment>{std::move(a)};
}

}  // namespace

// Relies on the local time text starting with a ten-character date.
std::string local_today() { return db::local_now_text().substr(0, 10); }

// Walks up from the proposed parent and refuses if it meets the department itself. Moving 3 under
// 7 while 7 is under 3 looks at 7, then at 3, and stops there. A new department has no id yet, so
// only the parent's existence and the depth can fail.
base::Outcome<void> check_department_parent(db::Db& db, std::optional<std::int64_t> department,
                                   std::optional<std::int64_t> parent) {
  if (!parent) return {};
  auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM hr_departments WHERE id=?1)", *parent);
  if (!exists) return db::refused(exists.error());
  if (exists->value_or(0) == 0) return base::refuse(base::RefusalKind::not_found, kParentMissingText);
  std::int64_t at = *parent;
  // The bound also ends the walk if the stored parents already form a circle that does not contain
  // this department.
  for (int examined = 0; examined < kMaxParentChain; ++examined) {
    if (department && at == *department) return base::refuse(base::RefusalKind::invalid_input, kParentLoopText);
    auto up = db.query_int("SELECT parent_id FROM hr_departments WHERE id=?1", at);
    if (!up) return db::refused(up.error());
    if (!*up) return {};
    at = **up;
  }
  return base::refuse(base::RefusalKind::invalid_input, kTreeTooDeepText);
}

// An unknown user gives false, and so does a NULL status, because NULL compared with <> is not
// true.
base::Outcome<bool> person_is_employed(db::Db& db, std::uint32_t user_no) {
  auto r = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status<>'inactive')",
                        user_no);
  if (!r) return db::refused(r.error());
  return r->value_or(0) != 0;
}

// No id gives an empty name, but an id without a row is an error, so a broken reference is not
// recorded as "none".
db::Result<std::string> hr_name_by_id(db::Db& db, HrTable table, std::optional<std::int64_t> id) {
  if (!id) return std::string();
  auto rows = db.query_rows(table == HrTable::Departments ? "SELECT name FROM hr_departments WHERE id=?1"
                                                          : "SELECT name FROM hr_positions WHERE id=?1",
                            *id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  return (*rows)[0][0].s;
}

base::Outcome<void> set_person_assignment(db::Db& db, std::uint32_t user_no, std::optional<std::int64_t> department,
                                 std::optional<std::int64_t> position, std::string_view effective_from,
                                 std::string_view actor) {
  if (!base::parse_iso_date(effective_from)) return base::refuse(base::RefusalKind::invalid_input, kBadDateText);
  if (department) {
    auto ok = active_row(db, HrTable::Departments, *department);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return base::refuse(base::RefusalKind::invalid_input, kBadDepartmentText);
  }
  if (position) {
    auto ok = active_row(db, HrTable::Positions, *position);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return base::refuse(base::RefusalKind::invalid_input, kBadPositionText);
  }
  auto person = require_current_person_id(db, user_no);
  if (!person) return base::refuse(base::RefusalKind::invalid_input, kPersonNotFoundText);
  auto current = read_assignment(db, *person);
  if (!current) return db::refused(current.error());
  // The date is part of the comparison: the same department and position from a different day is a
  // change and gets its own history row.
  if (*current && (*current)->department == department && (*current)->position == position &&
      (*current)->effective_from == effective_from)
    return base::refuse(base::RefusalKind::conflict, kUnchangedText);
  // Clearing is allowed only when something was set. Going from department 5 to nothing passes;
  // going from no row, or from a row with both ids empty, to nothing is refused.
  if (!department && !position && (!*current || (!(*current)->department && !(*current)->position)))
    return base::refuse(base::RefusalKind::invalid_input, kNothingToSetText);

  const std::optional<std::int64_t> old_department = *current ? (*current)->department : std::nullopt;
  const std::optional<std::int64_t> old_position = *current ? (*current)->position : std::nullopt;
  // The history stores names next to ids, so its entries keep the wording of the time when a
  // department is later renamed or removed. The old ids must be read before the upsert below
  // replaces them.
  auto old_department_name = hr_name_by_id(db, HrTable::Departments, old_department);
  if (!old_department_name) return db::refused(old_department_name.error());
  auto old_position_name = hr_name_by_id(db, HrTable::Positions, old_position);
  if (!old_position_name) return db::refused(old_position_name.error());
  auto department_name = hr_name_by_id(db, HrTable::Departments, department);
  if (!department_name) return db::refused(department_name.error());
  auto position_name = hr_name_by_id(db, HrTable::Positions, position);
  if (!position_name) return db::refused(position_name.error());

  // `assign_people` calls this with its own transaction already open, where SQLite would refuse
  // another BEGIN; this scope must therefore work inside one as well as alone. It holds the
  // history row and the assignment together.
  auto scope = db::AtomicWrite::begin(db);
  if (!scope) return db::refused(scope.error());
  const std::string now = db::local_now_text();
  auto history = db.run(
      "INSERT INTO hr_assignment_history(person_id,user_no,old_department_id,old_position_id,new_department_id,"
      "new_position_id,old_department,old_position,department,position,effective_from,changed_by,changed_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
      *person, user_no, old_department, old_position, department, position, *old_department_name,
      *old_position_name, *department_name, *position_name, effective_from, actor, now);
  if (!history) return db::refused(history.error());
  // One row per person: a later assignment overwrites it, and the earlier values remain only in
  // the history. Clearing both sides keeps the row, with NULL ids.
  auto row = db.run(
      "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from,updated_at) "
      "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(person_id) DO UPDATE SET department_id=excluded.department_id,"
      "position_id=excluded.position_id,effective_from=excluded.effective_from,updated_at=excluded.updated_at",
      *person, department, position, effective_from, now);
  if (!row) return db::refused(row.error());
  if (auto c = scope->commit(); !c) return db::refused(c.error());
  return {};
}

// Optional members that are absent leave the stored value alone, while a parent or manager that is
// present but empty clears it. All checks and writes share one transaction, so a refusal in a late
// step, such as an approver who is not employed, returns before the commit.
base::Outcome<void> store_department(db::Db& db, const DepartmentSave& s) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  std::string code;
  // The UPDATE below writes the code column every time, so an edit that does not mention the code
  // has to carry the stored one along. A new department without a code gets an empty one.
  if (s.code) {
    code = std::string(base::trim_space(*s.code));
  } else if (s.id) {
    auto stored = db.query_text("SELECT code FROM hr_departments WHERE id=?1", *s.id);
    code = stored && *stored ? std::string(base::trim_space(**stored)) : std::string();
  }
  if (s.parent)
    if (auto p = check_department_parent(db, s.id, *s.parent); !p) return p;
  const std::string name(base::trim_space(s.name));
  if (name.empty()) return base::refuse(base::RefusalKind::invalid_input, kDepartmentNameRequiredText);
  if (base::char_count(name) > kDepartmentNameMax || base::char_count(code) > kDepartmentCodeMax)
    return base::refuse(base::RefusalKind::invalid_input, kDepartmentLengthText);
  // Empty codes are exempt, so many departments may have none. The comparison ignores ASCII case,
  // so "HR" clashes with "hr", and leaves out the department's own row so that it can keep its
  // code.
  if (!code.empty()) {
    auto taken = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM hr_departments WHERE code=?1 COLLATE NOCASE AND (?2 IS NULL OR id<>?2))", code,
        s.id);
    if (!taken) return db::refused(taken.error());
    if (taken->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kDepartmentCodeTakenText);
  }
  const std::string now = db::local_now_text();
  std::int64_t id = 0;
  if (!s.id) {
    // Once some department has been ordered, a new one goes to the end: a highest `sort_order` of
    // 4 gives 5. While all are 0 it stays 0 too. The aggregate returns a row even for an empty
    // table, so the first department is inserted as well.
    auto ins = db.run(
        "INSERT INTO hr_departments(code,name,active,updated_at,sort_order) SELECT ?1,?2,?3,?4,"
        "CASE WHEN COALESCE(MAX(sort_order),0)>0 THEN MAX(sort_order)+1 ELSE 0 END FROM hr_departments",
        code, name, s.active, now);
    if (!ins) return db::refused(ins.error());
    // Must be read before the approver inserts below, which would replace it.
    id = db.last_insert_rowid();
  } else {
    auto upd = db.run("UPDATE hr_departments SET code=?1,name=?2,active=?3,updated_at=?4 WHERE id=?5", code, name,
                      s.active, now, *s.id);
    if (!upd) return db::refused(upd.error());
    if (*upd == 0) return base::refuse(base::RefusalKind::invalid_input, kDepartmentNotFoundText);
    id = *s.id;
  }
  // Set in a separate step because a new department has its id only now; the manager and approver
  // steps use the same id.
  if (s.parent)
    if (auto r = db.run("UPDATE hr_departments SET parent_id=?1 WHERE id=?2", *s.parent, id); !r)
      return db::refused(r.error());
  if (s.manager) {
    // An empty inner value removes the manager, so there is nobody whose employment could be
    // checked.
    if (*s.manager) {
      auto employed = person_is_employed(db, **s.manager);
      if (!employed) return std::unexpected(employed.error());
      if (!*employed) return base::refuse(base::RefusalKind::invalid_input, kManagerNotEmployedText);
    }
    if (auto r = db.run("UPDATE hr_departments SET manager_user_no=?1 WHERE id=?2", *s.manager, id); !r)
      return db::refused(r.error());
  }
  if (s.approvers) {
    // Read after the manager update above, so the list is compared with the manager this save
    // leaves in place, whether new or unchanged.
    auto manager = db.query_int("SELECT manager_user_no FROM hr_departments WHERE id=?1", id);
    if (!manager) return db::refused(manager.error());
    if (auto r = db.run("DELETE FROM hr_department_approvers WHERE department_id=?1", id); !r)
      return db::refused(r.error());
    // The given list replaces the stored one, and the set drops repeats, which would otherwise be
    // inserted twice. With manager 3, the list 7, 3, 7 stores only 7.
    const std::set<std::uint32_t> approvers(s.approvers->begin(), s.approvers->end());
    for (std::uint32_t user_no : approvers) {
      if (*manager && **manager == static_cast<std::int64_t>(user_no)) continue;
      auto employed = person_is_employed(db, user_no);
      if (!employed) return std::unexpected(employed.error());
      if (!*employed) return base::refuse(base::RefusalKind::invalid_input, kApproverNotEmployedText);
      if (auto r = db.run("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(?1,?2)", id, user_no); !r)
        return db::refused(r.error());
    }
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

// Child departments are reported before members when both exist, and inactive children count too.
// An unknown id has neither, passes both checks and is refused only when the final DELETE removes
// nothing.
base::Outcome<void> remove_department(db::Db& db, std::int64_t id) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto counts = db.query_rows(
      "SELECT (SELECT COUNT(*) FROM hr_person_assignments WHERE department_id=?1),"
      "(SELECT COUNT(*) FROM hr_departments WHERE parent_id=?1)",
      id);
  if (!counts) return db::refused(counts.error());
  const std::int64_t members = (*counts)[0][0].i, children = (*counts)[0][1].i;
  if (children >= 1) return base::refuse(base::RefusalKind::conflict, kDepartmentHasChildrenText);
  if (members > 0)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kDepartmentHasMembersTemplate, members));
  // Removed along with the department so that no approver rows are left pointing at a deleted id.
  if (auto r = db.run("DELETE FROM hr_department_approvers WHERE department_id=?1", id); !r)
    return db::refused(r.error());
  auto gone = db.run("DELETE FROM hr_departments WHERE id=?1", id);
  if (!gone) return db::refused(gone.error());
  if (*gone == 0) return base::refuse(base::RefusalKind::invalid_input, kDepartmentNotFoundText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

// An empty parent makes the department a root. The new parent and the new order are committed
// together, so a failed step does not leave the department moved but unsorted.
base::Outcome<void> move_department(db::Db& db, std::int64_t id, std::optional<std::int64_t> parent,
                           const std::vector<std::int64_t>& order) {
  if (auto p = check_department_parent(db, id, parent); !p) return p;
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto moved = db.run("UPDATE hr_departments SET parent_id=?1 WHERE id=?2", parent, id);
  if (!moved) return db::refused(moved.error());
  if (*moved == 0) return base::refuse(base::RefusalKind::invalid_input, kDepartmentNotFoundText);
  // The order 8, 3, 5 gives these departments 1, 2 and 3; departments not in the list keep their
  // number. Numbering from 1 leaves 0 to mean not yet ordered, which the insert in
  // `store_department` relies on.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (auto r = db.run("UPDATE hr_departments SET sort_order=?1 WHERE id=?2", static_cast<std::int64_t>(i + 1),
                        order[i]);
        !r)
      return db::refused(r.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

base::Outcome<void> store_position(db::Db& db, const PositionSave& s) {
  const std::string name(base::trim_space(s.name));
  if (name.empty()) return base::refuse(base::RefusalKind::invalid_input, kPositionNameRequiredText);
  if (base::char_count(name) > kPositionNameMax)
    return base::refuse(base::RefusalKind::invalid_input, kPositionLengthText);
  // Inactive positions keep their names reserved too. The position's own row is left out, so
  // saving it with an unchanged name passes.
  auto taken = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM hr_positions WHERE name=?1 COLLATE NOCASE AND (?2 IS NULL OR id<>?2))", name, s.id);
  if (!taken) return db::refused(taken.error());
  if (taken->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kPositionNameTakenText);
  if (!s.id) {
    auto ins = db.run("INSERT INTO hr_positions(name,active,updated_at) VALUES(?1,?2,?3)", name, s.active,
                      db::local_now_text());
    if (!ins) return db::refused(ins.error());
    return {};
  }
  auto upd = db.run("UPDATE hr_positions SET name=?1,active=?2,updated_at=?3 WHERE id=?4", name, s.active,
                    db::local_now_text(), *s.id);
  if (!upd) return db::refused(upd.error());
  if (*upd == 0) return base::refuse(base::RefusalKind::invalid_input, kPositionNotFoundText);
  return {};
}

// Assignments made with a future date count as use as well, since the date is not looked at.
base::Outcome<void> remove_position(db::Db& db, std::int64_t id) {
  auto used = db.query_int("SELECT COUNT(*) FROM hr_person_assignments WHERE position_id=?1", id);
  if (!used) return db::refused(used.error());
  if (used->value_or(0) >= 1)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kPositionInUseTemplate, **used));
  auto gone = db.run("DELETE FROM hr_positions WHERE id=?1", id);
  if (!gone) return db::refused(gone.error());
  if (*gone == 0) return base::refuse(base::RefusalKind::invalid_input, kPositionNotFoundText);
  return {};
}

// All or nothing: the first refusal returns before the commit. The result counts the people
// actually changed. A number listed twice counts once, because the second pass reads the
// assignment the first one wrote and finds nothing to do.
base::Outcome<int> assign_people(db::Db& db, const std::vector<std::uint32_t>& user_nos,
                                 AssignmentSide department, AssignmentSide position,
                                 std::string_view effective_from, std::string_view actor) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Works out one side from its present value, so a batch can set the department while each person
  // keeps their own position. Clear leaves the switch and ends as no value.
  auto next = [](AssignmentSide side, std::optional<std::int64_t> now) -> std::optional<std::int64_t> {
    switch (side.action) {
      case AssignmentSide::Action::Keep: return now;
      case AssignmentSide::Action::Set: return side.id;
      case AssignmentSide::Action::Clear: break;
    }
    return std::nullopt;
  };
  int changed = 0;
  for (std::uint32_t user_no : user_nos) {
    std::optional<std::int64_t> now_department, now_position;
    // A position without a live identity is not an error at this point. Both present values stay
    // empty, so Keep and Clear skip it below, while Set goes on to `set_person_assignment`, which
    // refuses and ends the batch.
    if (auto person = require_current_person_id(db, user_no)) {
      auto current = read_assignment(db, *person);
      if (!current) return db::refused(current.error());
      if (*current) {
        now_department = (*current)->department;
        now_position = (*current)->position;
      }
    } else if (person.error().kind != db::ErrorKind::NoRows) {
      return db::refused(person.error());
    }
    const auto new_department = next(department, now_department);
    const auto new_position = next(position, now_position);
    // Without this skip, `set_person_assignment` could refuse an unchanged person and stop the
    // whole batch. The date is not compared here, so a new date alone changes nobody. Putting 4
    // and 9 into department 2 when 9 is already there changes only 4 and returns 1.
    if (new_department == now_department && new_position == now_position) continue;
    if (auto r = set_person_assignment(db, user_no, new_department, new_position, effective_from, actor); !r)
      return std::unexpected(r.error());
    ++changed;
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return changed;
}

}  // namespace people
