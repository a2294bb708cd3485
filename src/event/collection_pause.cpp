/*
 * Turns a database error into a storage refusal of a precise kind, and keeps a table in memory of
 * who is paused for which refusal. A worker's error passes through `database_fault`, or through
 * `database_fault_in_text` when only its text is left; the kind found there picks the words shown
 * to people. Pausers add and remove their own entries under one mutex, and `database_pause`
 * reports the longest-standing one, so collection counts as paused until the last entry is gone.
 */
#include "event/collection_pause.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db/damaged_file.h"
#include "db/settings.h"

namespace event {
namespace {

constexpr const char* kPauseText = "事件收取暫停：{}；卡機上的事件會保留在卡機，資料庫恢復後會自動繼續收取";

std::string_view cause_words(const base::Refusal& why) {
  if (base::is(why, kDatabaseFull)) return "磁碟空間不足";
  if (base::is(why, kDatabaseWriteFailed)) return "資料庫寫入磁碟失敗（磁碟讀寫錯誤，或檔案已達大小上限）";
  if (base::is(why, kDatabaseReadOnly)) return "資料庫檔案無法寫入";
  if (base::is(why, kDatabaseDamaged)) return "資料庫檔案已損壞，須從備份還原";
  if (base::is(why, kDatabaseMoved)) return "資料庫檔案在執行中被移走或換掉，須重新啟動服務或從備份還原";
  return "資料庫無法使用";
}

struct Paused {
  std::string since;
  base::Refusal why;
};

struct Pauses {
  std::mutex mu;
  // `std::less<>` lets `find` take a `string_view` without building a string for each lookup.
  std::map<std::string, Paused, std::less<>> by_pauser;
};

Pauses& pauses() {
  static Pauses* p = new Pauses;  // left to the process end: detached workers may still resume
  return *p;
}

}  // namespace

base::Refusal database_fault(const db::Error& error) {
  constexpr int kFull = 13, kIoError = 10, kReadOnly = 8, kBusy = 5, kCorrupt = 11, kNotADatabase = 26;
  std::optional<base::OwnKind> kind;
  if (error.kind == db::ErrorKind::Sqlite) {
    // SQLite keeps the primary result in the low byte of an extended code: 778 & 0xff is 10, a
    // failed write to disk.
    const int primary = error.code & 0xff;
    if (primary == kFull) kind = kDatabaseFull;
    if (primary == kIoError) kind = kDatabaseWriteFailed;
    if (primary == kReadOnly) kind = kDatabaseReadOnly;
    if (primary == kBusy) kind = kDatabaseBusy;
    if (primary == kCorrupt || primary == kNotADatabase) kind = kDatabaseDamaged;
    // Compared with the whole code and tested last, so it overrides a kind already chosen from the
    // low byte.
    if (error.code == db::kMovedFileCode) kind = kDatabaseMoved;
  }
  if (!kind) return base::Refusal{base::RefusalKind::storage, error.display()};
  return base::refuse(*kind, error.display()).error();
}

bool pause_for_database(std::string_view who, const base::Refusal& why) {
  Pauses& p = pauses();
  std::lock_guard lock(p.mu);
  if (auto it = p.by_pauser.find(who); it != p.by_pauser.end()) {
    // A repeated failure replaces the cause but keeps `since`, so the pause still dates from its
    // first failure.
    it->second.why = why;
    return false;
  }
  p.by_pauser.emplace(std::string(who), Paused{db::utc_now_text(), why});
  return true;
}

bool resume_after_database(std::string_view who) {
  Pauses& p = pauses();
  std::lock_guard lock(p.mu);
  auto it = p.by_pauser.find(who);
  if (it == p.by_pauser.end()) return false;
  p.by_pauser.erase(it);
  return true;
}

std::optional<DatabasePause> database_pause() {
  Pauses& p = pauses();
  std::lock_guard lock(p.mu);
  const Paused* oldest = nullptr;
  // The times are compared as text, which works because the UTC text runs from year down to second
  // at fixed width. On a tie the first pauser in key order stays.
  for (const auto& [who, paused] : p.by_pauser)
    if (!oldest || paused.since < oldest->since) oldest = &paused;
  if (!oldest) return std::nullopt;
  return DatabasePause{oldest->since, database_pause_text(oldest->why), oldest->why.text};
}

std::string database_pause_text(const base::Refusal& why) { return fmt::format(kPauseText, cause_words(why)); }

bool is_database_write_failure(const base::Refusal& why) {
  return base::is(why, kDatabaseFull) || base::is(why, kDatabaseWriteFailed) || base::is(why, kDatabaseReadOnly) ||
         base::is(why, kDatabaseDamaged) || base::is(why, kDatabaseMoved);
}

base::Refusal database_fault_in_text(std::string_view text) {
  // The first table entry found anywhere in the text decides the kind, and the refusal keeps the
  // whole text; without a match it is a plain storage refusal, which does not count as a write
  // failure.
  for (const auto& f : kWriteFailureTexts) {
    if (text.find(f.text) != std::string_view::npos) return base::refuse(f.kind, text).error();
  }
  return base::Refusal{base::RefusalKind::storage, std::string(text)};
}

}  // namespace event
