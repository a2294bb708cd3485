#include "cli/backup_verbs.h"

#include <fmt/format.h>

#include <cstdio>

#include "backup_restore/backups.h"
#include "backup_restore/restore.h"
#include "db/sqlite.h"
#include "schema/open.h"

namespace cli {
namespace {

constexpr const char* kSafeToRemove = "沒有待核對的卡機撤權，可以安全移除服務。";
constexpr auto kRevocationsUnverified = "仍有 {} 筆卡機撤權尚未讀回核對；請先完成核對後再移除。";
constexpr auto kOpenReadOnly = "無法唯讀開啟資料庫：{}";
constexpr auto kRemovalsUnverified = "有 {} 筆可能已送出的卡機事件移除尚未核對；拒絕建立部署備份";
constexpr const char* kCountUnverifiedClears = "SELECT COUNT(*) FROM pending_clear WHERE state<>'verified'";
constexpr const char* kHasQueueAdvances = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='queue_advances'";
constexpr const char* kHasSendStarted = "SELECT COUNT(*) FROM pragma_table_info('queue_advances') WHERE name='send_started'";
constexpr const char* kCountOpenAdvances =
    "SELECT COUNT(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')";
// A removal prepared but never sent cannot have touched a card machine.
constexpr const char* kCountSentAdvances =
    "SELECT COUNT(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned') "
    "AND NOT (state='prepared' AND send_started=0)";
constexpr int kReadBusyMs = 5000;

db::Result<db::Db> open_read_only(const std::string& path) {
  return db::Db::open_raw(path, db::open_flags_read_only(), kReadBusyMs);
}

db::Result<std::int64_t> count(db::Db& db, const char* sql) {
  auto n = db.query_int(sql);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

}  // namespace

VerbResult uninstall_check_verb(const Args& rest, Io& io) {
  auto db = open_read_only(rest[0]);
  if (!db) return std::unexpected(db.error().display());
  auto open = count(*db, kCountUnverifiedClears);
  if (!open) return std::unexpected(open.error().display());
  if (*open > 0) return std::unexpected(fmt::format(kRevocationsUnverified, *open));
  fmt::print(io.out, "{}\n", kSafeToRemove);
  return {};
}

VerbResult deployment_backup_verb(const Args& rest, Io&) {
  {
    auto db = open_read_only(rest[0]);
    if (!db) return std::unexpected(fmt::format(kOpenReadOnly, db.error().display()));
    auto table = count(*db, kHasQueueAdvances);
    if (!table) return std::unexpected(table.error().display());
    if (*table > 0) {
      auto column = count(*db, kHasSendStarted);
      if (!column) return std::unexpected(column.error().display());
      auto open = count(*db, *column > 0 ? kCountSentAdvances : kCountOpenAdvances);
      if (!open) return std::unexpected(open.error().display());
      if (*open > 0) return std::unexpected(fmt::format(kRemovalsUnverified, *open));
    }
  }
  if (auto written = backup_restore::write_snapshot_file(rest[0], rest[1]); !written)
    return std::unexpected(written.error().text);
  return {};
}

VerbResult restore_snapshot_verb(const Args& rest, Io& io) {
  // The first argument is the database the restored file takes the place of (moved away from the
  // target's path, say): only read, for the events collected after the snapshot.
  auto restored = backup_restore::restore_snapshot_in_place_of(rest[1], rest[2], rest[0],
                                                               [](const std::string& p) { return schema::open_db(p); });
  if (!restored) return std::unexpected(restored.error().text);
  fmt::print(io.out, "{}\n", *restored);
  return {};
}

}  // namespace cli
