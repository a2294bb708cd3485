#include "db/damaged_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "platform/file_writes.h"

namespace db {
namespace {

constexpr const char* kDamageLine = "資料庫檔案已損壞，停止寫入（{}）：{}\n";
constexpr const char* kMovedLine = "資料庫檔案在執行中被移走或換掉，停止寫入（{}）\n";
constexpr const char* kMarkSuffix = ".damaged";

struct Marked {
  FileStop why = FileStop::damaged;
  // The files writes are refused to: the damaged one; for a moved one, the file the program
  // opened and the one found at its path.
  std::vector<FileIdentity> files;
};

struct Registry {
  std::mutex mu;
  std::set<std::string> watched;
  std::map<std::string, std::optional<FileIdentity>> served;  // by path: the file standing there
  std::map<std::string, Marked> marked;                       // by path
  std::atomic<int> count{0};
  std::atomic<int> served_count{0};
};

Registry& registry() {
  static Registry* r = new Registry;  // left to the process end: detached workers may still write
  return *r;
}

std::string key_of(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

thread_local int t_replacing = 0;

void mark(Registry& r, const std::string& key, Marked m) {
  if (r.marked.find(key) == r.marked.end()) r.count.fetch_add(1);
  r.marked[key] = std::move(m);
}

void unmark(Registry& r, std::map<std::string, Marked>::iterator it) {
  r.marked.erase(it);
  r.count.fetch_sub(1);
}

// Under the lock: a served path whose file is no longer the one served stops, once.
void check_served(Registry& r, const std::string& key) {
  auto served = r.served.find(key);
  if (served == r.served.end()) return;
  const auto now = file_identity(key);
  if (now == served->second) return;
  auto it = r.marked.find(key);
  if (it != r.marked.end() && it->second.why == FileStop::moved) {
    // A third file: refused as well.
    if (now && std::find(it->second.files.begin(), it->second.files.end(), *now) == it->second.files.end())
      it->second.files.push_back(*now);
    return;
  }
  Marked m{FileStop::moved, {}};
  if (served->second) m.files.push_back(*served->second);
  if (now) m.files.push_back(*now);
  // A file marked damaged stays so: it is the one the program opened, written no more either way.
  if (it != r.marked.end())
    for (const auto& f : it->second.files)
      if (std::find(m.files.begin(), m.files.end(), f) == m.files.end()) m.files.push_back(f);
  mark(r, key, std::move(m));
  std::fputs(fmt::format(kMovedLine, key).c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void watch_for_damage(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.watched.insert(key_of(path));
}

void serve_database_file(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  Registry& r = registry();
  const std::string key = key_of(path);
  std::lock_guard lock(r.mu);
  r.watched.insert(key);
  if (r.served.insert_or_assign(key, file_identity(key)).second) r.served_count.fetch_add(1);
  // A start serves the file it finds: one moved under an earlier run no longer stops this one.
  if (auto it = r.marked.find(key); it != r.marked.end() && it->second.why == FileStop::moved) unmark(r, it);
}

void note_damaged_file(const std::string& path, std::string_view found) {
  auto file = file_identity(path);
  if (!file) return;
  Registry& r = registry();
  const std::string key = key_of(path);
  {
    std::lock_guard lock(r.mu);
    if (!r.watched.contains(key)) return;
    auto it = r.marked.find(key);
    if (it != r.marked.end() &&
        std::find(it->second.files.begin(), it->second.files.end(), *file) != it->second.files.end())
      return;
    mark(r, key, Marked{FileStop::damaged, {*file}});
  }
  // One line when the file is first found damaged; the console says it from memory meanwhile.
  std::fputs(fmt::format(kDamageLine, key, found).c_str(), stderr);
  std::fflush(stderr);
  (void)platform::replace_file_contents(damage_mark_path(path), std::string(found) + "\n");
}

std::optional<FileStop> stop_of(const std::string& path) {
  Registry& r = registry();
  if (r.count.load() == 0 && r.served_count.load() == 0) return std::nullopt;
  const std::string key = key_of(path);
  std::lock_guard lock(r.mu);
  check_served(r, key);
  auto it = r.marked.find(key);
  if (it == r.marked.end()) return std::nullopt;
  if (it->second.why == FileStop::moved) return FileStop::moved;
  // Another file put at a path nobody serves (moved in while the service stood still, say) is not
  // the one found damaged.
  const auto now = file_identity(path);
  if (!now || std::find(it->second.files.begin(), it->second.files.end(), *now) == it->second.files.end()) {
    unmark(r, it);
    return std::nullopt;
  }
  return FileStop::damaged;
}

std::optional<std::string> damage_of(const std::string& path) {
  const auto stop = stop_of(path);
  if (!stop) return std::nullopt;
  return std::string(*stop == FileStop::moved ? kMovedFileText : kDamagedFileText);
}

bool found_damaged(const std::string& path) { return stop_of(path) == FileStop::damaged; }

bool any_damaged_file() { return registry().count.load(std::memory_order_relaxed) != 0; }

bool writes_refused_to(const FileIdentity& file) {
  if (t_replacing > 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& [path, marked] : r.marked)
    if (std::find(marked.files.begin(), marked.files.end(), file) != marked.files.end()) return true;
  return false;
}

ReplacingDamagedFile::ReplacingDamagedFile() { ++t_replacing; }
ReplacingDamagedFile::~ReplacingDamagedFile() { --t_replacing; }

void lift_damage(const std::string& path) {
  if (path.empty()) return;
  Registry& r = registry();
  const std::string key = key_of(path);
  std::lock_guard lock(r.mu);
  if (auto it = r.marked.find(key); it != r.marked.end()) unmark(r, it);
  // A restore put its content into the file at the path: that file is the one served now.
  if (auto served = r.served.find(key); served != r.served.end()) served->second = file_identity(key);
}

void clear_damage(const std::string& path) {
  if (path.empty()) return;
  lift_damage(path);
  std::error_code ec;
  if (std::filesystem::exists(damage_mark_path(path), ec)) (void)platform::host_file_writes().remove_file(damage_mark_path(path));
}

std::string damage_mark_path(const std::string& path) { return path + kMarkSuffix; }

void check_damage_mark_at_start(Db& db) {
  const auto path = db.main_file_name();
  std::error_code ec;
  if (!path || path->empty() || !std::filesystem::exists(damage_mark_path(*path), ec)) return;
  auto first = db.query_text("PRAGMA integrity_check");
  if (first && first->value_or("") == "ok") {
    clear_damage(*path);
    return;
  }
  // A check that itself read a damaged page has marked the file already.
  watch_for_damage(*path);
  note_damaged_file(*path, first ? first->value_or("") : first.error().message);
}

void forget_stops_for_tests(const std::string& path) {
  Registry& r = registry();
  const std::string key = key_of(path);
  std::lock_guard lock(r.mu);
  r.watched.erase(key);
  if (r.served.erase(key) > 0) r.served_count.fetch_sub(1);
  if (auto it = r.marked.find(key); it != r.marked.end()) unmark(r, it);
}

}  // namespace db
