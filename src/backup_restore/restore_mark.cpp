#include "backup_restore/restore_mark.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "backup_restore/event_carry.h"
#include "db/damaged_file.h"
#include "platform/file_writes.h"

namespace backup_restore {

namespace {
constexpr const char* kMarkSuffix = ".restoring";
constexpr const char* kMarkWord = "restore";
constexpr const char* kStoreHold =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1') ON CONFLICT(key) DO UPDATE SET value='1'";
constexpr const char* kStoreRestoreReason =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold_reason','restore') "
    "ON CONFLICT(key) DO UPDATE SET value='restore'";
constexpr const char* kUnfinishedLabel = "未完成的還原";
constexpr const char* kCarryLine = "上次未完成的還原：{}\n";

struct Mark {
  std::string carry_from;
  std::string point_label;
};

// The mark's lines: the word, the file the events come from, the point's label. A mark of an
// earlier version holds the word alone.
std::optional<Mark> read_mark(const std::string& db_file) {
  std::ifstream in(restore_mark_path(db_file), std::ios::binary);
  if (!in) return std::nullopt;
  std::string word;
  Mark m;
  std::getline(in, word);
  std::getline(in, m.carry_from);
  std::getline(in, m.point_label);
  return m;
}
}  // namespace

std::string restore_mark_path(const std::string& db_file) { return db_file + kMarkSuffix; }

bool mark_restore_under_way(const std::string& db_file, const std::string& carry_from, const std::string& point_label) {
  return platform::replace_file_contents(restore_mark_path(db_file),
                                         fmt::format("{}\n{}\n{}\n", kMarkWord, carry_from, point_label));
}

void clear_restore_mark(const std::string& db_file) {
  if (db_file.empty()) return;
  (void)platform::host_file_writes().remove_file(restore_mark_path(db_file));
}

base::Outcome<void> hold_after_unfinished_restore(db::Db& db) {
  const auto file = db.main_file_name();
  std::error_code ec;
  if (!file || file->empty() || !std::filesystem::exists(restore_mark_path(*file), ec)) return {};
  // A file written no more (found damaged again) keeps the mark for the restore that puts another
  // in its place; collection waits for that file anyway.
  if (db::stop_of(*file)) return {};
  const Mark mark = read_mark(*file).value_or(Mark{});
  // The events first: a power cut after the hold and before them would leave them behind.
  if (!mark.carry_from.empty() && std::filesystem::exists(mark.carry_from, ec)) {
    auto carried = carry_collected_events(db, mark.carry_from);
    if (!carried && !base::is(carried.error(), kReplacedFileUnreadable)) return std::unexpected(carried.error());
    if (!carried) {
      std::fputs(fmt::format(kCarryLine, carried.error().text).c_str(), stderr);
    } else if (carried->carried > 0 || carried->unreadable > 0) {
      std::fputs(fmt::format(kCarryLine, carried_events_text(*carried)).c_str(), stderr);
      const std::string label = mark.point_label.empty() ? std::string(kUnfinishedLabel) : mark.point_label;
      if (auto s = store_carried_events(db, *carried); !s) return s;
      if (auto a = audit_carried_events(db, std::nullopt, label, *carried); !a) return db::refused(a.error());
    }
  }
  {
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    if (auto h = db.run(kStoreHold); !h) return db::refused(h.error());
    if (auto r = db.run(kStoreRestoreReason); !r) return db::refused(r.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  std::fflush(stderr);
  clear_restore_mark(*file);
  return {};
}

}  // namespace backup_restore
