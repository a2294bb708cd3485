/*
 * Checks an import table, writes its people to the register and takes a backup before and after.
 * apply_people_import runs the preview, backs up, opens an immediate transaction, calls
 * import_people_apply, commits and backs up again. import_people_apply reads the register once,
 * plans against that snapshot, releases cards and numbers being taken over, adds departments, then
 * goes through the rows in table order. Those preparations come first because the row writes
 * depend on them. One ImportCounters object passes through the loop and feeds the audit entry and
 * the summary.
 */
#include "people_import/import_apply.h"

#include <cctype>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "people/person_register.h"
#include "auth/accounts.h"
#include "auth/audit.h"
#include "backup_restore/backups.h"
#include "devices/user_capacity.h"
#include "people/org.h"
#include "people_import/import_preview.h"
#include "platform/clock.h"

namespace people_import {
namespace {

constexpr std::string_view kCheckFailedText = "人員資料檢查未通過；沒有建立備份或匯入資料，請重新預覽";
constexpr const char* kBeforeBackupFailedText = "匯入前安全備份失敗，因此沒有匯入資料：{}";
constexpr std::string_view kBeforeLabel = "人員匯入前";
constexpr std::string_view kBeforeKind = "import_before";
constexpr std::string_view kAfterLabel = "人員匯入完成";
constexpr std::string_view kAfterKind = "import_after";
constexpr const char* kBackupsDoneText = "{}\n安全備份已完成並驗證：匯入前 #{}、匯入完成 #{}。";
constexpr const char* kAfterBackupFailedText =
    "{}\n人員匯入已成功提交；匯入前安全備份 #{} 可用，但完成快照建立失敗：{}。請勿重複匯入，先檢查備份清單。";

constexpr const char* kWriteFailedText = "人員匯入寫入資料庫失敗：{}";
constexpr const char* kDepartmentFailedText = "無法建立部門「{}」：{}";
constexpr const char* kPositionsUsedUpText = "用戶位置已用完；{}，未匯入任何資料";
constexpr const char* kBatchToken = "import-{}";
constexpr std::string_view kChanger = "人員匯入";
constexpr std::string_view kAuditAction = "people_import";
constexpr const char* kAuditTarget = "created={};updated={};skipped={};legacy_access=not_imported";

constexpr const char* kPolicyNote = "{} 位的通行設定（管制模式、門組、時段）已依檔案更新。";
constexpr std::string_view kStoredAccessKeptNote = "既有人員的門禁權限不覆寫。";
constexpr std::string_view kLegacyReferenceNote =
    "701 通行模式、門組／時段與有效期限只保存為舊系統參考資料，不覆寫既有人員的門禁權限。";
constexpr const char* kDefaultAccessNote = "{} 位新人檔案沒有通行設定，已照新增人員預設（讀卡、時段 0、全部門 ALL）。";
constexpr const char* kLegacyAccessNote = "{} 位新人照 701 原本的門組、管制模式與時段（701 門組 000＝全部門 ALL）。";
constexpr const char* kDeletionsNote = "整列只有用戶位置的 {} 位已排入刪除（幾秒內完成，下次同步卡機時移除）。";
constexpr const char* kTakeoversNote = "{} 筆工號／卡號以匯入檔為主，已從原持有人移除。";
constexpr const char* kSummaryText =
    "已匯入 {} 位、更新 {} 位、略過 {} 位。姓名、工號、別名、卡號與開門密碼已存入系統；{}其他 701 補充欄位保留供查閱。"
    "預覽數量：新增 {}、更新 {}、略過 {}。尚未寫入卡機，要另外按「同步卡機」。";

// Checks and queues in one statement: the SELECT gives a row only when the position has a person,
// and OR IGNORE lets a conflicting entry already in the queue stand instead of failing the import.
constexpr std::string_view kQueueDeletionSql =
    "INSERT OR IGNORE INTO pending_user_deletes(user_no,token,due_at,actor_id,actor) SELECT ?1,?2,?3,?4,'人員匯入' "
    "WHERE EXISTS(SELECT 1 FROM users WHERE user_no=?1)";
// The name is overwritten unconditionally, while an empty emp_id or alias and a NULL in the other
// values keep what is stored. A row with alias '' and card NULL changes neither, so erasing a
// value is left to kClearSteps.
constexpr std::string_view kUpdatePersonSql =
    "UPDATE users SET name=?1,emp_id=CASE WHEN ?2<>'' THEN ?2 ELSE emp_id END,alias=CASE WHEN ?3<>'' THEN ?3 ELSE alias "
    "END,card_tag=COALESCE(?4,card_tag),card_display=COALESCE(?5,card_display),pin=COALESCE(?6,pin),dept1=COALESCE(?7,"
    "dept1),dept2=COALESCE(?8,dept2),updated_at=datetime('now','localtime') WHERE user_no=?9";
constexpr std::string_view kReleaseCardSql =
    "UPDATE users SET card_tag=0,card_display='',updated_at=datetime('now','localtime') WHERE user_no=?1";
constexpr std::string_view kReleaseEmpIdSql =
    "UPDATE users SET emp_id='',updated_at=datetime('now','localtime') WHERE user_no=?1";
constexpr std::string_view kCurrentAssignmentSql =
    "SELECT a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id AND "
    "p.retired_at IS NULL WHERE p.user_no=?1";

// The blank cells that clear a stored value, in the order they are cleared, each with its
// statement.
struct ClearStep {
  std::string_view key;
  std::string_view sql;
};
// The profile statements are plain updates, so a person without a profile row does not gain one by
// clearing. Department and position are not listed because they share one assignment, which
// clear_assignment handles.
constexpr ClearStep kClearSteps[] = {
    {"emp_id", "UPDATE users SET emp_id='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"alias", "UPDATE users SET alias='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"card", "UPDATE users SET card_tag=0,card_display='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"pin", "UPDATE users SET pin=0,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"employment_start", "UPDATE users SET employment_start=NULL,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"employment_end", "UPDATE users SET employment_end=NULL,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"lift", "UPDATE users SET lift_floors='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {"gender", "UPDATE legacy_user_profiles SET gender=NULL WHERE user_no=?1"},
    {"birthday", "UPDATE legacy_user_profiles SET birthday=NULL WHERE user_no=?1"},
    {"national_id", "UPDATE legacy_user_profiles SET national_id=NULL WHERE user_no=?1"},
    {"phone", "UPDATE legacy_user_profiles SET phone=NULL WHERE user_no=?1"},
    {"email", "UPDATE legacy_user_profiles SET email=NULL WHERE user_no=?1"},
    {"address", "UPDATE legacy_user_profiles SET address=NULL WHERE user_no=?1"},
    {"car_no", "UPDATE legacy_user_profiles SET car_no=NULL WHERE user_no=?1"},
    {"phone2", "UPDATE legacy_user_profiles SET phone2=NULL WHERE user_no=?1"},
};

template <class T>
db::Value opt(const std::optional<T>& v) {
  return v ? db::Value(*v) : db::Value();
}

std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::wall_now().time_since_epoch()).count();
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::wall_now().time_since_epoch()).count();
}

// Drops the cleared half of the person's department and position; writes only while the other
// half stays set, so that clearing never leaves a person with an empty assignment.
base::Outcome<void> clear_assignment(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  const bool department = row.has_cleared("department"), position = row.has_cleared("position");
  if (!department && !position) return {};
  auto current = db.query_rows(kCurrentAssignmentSql, user_no);
  if (!current) return db::refused(current.error());
  if (current->empty()) return {};
  const auto& r = current->front();
  const std::optional<std::int64_t> was_department = r[0].is_null() ? std::nullopt : std::optional(r[0].i);
  const std::optional<std::int64_t> was_position = r[1].is_null() ? std::nullopt : std::optional(r[1].i);
  // With department 4 and position 7 stored, clearing the department gives an empty department and
  // position 7, which is written. With department 4 alone stored, clearing it would empty both
  // halves, so the assignment stays as it is.
  const auto next_department = department ? std::nullopt : was_department;
  const auto next_position = position ? std::nullopt : was_position;
  if (next_department == was_department && next_position == was_position) return {};
  if (!next_department && !next_position) return {};
  if (auto set = people::set_person_assignment(db, user_no, next_department, next_position, people::local_today(), kChanger);
      !set) {
    return std::unexpected(set.error());
  }
  return {};
}

// Runs after update_person, which keeps the stored value where a cell is blank. A failure part way
// leaves earlier clears in place until the caller rolls back.
base::Outcome<void> clear_blank_cells(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  for (const ClearStep& step : kClearSteps) {
    if (!row.has_cleared(step.key)) continue;
    if (auto s = db.run(step.sql, user_no); !s) return db::refused(s.error());
  }
  return clear_assignment(db, row, user_no);
}

// Fills absent cells with fallbacks: the name stands in for an empty alias, and a missing pin or
// department code becomes 0. Without a card, the card fields keep the defaults of BasicPerson.
base::Outcome<void> create_person(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  people::BasicPerson p;
  p.user_no = user_no;
  if (row.card) {
    p.card_tag = row.card->value;
    p.card_display = row.card->text;
  }
  p.emp_id = row.emp_id;
  p.name = row.name;
  p.alias = row.alias.empty() ? row.name : row.alias;
  p.pin = row.pin.value_or(0);
  // The table reader keeps both codes within 0 to 255.
  p.dept1 = static_cast<std::uint8_t>(row.department1.value_or(0));
  p.dept2 = static_cast<std::uint8_t>(row.department2.value_or(0));
  if (auto s = people::upsert_user(db, p); !s) return std::unexpected(s.error());
  return {};
}

base::Outcome<void> update_person(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  const db::Value card = row.card ? db::Value(row.card->value) : db::Value();
  const db::Value card_text = row.card ? db::Value(row.card->text) : db::Value();
  const db::Value pin = row.pin ? db::Value(static_cast<unsigned>(*row.pin)) : db::Value();
  if (auto s = db.run(kUpdatePersonSql, row.name, row.emp_id, row.alias, card, card_text, pin, opt(row.department1),
                      opt(row.department2), user_no);
      !s) {
    return db::refused(s.error());
  }
  return {};
}

// The positions a card machine still has to clear: handing one out would make the import fail.
db::Result<std::unordered_set<std::uint32_t>> positions_awaiting_clear(db::Db& db) {
  auto rows = db.query_rows("SELECT DISTINCT user_no FROM pending_clear WHERE state<>'verified'");
  if (!rows) return std::unexpected(rows.error());
  std::unordered_set<std::uint32_t> out;
  // Zero and negative values are dropped before the cast, since a negative number would turn into
  // a large unsigned position.
  for (const auto& r : *rows)
    if (r[0].i > 0) out.insert(static_cast<std::uint32_t>(r[0].i));
  return out;
}

// The first sentence is one of three: updated policies win over legacy access, and the reference
// note is left for neither. The others follow when their count is not zero. With access_updated 0,
// default_access 1 and legacy_access 2, the text is the stored-access note, the default note, then
// the legacy note.
std::string notes_of(const ImportCounters& c, std::size_t takeovers) {
  std::string notes;
  if (c.access_updated > 0)
    notes += fmt::format(kPolicyNote, c.access_updated);
  else if (c.legacy_access != 0)
    notes += kStoredAccessKeptNote;
  else
    notes += kLegacyReferenceNote;
  if (c.default_access > 0) notes += fmt::format(kDefaultAccessNote, c.default_access);
  if (c.legacy_access != 0) notes += fmt::format(kLegacyAccessNote, c.legacy_access);
  for (const std::string& note : c.door_group_notes) notes += note;
  if (c.deletions_queued != 0) notes += fmt::format(kDeletionsNote, c.deletions_queued);
  if (takeovers != 0) notes += fmt::format(kTakeoversNote, takeovers);
  return notes;
}

}  // namespace

base::Outcome<std::string> import_people_apply(db::Db& db, std::string_view text, bool update, ImportFill fill,
                                               std::optional<std::int64_t> actor_id,
                                               const std::vector<LegacyGroupDef>& groups) {
  auto stored = StoredPeople::load(db);
  if (!stored) return db::refused(stored.error());
  auto rows = load_people_import_rows(db, *stored, text, fill);
  if (!rows) return std::unexpected(rows.error().refusal);
  auto plan = plan_people_import(db, *stored, *rows, update, fill);
  if (!plan) return std::unexpected(plan.error().refusal);
  const auto takeovers = find_import_takeovers(*stored, *rows, update, fill);

  // Cards and numbers are taken from their holders before the row loop. Done afterwards, the
  // release could wipe a new card or number that the holder's own row had just written.
  for (const ImportTakeover& t : takeovers) {
    const auto sql = t.kind == ImportTakeover::Kind::card ? kReleaseCardSql : kReleaseEmpIdSql;
    if (auto s = db.run(sql, t.holder); !s) return db::refused(s.error());
  }

  // New departments have to exist before the row loop, because the details step finds a row's
  // department by its name.
  auto departments = find_new_departments(db, *rows);
  if (!departments) return std::unexpected(departments.error());
  for (const std::string& name : *departments) {
    if (auto s = db.run("INSERT INTO hr_departments(code,name,active) VALUES('',?1,1)", name); !s)
      return base::refuse(base::RefusalKind::storage, fmt::format(kDepartmentFailedText, name, s.error().display()));
  }

  const std::uint32_t capacity = devices::effective_user_capacity(db);
  // Positions named anywhere in the table are set aside first, slot-only rows included, so a
  // person without a number is not given one that a later row claims.
  std::unordered_set<std::uint32_t> reserved;
  for (const PeopleImportRow& row : *rows)
    if (row.user_no) reserved.insert(*row.user_no);
  auto awaiting_clear = positions_awaiting_clear(db);
  if (!awaiting_clear) return db::refused(awaiting_clear.error());
  const std::string token = fmt::format(kBatchToken, unix_millis());
  // The search moves forward across rows and does not restart at 1, because the stored snapshot
  // does not learn of positions handed out here.
  std::uint32_t candidate = 1;

  ImportCounters counters;
  for (const PeopleImportRow& row : *rows) {
    // A slot-only row queues a deletion when the import updates in clear mode and the row names
    // its position; otherwise it does nothing. Either way it does not count as created, updated or
    // skipped.
    if (row.slot_only) {
      if (update && fill == ImportFill::clear && row.user_no) {
        auto queued = db.run(kQueueDeletionSql, *row.user_no, token, unix_seconds(), opt(actor_id));
        if (!queued) return db::refused(queued.error());
        counters.deletions_queued += static_cast<std::size_t>(*queued);
      }
      continue;
    }
    std::uint32_t user_no = 0;
    bool is_stored = false;
    if (row.user_no) {
      user_no = *row.user_no;
      // Positions are unique in the table and handed-out ones avoid them, so no earlier row of
      // this import wrote this one: the register as read is still right about it.
      is_stored = stored->exists(user_no);
    } else {
      // With capacity 5, position 2 reserved, 1 and 3 stored and 4 awaiting clear, the first
      // person without a number gets 5. The next search starts at 6, above the capacity, and the
      // import is refused.
      while (candidate <= capacity &&
             (reserved.contains(candidate) || stored->exists(candidate) || awaiting_clear->contains(candidate)))
        ++candidate;
      if (candidate > capacity)
        return base::refuse(base::RefusalKind::conflict,
                            fmt::format(kPositionsUsedUpText, devices::user_position_range_text(db, capacity)));
      user_no = candidate++;
    }

    // Without update a stored person is left alone: the continue also passes over the details, so
    // no profile, employment or access value is written.
    if (is_stored && !update) {
      ++counters.skipped;
      continue;
    }
    if (!is_stored) {
      if (auto made = create_person(db, row, user_no); !made) return std::unexpected(made.error());
      ++counters.created;
    } else {
      if (auto changed = update_person(db, row, user_no); !changed) return std::unexpected(changed.error());
      if (fill == ImportFill::clear)
        if (auto cleared = clear_blank_cells(db, row, user_no); !cleared) return std::unexpected(cleared.error());
      ++counters.updated;
    }
    // The basic record comes first because several detail statements update that users row. The
    // fourth argument marks a new person, who may receive default or legacy rights.
    if (auto written = write_imported_person_details(db, row, user_no, !is_stored, groups, counters); !written)
      return std::unexpected(written.error());
  }

  // Written before the caller commits, so a rollback removes the audit row together with the
  // import.
  if (auto s = auth::write_audit(db, actor_id, kAuditAction,
                                 fmt::format(kAuditTarget, counters.created, counters.updated, counters.skipped),
                                 auth::AuditWord::ok);
      !s) {
    return db::refused(s.error());
  }
  return fmt::format(kSummaryText, counters.created, counters.updated, counters.skipped, notes_of(counters, takeovers.size()),
                     plan->create, plan->update, plan->skip);
}

namespace {
// The database's own text (SQLite's, in English) goes out after our words, which the console
// shows before its reading of that text.
base::Refusal write_failed(base::Refusal r) {
  // Text starting with an ASCII letter is taken for the database's own. Our Chinese messages start
  // with a byte above 127, which isalpha rejects in the default C locale, so kDepartmentFailedText
  // is not wrapped again. The cast matters because isalpha is undefined for negative char values.
  const bool system_text = !r.text.empty() && std::isalpha(static_cast<unsigned char>(r.text[0]));
  if (r.kind == base::RefusalKind::storage && system_text) r.text = fmt::format(kWriteFailedText, r.text);
  return r;
}
}  // namespace

base::Outcome<std::string> apply_people_import(db::Db& db, std::string_view text, bool update, ImportFill fill,
                                               std::optional<std::int64_t> actor_id) {
  // Checked before the backup, so a bad table leaves no backup behind. The rows are loaded and
  // planned again inside the transaction, since the register may change in between.
  if (!preview_people_import(db, text, update, fill))
    return base::refuse(base::RefusalKind::invalid_input, kCheckFailedText);
  auto before = backup_restore::create_backup(db, kBeforeLabel, kBeforeKind);
  if (!before)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kBeforeBackupFailedText, before.error().text));

  std::string message;
  {
    // Write-locking from the start: the import reads before it writes, and a read transaction
    // that has to become a writer beside event collection would fail at once.
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(write_failed(db::refused(tx.error()).error()));
    // No group definitions are passed, so a legacy door group met here for the first time gets a
    // numbered name and no doors.
    auto imported = import_people_apply(db, text, update, fill, actor_id, {});
    if (!imported) return std::unexpected(write_failed(imported.error()));
    if (auto s = tx->commit(); !s) return std::unexpected(write_failed(db::refused(s.error()).error()));
    message = std::move(*imported);
  }

  // The import is committed by now, so a failed second backup returns a message and not a refusal,
  // which would read as if nothing had been imported.
  auto after = backup_restore::create_backup(db, kAfterLabel, kAfterKind);
  if (!after) return fmt::format(kAfterBackupFailedText, message, *before, after.error().text);
  return fmt::format(kBackupsDoneText, message, *before, *after);
}

}  // namespace people_import
