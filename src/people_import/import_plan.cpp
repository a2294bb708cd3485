/*
 * Works out, without writing, what a people table would do to the stored people. Loading parses
 * the text and, under fill empty, takes out of each row what its stored person already has;
 * planning, the takeover search and the department search then read those thinned rows. They share
 * no state beyond their arguments, so one run needs the same stored people, update flag and fill
 * throughout. Planning stops at the first refused row, while the takeover search refuses nothing
 * and expects rows that planning has accepted.
 */
#include "people_import/import_plan.h"

#include <set>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.h"
#include "devices/user_capacity.h"

namespace people_import {
namespace {

// Placeholders are filled by position, so a changed text needs the same order of arguments at its
// fmt::format call.
constexpr const char* kPositionRepeatedText = "用戶位置 #{} 在檔案中重複";
constexpr const char* kOverCapacityText = "#{} 超過上限；{}";
constexpr const char* kEmpIdRepeatedText = "工號 {} 在檔案中重複";
constexpr std::string_view kCardRepeatedText = "卡號在匯入檔內重複";
constexpr const char* kSlotDeleteText = "整列只有用戶位置；刪除 #{}（下次同步從卡機移除）";
constexpr std::string_view kSlotKeptText = "整列只有用戶位置；選「以表格為主」才會刪除";
constexpr std::string_view kSlotUnknownText = "整列只有用戶位置，系統內也沒有這位";
constexpr const char* kUpdateText = "位置 #{} 已存在；更新姓名、工號、別名及有填寫的卡號／密碼";
constexpr const char* kExistsText = "位置 #{} 已存在";
constexpr std::string_view kCreateAtText = "用指定位置建立";
constexpr std::string_view kCreateAnywhereText = "由系統分配位置";
constexpr const char* kTakeoverText = "第 {} 列：{} {} 原屬 #{}{}，匯入後改給 {}，#{} 的{}會清空";
constexpr const char* kHolderNameText = "（{}）";
constexpr const char* kTargetText = "#{}";
constexpr std::string_view kNewPersonText = "新增的人員";
constexpr std::string_view kEmpIdLabel = "工號";
constexpr std::string_view kCardLabel = "卡號";

// Retired identities are passed over, so an assignment of a retired person with the same position
// number does not count as the stored person's.
constexpr std::string_view kAssignmentSql =
    "SELECT a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id "
    "AND p.retired_at IS NULL WHERE p.user_no=?1";
// The column order is fixed by keep_stored_values: gender is column 0, the seven texts are columns
// 1 to 7.
constexpr std::string_view kProfileSql =
    "SELECT gender,birthday,national_id,phone,email,address,car_no,phone2 FROM legacy_user_profiles WHERE user_no=?1";

bool filled(std::string_view text) { return !base::trim_space(text).empty(); }
bool filled(const std::optional<std::string>& text) { return text && filled(std::string_view(*text)); }

// With fill empty: drops what the stored person at the row's position already has.
db::Status keep_stored_values(db::Db& db, const StoredPerson& p, PeopleImportRow& row) {
  // The name is replaced rather than emptied, so the row still carries one and an update writes
  // the stored name back.
  if (filled(std::string_view(p.name))) row.name = p.name;
  if (!p.emp_id.empty()) row.emp_id.clear();
  if (!p.alias.empty()) row.alias.clear();
  // Zero means no card or PIN is stored. A card dropped here is also unseen by the later checks:
  // two rows with the same card do not clash if one belongs to a person who already has a card.
  if (p.card_tag != 0) row.card.reset();
  if (p.pin != 0) row.pin.reset();
  if (!p.lift_floors.empty()) row.lift_floors.reset();
  if (filled(p.employment_start)) row.employment_start.reset();
  if (filled(p.employment_end)) row.employment_end.reset();

  {
    auto st = db.prepare_cached(kAssignmentSql);
    if (!st) return std::unexpected(st.error());
    // Needs a row with a position; the caller has checked that.
    if (auto b = (*st)->bind_all(*row.user_no); !b) return b;
    auto found = (*st)->step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      // Each column is judged alone: a person with a department but no position loses only the
      // row's department.
      if (!(*st)->is_null(0)) row.department.reset();
      if (!(*st)->is_null(1)) row.position.reset();
    }
  }
  auto st = db.prepare_cached(kProfileSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(*row.user_no); !b) return b;
  auto found = (*st)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  // Any non-null gender counts as stored, whereas the texts below must hold more than blanks.
  if (!(*st)->is_null(0)) row.gender.reset();
  // Same order as the query: texts[0], the birthday, belongs to column 1, hence the i + 1 below.
  std::optional<std::string>* texts[] = {&row.birthday, &row.national_id, &row.phone, &row.email,
                                         &row.address,  &row.car_no,      &row.phone2};
  for (int i = 0; i < 7; ++i)
    if (filled((*st)->opt_text(i + 1))) texts[i]->reset();
  return {};
}

}  // namespace

TableOutcome<std::vector<PeopleImportRow>> load_people_import_rows(db::Db& db, const StoredPeople& stored,
                                                                   std::string_view text, ImportFill fill) {
  auto rows = parse_people_table(db, stored, text);
  if (!rows || fill != ImportFill::empty) return rows;
  for (PeopleImportRow& row : *rows) {
    // Rows without a position, or at one nobody holds, describe new people and keep all their
    // values.
    if (!row.user_no) continue;
    const StoredPerson* p = stored.find(*row.user_no);
    if (!p) continue;
    if (auto s = keep_stored_values(db, *p, row); !s) return refuse_table(db::refused(s.error()).error());
  }
  return rows;
}

TableOutcome<ImportPlan> plan_people_import(db::Db& db, const StoredPeople& stored,
                                            const std::vector<PeopleImportRow>& rows, bool update, ImportFill fill) {
  std::unordered_set<std::uint32_t> positions, cards;
  std::set<std::string, std::less<>> emp_ids;
  const bool deleting = update && fill == ImportFill::clear;
  std::optional<std::uint32_t> capacity;  // read at the first new position
  ImportPlan plan;
  plan.plans.reserve(rows.size());
  for (const PeopleImportRow& row : rows) {
    bool exists = false;
    if (row.user_no) {
      // Checked before the slot-only case, so a row holding just #5 and a later full row for #5
      // also clash.
      if (!positions.insert(*row.user_no).second)
        return refuse_row(row.line, fmt::format(kPositionRepeatedText, *row.user_no));
      exists = stored.exists(*row.user_no);
    }
    if (row.slot_only) {
      // Deletion needs both update and fill clear; exists implies that the row has a position.
      if (exists && deleting) {
        plan.plans.push_back({kStateDelete, fmt::format(kSlotDeleteText, *row.user_no)});
      } else {
        plan.plans.push_back({kStateSkip, std::string(exists ? kSlotKeptText : kSlotUnknownText)});
        ++plan.skip;
      }
      continue;
    }
    if (row.user_no && !exists) {
      // Read once at most, and not at all when the table names no new position. The limit itself
      // is allowed: with a capacity of 3000, #3000 passes and #3001 is refused. Stored people are
      // not checked against it.
      if (!capacity) capacity = devices::effective_user_capacity(db);
      if (*row.user_no > *capacity)
        return refuse_row(row.line,
                          fmt::format(kOverCapacityText, *row.user_no, devices::user_position_range_text(db, *capacity)));
    }
    // Runs before the state is chosen, so a row that will be skipped still claims its employee
    // number.
    if (!row.emp_id.empty() && !emp_ids.insert(row.emp_id).second)
      return refuse_row(row.line, fmt::format(kEmpIdRepeatedText, row.emp_id));

    // People are matched by position alone. A row without one is planned as a new person even if
    // its employee number is already stored; that overlap is left to the takeover search.
    if (row.user_no && exists && update) {
      plan.plans.push_back({kStateUpdate, fmt::format(kUpdateText, *row.user_no)});
      ++plan.update;
    } else if (row.user_no && exists) {
      plan.plans.push_back({kStateSkip, fmt::format(kExistsText, *row.user_no)});
      ++plan.skip;
    } else {
      plan.plans.push_back({kStateCreate, std::string(row.user_no ? kCreateAtText : kCreateAnywhereText)});
      ++plan.create;
    }

    // Card value 0 may repeat. Others are compared by value, not by their text.
    if (row.card && row.card->value != 0 && !cards.insert(row.card->value).second)
      return refuse_row(row.line, std::string(kCardRepeatedText));
  }
  return plan;
}

std::vector<ImportTakeover> find_import_takeovers(const StoredPeople& stored, const std::vector<PeopleImportRow>& rows,
                                                  bool update, ImportFill fill) {
  // Positions whose own employee number (card) the import replaces or clears: they lose nothing
  // to another row.
  std::unordered_set<std::uint32_t> released_emp_ids, released_cards;
  std::vector<const PeopleImportRow*> candidates;
  const bool clearing = fill == ImportFill::clear;
  // The releases must be complete before any holder is judged, as a later row can free what an
  // earlier one takes. If #5 holds A and #7 holds B, rows giving B to #5 and A to #7 release both,
  // and the swap reports no takeover.
  for (const PeopleImportRow& row : rows) {
    if (row.user_no) {
      if (!update && stored.exists(*row.user_no)) continue;  // not written at all
      if (!row.emp_id.empty() || (clearing && (row.slot_only || row.has_cleared("emp_id"))))
        released_emp_ids.insert(*row.user_no);
      // Any card in the row releases the old one, even one of value 0.
      if (row.card || (clearing && (row.slot_only || row.has_cleared("card")))) released_cards.insert(*row.user_no);
    }
    // Slot-only rows can release values but give none.
    if (!row.slot_only) candidates.push_back(&row);
  }

  std::vector<ImportTakeover> out;
  const auto others = [](std::span<const std::uint32_t> holders, const std::optional<std::uint32_t>& self,
                         const std::unordered_set<std::uint32_t>& released) {
    std::vector<std::uint32_t> taken;
    // With no target position, h != self is true for every holder, so a new person takes from
    // anyone not released.
    for (std::uint32_t h : holders)
      if (h != self && !released.contains(h)) taken.push_back(h);
    return taken;
  };
  const auto add = [&](ImportTakeover::Kind kind, const std::string& value, std::uint32_t holder,
                       const PeopleImportRow& row) {
    const StoredPerson* p = stored.find(holder);
    out.push_back({kind, value, holder, p ? p->name : std::string(), row.line, row.user_no});
  };
  for (const PeopleImportRow* row : candidates) {
    // One row can yield two takeovers, one for its employee number and one for its card.
    if (!row->emp_id.empty())
      for (std::uint32_t h : others(stored.with_emp_id(row->emp_id), row->user_no, released_emp_ids))
        add(ImportTakeover::Kind::emp_id, row->emp_id, h, *row);
    if (row->card && row->card->value != 0)
      for (std::uint32_t h : others(stored.with_card(row->card->value), row->user_no, released_cards))
        add(ImportTakeover::Kind::card, row->card->text, h, *row);
  }
  return out;
}

std::string takeover_text(const ImportTakeover& t) {
  const std::string_view label = t.kind == ImportTakeover::Kind::emp_id ? kEmpIdLabel : kCardLabel;
  const std::string name = t.holder_name.empty() ? std::string() : fmt::format(kHolderNameText, t.holder_name);
  const std::string target = t.target ? fmt::format(kTargetText, *t.target) : std::string(kNewPersonText);
  return fmt::format(kTakeoverText, t.line, label, t.value, t.holder, name, target, t.holder, label);
}

base::Outcome<std::vector<std::string>> find_new_departments(db::Db& db, const std::vector<PeopleImportRow>& rows) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> looked_up;
  for (const PeopleImportRow& row : rows) {
    // A name enters the set before its lookup, so repeats cost no second query, whether it was
    // found or not.
    if (!row.department || !looked_up.insert(*row.department).second) continue;
    auto id = find_org_unit_by_name(db, OrgTable::departments, *row.department);
    // An outer failure is a database error; an empty inner value means no such department.
    if (!id) return db::refused(id.error());
    if (!*id) out.push_back(*row.department);
  }
  return out;
}

}  // namespace people_import
