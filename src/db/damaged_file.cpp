#include "db/damaged_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "platform/file_writes.h"

namespace db {
namespace {

constexpr const char* kDamageLine = "資料庫檔案已損壞，停止寫入（{}）：{}\n";
constexpr const char* kMarkSuffix = ".damaged";

struct Marked {
  FileIdentity file;
};

struct Registry {
  std::mutex mu;
  std::set<std::string> watched;
  std::map<std::string, Marked> marked;  // by path
  std::atomic<int> count{0};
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

}  // namespace

void watch_for_damage(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.watched.insert(key_of(path));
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
    if (it != r.marked.end() && it->second.file == *file) return;
    if (it == r.marked.end()) r.count.fetch_add(1);
    r.marked[key] = Marked{*file};
  }
  // One line when the file is first found damaged; the console says it from memory meanwhile.
  std::fputs(fmt::format(kDamageLine, key, found).c_str(), stderr);
  std::fflush(stderr);
  (void)platform::replace_file_contents(damage_mark_path(path), std::string(found) + "\n");
}

std::optional<std::string> damage_of(const std::string& path) {
  Registry& r = registry();
  if (r.count.load() == 0) return std::nullopt;
  const std::string key = key_of(path);
  std::lock_guard lock(r.mu);
  auto it = r.marked.find(key);
  if (it == r.marked.end()) return std::nullopt;
  // Another file put at the path (moved in while the service stood still, say) is not the one found damaged.
  if (file_identity(path) != std::optional<FileIdentity>(it->second.file)) {
    r.marked.erase(it);
    r.count.fetch_sub(1);
    return std::nullopt;
  }
  return std::string(kDamagedFileText);
}

bool any_damaged_file() { return registry().count.load(std::memory_order_relaxed) != 0; }

bool writes_refused_to(const FileIdentity& file) {
  if (t_replacing > 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& [path, marked] : r.marked)
    if (marked.file == file) return true;
  return false;
}

ReplacingDamagedFile::ReplacingDamagedFile() { ++t_replacing; }
ReplacingDamagedFile::~ReplacingDamagedFile() { --t_replacing; }

void clear_damage(const std::string& path) {
  if (path.empty()) return;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (r.marked.erase(key_of(path)) > 0) r.count.fetch_sub(1);
  }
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

}  // namespace db
