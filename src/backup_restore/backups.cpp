#include "backup_restore/backups.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "crypto/sha256_stream.h"
#include "platform/clock.h"

namespace backup_restore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoFileNameText = "無法取得資料庫檔案位置，未建立備份";
constexpr const char* kMemoryDbText = "目前資料庫不支援檔案備份";
constexpr const char* kNoFolderText = "無法取得資料庫資料夾";
constexpr const char* kListTempsText = "無法檢查備份暫存檔：";
constexpr const char* kRemoveTempText = "無法清理中斷留下的備份暫存檔：";
constexpr const char* kOpenSnapshotText = "無法開啟資料庫快照：";
constexpr const char* kFinalizeText = "無法整理資料庫快照：";
constexpr const char* kIntegrityText = "SQLite 快照完整性檢查失敗：";
constexpr const char* kOpenBackupText = "無法開啟備份檔：";
constexpr auto kMissingTableText = "備份缺少 Orvi Access 必要資料表「{}」，不支援載入或還原";
constexpr const char* kOpenFkText = "無法檢查 SQLite 關聯：";
constexpr auto kFkErrorsText = "備份有 {} 筆關聯檢查錯誤";
constexpr const char* kReadFileText = "無法讀取備份檔：";
constexpr const char* kCheckFileText = "無法檢查備份檔：";
constexpr const char* kMakeFolderText = "無法建立本機備份資料夾：";
constexpr const char* kPrivateFileText = "無法建立私有備份暫存檔：";
constexpr const char* kSnapshotText = "建立資料庫快照失敗：";
constexpr const char* kSaveText = "無法保存備份：";
constexpr int kBackupBusyMs = 5000;
constexpr std::chrono::hours kStaleAfter{24};
constexpr std::size_t kDigestBlock = 1 << 20;
constexpr const char* kRequiredTables[] = {"users", "auth_accounts", "migration_backups"};
constexpr const char* kTempPrefixes[] = {".plain-", ".verify-", ".restore-", ".import-"};

std::unexpected<std::string> fail(std::string_view prefix, std::string_view detail) {
  return std::unexpected(fmt::format("{}{}", prefix, detail));
}

std::expected<void, std::string> check_snapshot_integrity(db::Db& db) {
  auto first = db.query_text("PRAGMA integrity_check");
  if (!first) return std::unexpected(first.error().display());
  const std::string row = first->value_or("");
  if (row != "ok") return fail(kIntegrityText, row);
  return {};
}

std::expected<void, std::string> finalize_snapshot_copy(const std::string& path) {
  auto db = db::Db::open_raw(path, db::open_flags_read_write(), kBackupBusyMs);
  if (!db) return fail(kOpenSnapshotText, db.error().display());
  if (auto mode = db->query_text("PRAGMA journal_mode=DELETE"); !mode) return fail(kFinalizeText, mode.error().display());
  return {};
}

std::expected<void, std::string> run_foreign_key_check(const std::string& path) {
  auto db = db::Db::open_raw(path, db::open_flags_read_only(), kBackupBusyMs);
  if (!db) return fail(kOpenFkText, db.error().display());
  auto rows = db->query_rows("PRAGMA foreign_key_check");
  if (!rows) return std::unexpected(rows.error().display());
  if (!rows->empty()) return std::unexpected(fmt::format(kFkErrorsText, rows->size()));
  return {};
}

std::int64_t unix_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(platform::wall_now().time_since_epoch()).count();
}

}  // namespace

std::expected<std::string, std::string> backup_folder(db::Db& db) {
  const auto name = db.main_file_name();
  if (!name) return std::unexpected(std::string(kNoFileNameText));
  const fs::path file(*name);
  if (*name == ":memory:" || !file.has_filename()) return std::unexpected(std::string(kMemoryDbText));
  if (!file.has_parent_path()) return std::unexpected(std::string(kNoFolderText));
  return (file.parent_path() / "backups" / "migration").string();
}

std::expected<void, std::string> clean_stale_backup_temps(const std::string& folder) {
  const auto cutoff = fs::file_time_type::clock::now() - kStaleAfter;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(kListTempsText, ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(kListTempsText, ec.message());
    const std::string name = it->path().filename().string();
    bool temp = false;
    for (const char* p : kTempPrefixes) temp = temp || name.starts_with(p);
    if (!temp || it->is_symlink(ec) || it->is_directory(ec)) continue;
    const auto written = it->last_write_time(ec);
    if (ec || written >= cutoff) continue;
    if (!fs::remove(it->path(), ec) && ec) return fail(kRemoveTempText, ec.message());
  }
  if (ec) return fail(kListTempsText, ec.message());
  return {};
}

std::expected<void, std::string> verify_backup_file(const std::string& path) {
  {
    auto db = db::Db::open_raw(path, db::open_flags_read_only(), kBackupBusyMs);
    if (!db) return fail(kOpenBackupText, db.error().display());
    if (auto ok = check_snapshot_integrity(*db); !ok) return ok;
    for (const char* table : kRequiredTables) {
      auto exists = db->query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
      if (!exists) return std::unexpected(exists.error().display());
      if (!*exists || **exists == 0) return std::unexpected(fmt::format(kMissingTableText, table));
    }
  }
  return run_foreign_key_check(path);
}

std::expected<std::pair<std::string, std::int64_t>, std::string> backup_file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kReadFileText, std::error_code(errno, std::generic_category()).message());
  crypto::Sha256Stream sha;
  std::vector<char> block(kDigestBlock);
  std::int64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      sha.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
      total += got;
    }
  }
  if (in.bad()) return fail(kCheckFileText, std::error_code(errno, std::generic_category()).message());
  return std::pair{sha.finish_hex(), total};
}

std::expected<std::int64_t, std::string> create_backup(db::Db& db, std::string_view label, std::string_view kind) {
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(kMakeFolderText, ec.message());
  if (auto swept = clean_stale_backup_temps(*folder); !swept) return std::unexpected(swept.error());

  const std::int64_t micros = unix_micros();
  const std::string temp = (fs::path(*folder) / fmt::format(".plain-{}.sqlite", micros)).string();
  const std::string final_path = (fs::path(*folder) / fmt::format("migration-{}-{}.sqlite", micros, kind)).string();
  // Exclusive creation reserves the name; the copy then writes into it.
  std::FILE* reserved = std::fopen(temp.c_str(), "wx");
  if (reserved == nullptr) return fail(kPrivateFileText, std::error_code(errno, std::generic_category()).message());
  std::fclose(reserved);

  auto made = [&]() -> std::expected<void, std::string> {
    {
      auto target = db::Db::open_raw(temp, db::open_flags_read_write_create(), kBackupBusyMs);
      if (!target) return fail(kSnapshotText, target.error().display());
      if (auto copied = db.copy_into(*target); !copied) return fail(kSnapshotText, copied.error().display());
    }
    if (auto f = finalize_snapshot_copy(temp); !f) return f;
    if (auto v = verify_backup_file(temp); !v) return v;
    fs::rename(temp, final_path, ec);
    if (ec) return fail(kSaveText, ec.message());
    return {};
  }();
  if (!made) {
    fs::remove(temp, ec);
    fs::remove(final_path, ec);
    return std::unexpected(made.error());
  }

  auto digest = backup_file_digest(final_path);
  if (!digest) return std::unexpected(digest.error());
  auto inserted = db.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES(?1,?2,?3,?4,?5)",
                         label, kind, final_path, digest->first, digest->second);
  if (!inserted) return std::unexpected(inserted.error().display());
  return db.last_insert_rowid();
}

}  // namespace backup_restore
