#include "backup_restore/restore_mark.h"

#include "platform/file_writes.h"

namespace backup_restore {

namespace {
constexpr const char* kMarkSuffix = ".restoring";
}  // namespace

std::string restore_mark_path(const std::string& db_file) { return db_file + kMarkSuffix; }

bool mark_restore_under_way(const std::string& db_file) {
  return platform::replace_file_contents(restore_mark_path(db_file), "restore\n");
}

void clear_restore_mark(const std::string& db_file) {
  if (db_file.empty()) return;
  (void)platform::host_file_writes().remove_file(restore_mark_path(db_file));
}

}  // namespace backup_restore
