/*
 * Turns a form from the people list into one change record, then applies that record to each
 * chosen position in turn. Both entry points run in the same order: read the positions, read the
 * change, open the transaction, loop over the people, write one audit row, commit. Nothing is
 * written until the whole form has been read, so a malformed form is refused before any person is
 * looked at. The access path loads a person's full settings, overlays the chosen fields and saves
 * the whole record, while the HR path handles assignment and employment state as two separate
 * steps. Every refusal inside the loop returns before the commit, which is what keeps a batch all
 * or nothing.
 */
#include "people/batch_changes.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "access/user_access.h"
#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "people/identity.h"
#include "people/org.h"

namespace people {
namespace {

constexpr std::string_view kNoPeopleChosenText = "沒有選取人員";
constexpr std::string_view kBadPositionListText = "人員位置格式錯誤";
constexpr std::string_view kPositionCountText = "請選取 1 到 65,535 位人員";
// Counts the entries in the list, not different people: a position listed twice is processed twice
// and counted twice in the audit row and the success message.
constexpr std::size_t kMaxPositions = 65535;
constexpr std::string_view kBadModeText = "通行狀態無效";
constexpr std::string_view kBadZoneText = "通行時段須為 0 到 63";
constexpr std::string_view kBadGroupText = "門組無效";
constexpr std::string_view kBadExpiryText = "期限日期格式須為 YYYY-MM-DD";
constexpr std::string_view kNothingToChangeAccessText = "請選擇要變更的通行設定";
constexpr std::string_view kGroupMissingText = "門組不存在，尚未修改任何人員";
constexpr std::string_view kPersonGoneTemplate = "位置 #{} 已不存在；整批未修改";
constexpr std::string_view kNoValidGroupTemplate = "位置 #{} 尚未設定有效門組；請選擇門組後再套用，整批未修改";
constexpr std::string_view kFirstAccessTemplate =
    "位置 #{} 尚無通行設定；首次設定請同時選擇通行狀態、門組與時段，整批未修改";
// The single save refuses the same: the card machines would refuse the person later.
constexpr std::string_view kModeNeedsPinTemplate =
    "位置 #{} 的管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，整批未修改";
constexpr std::string_view kAccessSavedTemplate =
    "已一次儲存 {} 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。";
// Stored in the audit row as its action. Rows already written keep the word they were given, so
// changing it here separates old rows from new ones.
constexpr std::string_view kAccessAction = "users_batch_access_save";

constexpr std::string_view kBadStatusText = "任職狀態無效";
constexpr std::string_view kEndRequiredText = "待離職或已離職需要離職生效日（YYYY-MM-DD）";
constexpr std::string_view kNothingToChangeHrText = "請選擇要變更的項目";
constexpr std::string_view kBothEmptyTemplate = "位置 #{}：部門與職稱不能同時清空；整批未修改";
constexpr std::string_view kAssignmentRefusedTemplate = "位置 #{}：{}；整批未修改";
constexpr std::string_view kHrSavedTemplate = "已一次儲存 {} 位人員；卡機尚未變更。";
constexpr std::string_view kHrAction = "users_batch_hr_save";
// "keep" is absent because read_hr_change treats it, like a blank, as no change before it searches
// this list. Of the three, "active" is the one that takes no end date.
constexpr std::array<std::string_view, 3> kStatuses = {"active", "leave_pending", "inactive"};

// The mode that change_access refuses for a person whose stored PIN is 0.
constexpr int kModeCardAndPin = 3;
// Exclusive bounds for below(): modes 0 to 3 and zones 0 to 63 are accepted. The zone range is
// also spelled out in kBadZoneText, so the two must change together.
constexpr int kModeLimit = 4;
constexpr int kZoneLimit = 64;

using K = base::RefusalKind;

// Expects a list that was sent; when a piece of it did not read, `numbers` is none and the format
// text is returned. An empty list gets the count text instead.
base::Outcome<std::vector<std::uint32_t>> position_list(const PositionList& positions) {
  const auto& list = positions.numbers;
  if (!list) return base::refuse(K::invalid_input, kBadPositionListText);
  if (list->empty() || list->size() > kMaxPositions) return base::refuse(K::invalid_input, kPositionCountText);
  return *list;
}

// Callers must rule out a blank first, because a field that read but holds no number is
// dereferenced here. The comparison is made unsigned, before the cast, so a huge input such as
// 4294967295 is rejected and cannot turn into a negative int that passes.
std::optional<int> below(const base::Sent<std::optional<std::uint32_t>>& n, int limit) {
  if (!n || **n >= static_cast<std::uint32_t>(limit)) return std::nullopt;
  return static_cast<int>(**n);
}

// The access form after checking. An empty optional means that each person keeps their own value.
// Expiry needs three states because "leave it" and "take it away" are different requests; `date`
// has meaning only with `set`.
struct AccessChange {
  std::optional<int> mode, zone;
  std::optional<std::int64_t> group;
  enum class Expiry { keep, remove, set } expiry = Expiry::keep;
  base::Date date{};
};

base::Outcome<AccessChange> read_access_change(const AccessBatchForm& form) {
  AccessChange c;
  // Each field has three cases: unreadable, blank, or a number. The condition lets the first and
  // last through and skips the blank, so a typing error is refused and not mistaken for "keep".
  // For mode, 3 is stored, 4 is refused and blank leaves c.mode empty.
  if (!form.mode || *form.mode) {
    c.mode = below(form.mode, kModeLimit);
    if (!c.mode) return base::refuse(K::invalid_input, kBadModeText);
  }
  if (!form.zone || *form.zone) {
    c.zone = below(form.zone, kZoneLimit);
    if (!c.zone) return base::refuse(K::invalid_input, kBadZoneText);
  }
  // Only the sign is checked here; whether the group exists needs the database and is asked in
  // batch_access_change.
  if (const auto& g = form.group; !g || *g) {
    if (!g || **g <= 0) return base::refuse(K::invalid_input, kBadGroupText);
    c.group = **g;
  }
  // Removal wins: when it is requested, form.expire is not examined, so even an unreadable date
  // does not refuse the batch.
  if (form.remove_expiry) {
    c.expiry = AccessChange::Expiry::remove;
  } else if (!form.expire) {
    return base::refuse(K::invalid_input, kBadExpiryText);
  } else if (const std::optional<base::Date>& d = *form.expire) {
    c.expiry = AccessChange::Expiry::set;
    c.date = *d;
  }
  if (!c.mode && !c.zone && !c.group && c.expiry == AccessChange::Expiry::keep)
    return base::refuse(K::invalid_input, kNothingToChangeAccessText);
  return c;
}

// Start of a person without access settings: nothing allowed, both omission flags on.
access_rights::UserAccess first_access() {
  access_rights::UserAccess a;
  a.fp_card_omit = true;
  a.card_fp_omit = true;
  return a;
}

// What change_access needs to know of one person. `pin` is 0 when none is stored, and `access` is
// empty when the person has no settings row yet.
struct StoredPerson {
  std::string status;
  std::uint16_t pin = 0;
  std::optional<access_rights::UserAccess> access;
};

// Separates three results: a database error, no such person (an empty optional), and a person with
// or without access settings. All settings columns are read, not just those a batch can change,
// because change_access saves a complete record and the untouched fields must go back as they
// were.
db::Result<std::optional<StoredPerson>> read_person(db::Db& db, std::uint32_t user_no) {
  // The numbers passed to s.text, s.int64 and s.is_null below follow this column order, so a
  // column added in the middle shifts all the later ones.
  auto st = db.prepare_cached(
      "SELECT u.employment_status,COALESCE(u.pin,0),a.user_no,a.mode,a.zone,a.group_id,a.zone2,a.patrol,"
      "a.fp_card_omit,a.card_fp_omit,a.expire_enable,a.guest,a.pwd_change,a.antipassback,a.expire_y,a.expire_m,"
      "a.expire_d FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no WHERE u.user_no=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(user_no); !b) return std::unexpected(b.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredPerson>{};
  db::Stmt& s = **st;
  StoredPerson p;
  p.status = s.text(0);
  p.pin = static_cast<std::uint16_t>(s.int64(1));
  // The LEFT JOIN still yields a row for a person without settings, with the joined columns null.
  // a.user_no tells that case apart from settings whose values happen to be 0.
  if (!s.is_null(2)) {
    access_rights::UserAccess a;
    a.mode = static_cast<std::uint8_t>(s.int64(3));
    a.zone = static_cast<std::uint8_t>(s.int64(4));
    a.group_id = s.int64(5);
    a.zone2 = static_cast<std::uint8_t>(s.int64(6));
    a.patrol = s.int64(7) != 0;
    a.fp_card_omit = s.int64(8) != 0;
    a.card_fp_omit = s.int64(9) != 0;
    a.expire_enable = s.int64(10) != 0;
    a.guest = s.int64(11) != 0;
    a.pwd_change = s.int64(12) != 0;
    a.antipassback = s.int64(13) != 0;
    a.expire_y = static_cast<std::uint8_t>(s.int64(14));
    a.expire_m = static_cast<std::uint8_t>(s.int64(15));
    a.expire_d = static_cast<std::uint8_t>(s.int64(16));
    p.access = a;
  }
  return std::optional<StoredPerson>{std::move(p)};
}

// Door groups looked up once per batch.
class GroupCheck {
 public:
  explicit GroupCheck(db::Db& db) : db_(db) {}
  db::Result<bool> exists(std::int64_t id) {
    if (auto it = known_.find(id); it != known_.end()) return it->second;
    auto n = db_.query_int("SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1)", id);
    if (!n) return std::unexpected(n.error());
    return known_[id] = n->value_or(0) != 0;
  }

 private:
  db::Db& db_;
  std::map<std::int64_t, bool> known_;
};

// Applies the change to one person inside the caller's transaction. The checks run on the merged
// record, not on the form, so a batch that only changes the zone is still refused if a person's
// stored group no longer exists, or if their kept mode needs a PIN they lack.
base::Outcome<void> change_access(db::Db& db, GroupCheck& groups, std::uint32_t user_no, const AccessChange& c) {
  auto stored = read_person(db, user_no);
  if (!stored) return db::refused(stored.error());
  if (!*stored) return base::refuse(K::not_found, fmt::format(kPersonGoneTemplate, user_no));
  const StoredPerson& p = **stored;
  access_rights::UserAccess a = p.access.value_or(first_access());
  if (c.mode) a.mode = static_cast<std::uint8_t>(*c.mode);
  if (c.zone) a.zone = static_cast<std::uint8_t>(*c.zone);
  if (c.group) a.group_id = *c.group;
  if (c.expiry == AccessChange::Expiry::set) {
    // The year is kept as its last two digits: 2031-04-09 is stored as 31, 4, 9.
    a.expire_y = static_cast<std::uint8_t>(static_cast<int>(c.date.year()) % 100);
    a.expire_m = static_cast<std::uint8_t>(static_cast<unsigned>(c.date.month()));
    a.expire_d = static_cast<std::uint8_t>(static_cast<unsigned>(c.date.day()));
    a.expire_enable = true;
  } else if (c.expiry == AccessChange::Expiry::remove) {
    a.expire_y = a.expire_m = a.expire_d = 0;
    a.expire_enable = false;
  }
  // Must follow the overlay, so that a mode chosen in the batch cannot give access to someone
  // inactive. It also precedes the PIN check, so an inactive person without a PIN passes a batch
  // that sets mode 3 and is stored with mode 0.
  if (p.status == "inactive") a.mode = 0;
  if (a.group_id <= 0) return base::refuse(K::invalid_input, fmt::format(kNoValidGroupTemplate, user_no));
  auto group = groups.exists(a.group_id);
  if (!group) return db::refused(group.error());
  if (!*group) return base::refuse(K::invalid_input, fmt::format(kNoValidGroupTemplate, user_no));
  // There is no earlier value to keep for a person without settings, so the batch has to supply
  // mode, zone and group itself. The expiry may be left out.
  if (!p.access && !(c.mode && c.zone && c.group))
    return base::refuse(K::invalid_input, fmt::format(kFirstAccessTemplate, user_no));
  if (a.mode == kModeCardAndPin && p.pin == 0)
    return base::refuse(K::invalid_input, fmt::format(kModeNeedsPinTemplate, user_no));
  if (auto s = access_rights::save_user_access(db, static_cast<std::int32_t>(user_no), a); !s)
    return std::unexpected(s.error());
  return {};
}

// The HR form after checking. An empty `status` leaves the employment state alone; `end` is filled
// only together with a status.
struct HrChange {
  IdChange department, position;
  std::optional<std::string> status;
  std::optional<std::string> end;  // with a state other than active
  std::string effective_from;
};

// Gives the value one side will have after the batch; none means the side is empty. With
// department 4 stored, keep gives 4, clear gives none, and set gives side.value whatever was
// stored.
std::optional<std::int64_t> side_value(const IdChange& side, std::optional<std::int64_t> current) {
  switch (side.action) {
    case IdChange::Action::keep: return current;
    case IdChange::Action::clear: return std::nullopt;
    case IdChange::Action::set: break;
  }
  return side.value;
}

// Works out both sides first and calls set_person_assignment only if the pair differs from the
// stored one. With department 4 and position 7 stored, clearing the department passes on none and
// 7.
base::Outcome<void> change_assignment(db::Db& db, std::uint32_t user_no, const HrChange& c, std::string_view username) {
  using Action = IdChange::Action;
  if (c.department.action == Action::keep && c.position.action == Action::keep) return {};
  std::optional<std::int64_t> department, position;
  auto person = require_current_person_id(db, user_no);
  // When no person id or no assignment row is found, both sides count as empty and the comparison
  // below goes on from there.
  if (person) {
    auto rows = db.query_rows_cached("SELECT department_id,position_id FROM hr_person_assignments WHERE person_id=?1",
                                     *person);
    if (!rows) return db::refused(rows.error());
    if (!rows->empty()) {
      if (!(*rows)[0][0].is_null()) department = (*rows)[0][0].i;
      if (!(*rows)[0][1].is_null()) position = (*rows)[0][1].i;
    }
  }
  const auto new_department = side_value(c.department, department);
  const auto new_position = side_value(c.position, position);
  // Comes before the both-empty check, so clearing the sides of someone who has neither is no
  // change and not a refusal.
  if (new_department == department && new_position == position) return {};
  if (!new_department && !new_position) return base::refuse(K::invalid_input, fmt::format(kBothEmptyTemplate, user_no));
  if (auto s = set_person_assignment(db, user_no, new_department, new_position, c.effective_from, username); !s)
    return base::refuse_as(s.error(), fmt::format(kAssignmentRefusedTemplate, user_no, s.error().text));
  return {};
}

// Writes the status and end date together. Becoming active clears the end date, since c.end is
// then none.
base::Outcome<void> change_employment(db::Db& db, std::uint32_t user_no, const HrChange& c, std::string_view username) {
  if (!c.status) return {};
  auto rows = db.query_rows_cached(
      "SELECT employment_status,employment_start,employment_end FROM users WHERE user_no=?1", user_no);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(K::not_found, fmt::format(kPersonGoneTemplate, user_no));
  const db::Row& old = (*rows)[0];
  // A history row is added only when the status or the end date differs, so repeating a batch does
  // not repeat history. The start date is not changed here, which is why ?4 fills both old_start
  // and new_start.
  if (old[0].s != *c.status || old[2].s != c.end.value_or("")) {
    if (auto r = db.run_cached(
            "INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,"
            "changed_by,changed_at) VALUES(?1,?2,?3,?4,?4,?5,?6,?7,?8)",
            user_no, old[0], *c.status, old[1], old[2], c.end, username, db::local_now_text());
        !r)
      return db::refused(r.error());
  }
  if (auto r = db.run_cached("UPDATE users SET employment_status=?1,employment_end=?2 WHERE user_no=?3", *c.status,
                             c.end, user_no);
      !r)
    return db::refused(r.error());
  // Keeps the same rule as change_access: an inactive person has mode 0. The earlier mode is not
  // kept, so a later return to active does not bring it back; "leave_pending" leaves the mode as
  // it is.
  if (*c.status == "inactive") {
    if (auto r = db.run_cached("UPDATE user_access SET mode=0 WHERE user_no=?1", user_no); !r)
      return db::refused(r.error());
  }
  return {};
}

// The first failing check decides the refusal text: department, position, status, end date, then
// whether anything was chosen at all.
base::Outcome<HrChange> read_hr_change(const HrBatchForm& form) {
  HrChange c;
  if (!form.department) return base::refuse(K::invalid_input, form.department.error());
  if (!form.position) return base::refuse(K::invalid_input, form.position.error());
  c.department = *form.department;
  c.position = *form.position;
  const std::string_view status = form.employment_status;
  if (!status.empty() && status != "keep") {
    if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end())
      return base::refuse(K::invalid_input, kBadStatusText);
    c.status = std::string(status);
    // An end date sent along with "active" is ignored, while the other two states require one that
    // reads.
    if (status != "active") {
      if (!form.employment_end || !*form.employment_end) return base::refuse(K::invalid_input, kEndRequiredText);
      c.end = base::format_date(**form.employment_end);
    }
  }
  using Action = IdChange::Action;
  if (c.department.action == Action::keep && c.position.action == Action::keep && !c.status)
    return base::refuse(K::invalid_input, kNothingToChangeHrText);
  const base::SentDate& from = form.assign_from;
  // Only a blank date becomes today. A date that did not read is not refused here; the text from
  // sent_date_text goes on, and it is used only for people whose assignment really changes.
  c.effective_from = from && !*from ? local_today() : base::sent_date_text(from);
  return c;
}

}  // namespace

base::Outcome<std::string> batch_access_change(db::Db& db, const AccessBatchForm& form,
                                               std::optional<std::int64_t> actor) {
  if (!form.positions.sent) return base::refuse(K::invalid_input, kNoPeopleChosenText);
  auto positions = position_list(form.positions);
  if (!positions) return std::unexpected(positions.error());
  auto change = read_access_change(form);
  if (!change) return std::unexpected(change.error());
  GroupCheck groups(db);
  // Asked before the transaction so that a missing group gets a text about the group itself, not
  // one that blames the first person in the list.
  if (change->group) {
    auto exists = groups.exists(*change->group);
    if (!exists) return db::refused(exists.error());
    if (!*exists) return base::refuse(K::invalid_input, kGroupMissingText);
  }
  // An immediate transaction takes the write lock at the start, so no other connection can change
  // a person between the read and the save in change_access.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  for (std::uint32_t user_no : *positions)
    if (auto s = change_access(db, groups, user_no, *change); !s) return std::unexpected(s.error());
  const std::string count = std::to_string(positions->size());
  // Written before the commit, so the audit row and the changes stand or fall together. Its target
  // is the number of positions, not their list.
  if (auto a = auth::write_audit(db, actor, kAccessAction, count, auth::AuditWord::ok); !a)
    return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return fmt::format(kAccessSavedTemplate, positions->size());
}

base::Outcome<std::string> batch_hr_change(db::Db& db, const HrBatchForm& form,
                                           std::optional<std::int64_t> actor, std::string_view username) {
  auto positions = position_list(form.positions);
  if (!positions) return std::unexpected(positions.error());
  auto change = read_hr_change(form);
  if (!change) return std::unexpected(change.error());
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  for (std::uint32_t user_no : *positions) {
    // Needed because both steps below can return without noticing a missing person: clearing a
    // department for a position that is gone compares empty with empty, and without a status
    // change_employment does nothing.
    auto present = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
    if (!present) return db::refused(present.error());
    if (present->value_or(0) == 0) return base::refuse(K::not_found, fmt::format(kPersonGoneTemplate, user_no));
    if (auto s = change_assignment(db, user_no, *change, username); !s) return std::unexpected(s.error());
    if (auto s = change_employment(db, user_no, *change, username); !s) return std::unexpected(s.error());
  }
  const std::string count = std::to_string(positions->size());
  if (auto a = auth::write_audit(db, actor, kHrAction, count, auth::AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return fmt::format(kHrSavedTemplate, positions->size());
}

}  // namespace people
