#include "event/collection_pause.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db/settings.h"

namespace event {
namespace {

constexpr const char* kPauseText = "事件收取暫停：{}；卡機上的事件會保留在卡機，資料庫恢復後會自動繼續收取";
constexpr std::string_view kFullCause = "磁碟空間不足";
constexpr std::string_view kWriteFailedCause = "資料庫寫入磁碟失敗（磁碟讀寫錯誤，或檔案已達大小上限）";
constexpr std::string_view kReadOnlyCause = "資料庫檔案無法寫入";
constexpr std::string_view kUnusableCause = "資料庫無法使用";

// The database's own texts (SQLite's, and ours for a file that may not be written), each with
// what it means to a person.
constexpr std::pair<std::string_view, std::string_view> kWriteFailures[] = {
    {"database or disk is full", kFullCause},
    {"disk I/O error", kWriteFailedCause},
    {"attempt to write a readonly database", kReadOnlyCause},
    {"資料庫檔案無法寫入", kReadOnlyCause},
};

struct Paused {
  std::string since, why;
};

struct Pauses {
  std::mutex mu;
  std::map<std::string, Paused, std::less<>> by_pauser;
};

Pauses& pauses() {
  static Pauses* p = new Pauses;  // left to the process end: detached workers may still resume
  return *p;
}

}  // namespace

bool pause_for_database(std::string_view who, std::string_view why) {
  Pauses& p = pauses();
  std::lock_guard lock(p.mu);
  if (auto it = p.by_pauser.find(who); it != p.by_pauser.end()) {
    it->second.why = std::string(why);
    return false;
  }
  p.by_pauser.emplace(std::string(who), Paused{db::utc_now_text(), std::string(why)});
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
  for (const auto& [who, paused] : p.by_pauser)
    if (!oldest || paused.since < oldest->since) oldest = &paused;
  if (!oldest) return std::nullopt;
  return DatabasePause{oldest->since, database_pause_text(oldest->why), oldest->why};
}

std::string database_pause_text(std::string_view why) {
  std::string_view cause = kUnusableCause;
  for (const auto& [mark, words] : kWriteFailures) {
    if (why.find(mark) != std::string_view::npos) {
      cause = words;
      break;
    }
  }
  return fmt::format(kPauseText, cause);
}

bool is_database_write_failure(std::string_view text) {
  for (const auto& [mark, words] : kWriteFailures) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace event
