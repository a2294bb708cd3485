/*
 * Makes database backups, proves them and finds them again through the migration_backups
 * catalogue. A new backup is copied into a temporary file, set to stand alone, checked and hashed,
 * renamed to its final name and only then given a catalogue row. On the way back, the row's path
 * must lie in the backup folder and the file must match the row's size and SHA-256 before it is
 * handed out. File stamps taken before and after the readings show whether the file stayed the
 * same meanwhile, and they let a later call skip the full check. Snapshots written to a chosen
 * target take the same copy and check steps without a catalogue row.
 */
#include "backup_restore/backups.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "crypto/sha256_stream.h"
#include "db/schema_version.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "platform/private_file.h"
#include "platform/stack_thread.h"

namespace backup_restore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoFileNameText = "無法取得資料庫檔案位置，未建立備份";
constexpr const char* kListTempsText = "無法檢查備份暫存檔：";
constexpr const char* kRemoveTempText = "無法清理中斷留下的備份暫存檔：";
constexpr const char* kOpenSnapshotText = "無法開啟資料庫快照：";
constexpr const char* kFinalizeText = "無法整理資料庫快照：";
constexpr const char* kIntegrityText = "SQLite 快照完整性檢查失敗：";
constexpr const char* kOpenBackupText = "無法開啟備份檔：";
constexpr const char* kNewerVersionText = "備份的資料庫版本比目前程式新，不支援載入或還原";
constexpr auto kMissingTableText = "備份缺少 Orvi Access 必要資料表「{}」，不支援載入或還原";
constexpr const char* kFkThreadStartText = "無法啟動 SQLite 關聯檢查：";
constexpr const char* kFkThreadAbnormalText = "SQLite 關聯檢查執行緒異常結束";
constexpr const char* kOpenFkText = "無法檢查 SQLite 關聯：";
constexpr auto kFkErrorsText = "備份有 {} 筆關聯檢查錯誤";
constexpr const char* kCheckFileText = "無法檢查備份檔：";
constexpr const char* kPrivateFileText = "無法建立私有備份暫存檔：";
constexpr const char* kSnapshotText = "建立資料庫快照失敗：";
constexpr const char* kTargetExistsText = "備份目標已存在，拒絕覆寫：";
constexpr const char* kOpenReadOnlyText = "無法唯讀開啟資料庫：";
constexpr const char* kSaveSnapshotText = "無法保存資料庫快照：";
constexpr const char* kNotFoundText = "找不到這個還原點，請重新整理";
constexpr const char* kOutsideFolderText = "還原點不在系統備份資料夾中，已拒絕操作";
constexpr const char* kDigestMismatchText = "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料";
constexpr const char* kClockBeforeEpochText = "系統時間早於 1970-01-01";
constexpr const char* kFkThreadName = "sqlite-fk-integrity";
// 16 × 1,048,576 = 16,777,216 bytes, for the thread that runs the foreign key check.
constexpr std::size_t kFkThreadStack = 16u << 20;
constexpr int kBackupBusyMs = 5000;
constexpr std::chrono::hours kStaleAfter{24};
constexpr std::size_t kDigestBlock = 1 << 20;
constexpr const char* kRequiredTables[] = {"users", "auth_accounts", "migration_backups"};
// The stale sweep matches these prefixes alone and relies on the file's age;
// remove_backup_leftovers has no age limit and so demands the full name pattern.
constexpr const char* kTempPrefixes[] = {".plain-", ".verify-", ".restore-", ".import-"};

using K = base::RefusalKind;

// Must be called straight after the failing operation, since a later library call may overwrite
// errno.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// A file from outside may carry triggers, views or defaults that run functions; with the schema
// untrusted, reading it never calls them.
db::Result<db::Db> open_untrusted(const std::string& path, int flags) {
  auto db = db::Db::open_raw(path, flags, kBackupBusyMs);
  if (!db) return db;
  // Has to come before the first statement that uses the file's schema. A connection that can't be
  // given this setting is not handed out.
  if (auto s = db->exec("PRAGMA trusted_schema=OFF"); !s) return std::unexpected(s.error());
  return db;
}

// Opens a connection of its own because it runs on a separate thread, after verify_backup_file has
// closed its connection.
base::Outcome<void> run_foreign_key_check(const std::string& path) {
  auto db = open_untrusted(path, db::open_flags_read_only());
  if (!db) return base::refuse(K::unavailable, fmt::format("{}{}", kOpenFkText, db.error().display()));
  auto st = db->prepare("PRAGMA foreign_key_check");
  if (!st) return db::refused(st.error());
  std::size_t broken = 0;
  // Each row is one broken reference. The table name is read only so that unreadable text is
  // refused; the message carries just the count.
  for (;;) {
    auto more = st->step();
    if (!more) return db::refused(more.error());
    if (!*more) break;
    if (auto table = st->checked_text(0); !table) return db::refused(table.error());
    ++broken;
  }
  if (broken > 0) return base::refuse(K::invalid_input, fmt::format(kFkErrorsText, broken));
  return {};
}

base::Outcome<std::chrono::nanoseconds> since_epoch() {
  const auto t = platform::wall_now().time_since_epoch();
  if (t.count() < 0) return base::refuse(K::unavailable, kClockBeforeEpochText);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t);
}

void remove_quietly(const std::string& path) { (void)platform::host_file_writes().remove_file(path); }

// Whether `name` is one this program gives the temporary copies of its backups and uploads:
// ".plain-<µs>.sqlite" with its journal companions, ".import-<µs>.uploading", ".import-<µs>.sqlite".
bool is_own_temporary_copy(std::string_view name) {
  // Gives what follows the digits, or nothing when the prefix is absent, no digit follows it, or
  // the name ends with the digits. ".plain-1700.sqlite-wal" leaves "1700.sqlite-wal", n is 4, and
  // the tail is ".sqlite-wal".
  const auto digits_then = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t n = rest.find_first_not_of("0123456789");
    if (n == 0 || n == std::string_view::npos) return std::nullopt;
    return rest.substr(n);
  };
  const auto copy_or_companion = [](std::string_view tail) {
    for (std::string_view t : {".sqlite", ".sqlite-journal", ".sqlite-wal", ".sqlite-shm"})
      if (tail == t) return true;
    return false;
  };
  if (auto tail = digits_then(".plain-")) return copy_or_companion(*tail);
  if (auto tail = digits_then(".import-")) return *tail == ".uploading" || copy_or_companion(*tail);
  return false;
}

// The copy behind both kinds of backup: `source` into the reserved file `temp`, set to stand
// alone.
base::Outcome<void> copy_and_finalize(db::Db& source, const std::string& temp) {
  {
    // The inner block closes this connection before finalize_snapshot_copy opens the same file
    // again.
    auto target = db::Db::open_raw(temp, db::open_flags_read_write_create(), kBackupBusyMs);
    if (!target) return base::refuse(K::unavailable, fmt::format("{}{}", kSnapshotText, target.error().display()));
    if (auto copied = source.copy_into(*target); !copied)
      return base::refuse(K::unavailable, fmt::format("{}{}", kSnapshotText, copied.error().display()));
  }
  return finalize_snapshot_copy(temp);
}

using Digest = base::Outcome<std::pair<std::string, std::int64_t>>;

// `verify_backup_file` of `path` with its digest taken beside it on a thread of its own: both
// only read the file, so a file of the whole database's size is read for both in the time of
// one (the digest follows on this thread when no thread can start).
std::pair<base::Outcome<void>, Digest> verified_and_digested(const std::string& path) {
  // Starts as a refusal and is then written by the digest thread. Nothing may read it on this
  // thread until the join below.
  Digest digest = base::refuse(K::unavailable, kCheckFileText);
  std::thread digester;
  // std::thread throws when no thread can be started. The lambda has not run then, so the digest
  // is taken here, ahead of the verification.
  try {
    digester = std::thread([&] { digest = backup_file_digest(path); });
  } catch (const std::system_error&) {
    digest = backup_file_digest(path);
  }
  auto verified = verify_backup_file(path);
  // Needed before `digest` is moved out, and also because destroying a thread that is still
  // joinable ends the program.
  if (digester.joinable()) digester.join();
  return {std::move(verified), std::move(digest)};
}

}  // namespace

// "/data/main.sqlite" gives "/data/backups/migration". An in-memory database or a bare file name
// has no folder to build on and is refused.
base::Outcome<std::string> backup_folder(db::Db& db) {
  const auto name = db.main_file_name();
  if (!name) return base::refuse(K::unavailable, kNoFileNameText);
  const fs::path file(*name);
  if (*name == ":memory:" || !file.has_filename()) return base::refuse(K::unavailable, kMemoryDbText);
  if (!file.has_parent_path()) return base::refuse(K::unavailable, kNoFolderText);
  return (file.parent_path() / "backups" / "migration").string();
}

base::Outcome<void> make_backup_folder(const std::string& folder) {
  if (auto made = platform::host_file_writes().make_folders(folder); !made)
    return base::refuse(K::unavailable, made.error().text);
  std::error_code ec;
  for (const fs::path& f : {fs::path(folder), fs::path(folder).parent_path()})
    fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace, ec);
  return {};
}

// Compares whole path components, not text: "/b/migration2/x" begins with the text "/b/migration"
// but is not inside it, because "migration2" differs from "migration". The disk is not consulted.
bool path_inside_folder(const std::string& folder, const std::string& path) {
  const fs::path base(folder), candidate(path);
  auto b = base.begin();
  auto c = candidate.begin();
  for (; b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // the trailing empty component of "dir/"
    if (c == candidate.end() || *c != *b) return false;
  }
  // Without this, "/b/migration/../x" would pass the comparison above and still lead out of the
  // folder.
  for (; c != candidate.end(); ++c)
    if (*c == "..") return false;
  return true;
}

// Removes temporary files an interrupted run left behind. The age limit protects a copy that is
// still being written, so this can run while another backup is under way.
base::Outcome<void> clean_stale_backup_temps(const std::string& folder) {
  const auto cutoff = fs::file_time_type::clock::now() - kStaleAfter;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::refuse(K::unavailable, fmt::format("{}{}", kListTempsText, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::refuse(K::unavailable, fmt::format("{}{}", kListTempsText, ec.message()));
    const std::string name = it->path().filename().string();
    bool temp = false;
    for (const char* p : kTempPrefixes) temp = temp || name.starts_with(p);
    // Only the link or folder itself is meant here; both are passed over even when the name fits.
    if (!temp || it->is_symlink(ec) || it->is_directory(ec)) continue;
    const auto written = it->last_write_time(ec);
    // A file whose time can't be read is kept, and does not stop the sweep.
    if (ec || written >= cutoff) continue;
    // ENOENT means that the file vanished after it was listed, which is the wanted result.
    if (auto gone = platform::host_file_writes().remove_file(it->path().string()); !gone && gone.error().code != ENOENT)
      return base::refuse(K::unavailable, fmt::format("{}{}", kRemoveTempText, gone.error().text));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // finished; the error shows only here.
  if (ec) return base::refuse(K::unavailable, fmt::format("{}{}", kListTempsText, ec.message()));
  return {};
}

// Has no age limit, so it must run only while no backup or upload is in progress, or it would
// delete the file being written. Errors are passed over, since nothing depends on the removal.
void remove_backup_leftovers(db::Db& db) {
  auto folder = backup_folder(db);
  if (!folder) return;
  std::error_code ec;
  // Each entry's status gets its own error code, so one unreadable entry doesn't end the walk.
  // symlink_status doesn't follow links, which keeps a link with a fitting name from counting as a
  // regular file.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (is_own_temporary_copy(it->path().filename().string()) && it->symlink_status(kind).type() == fs::file_type::regular)
      remove_quietly(it->path().string());
  }
}

// SQLite answers with the single row "ok" when it finds nothing wrong; otherwise the first row
// describes a problem and goes into the message. No row at all is refused as well.
base::Outcome<void> check_snapshot_integrity(db::Db& db) {
  auto first = db.query_text("PRAGMA integrity_check");
  if (!first) return db::refused(first.error());
  const std::string row = first->value_or("");
  if (row != "ok") return base::refuse(K::invalid_input, fmt::format("{}{}", kIntegrityText, row));
  return {};
}

base::Outcome<void> create_private_file(const std::string& path) {
  if (auto made = platform::create_new_private_file(path); !made)
    return base::refuse(K::unavailable, made.error().message);
  return {};
}

// A database in WAL mode keeps that mode in its header, and so does its copy, which would then
// want -wal and -shm files beside it. DELETE mode makes it one complete file. This writes to the
// copy, so it must come before the digest is taken.
base::Outcome<void> finalize_snapshot_copy(const std::string& path) {
  auto db = open_untrusted(path, db::open_flags_read_write());
  if (!db) return base::refuse(K::unavailable, fmt::format("{}{}", kOpenSnapshotText, db.error().display()));
  if (auto mode = db->query_text("PRAGMA journal_mode=DELETE"); !mode)
    return base::refuse(K::unavailable, fmt::format("{}{}", kFinalizeText, mode.error().display()));
  return {};
}

// Goes from the file's own soundness to its version, its tables and last its foreign keys, and the
// first failure decides the message. The block closes the first connection before the check on the
// other thread opens another.
base::Outcome<void> verify_backup_file(const std::string& path) {
  {
    auto db = open_untrusted(path, db::open_flags_read_only());
    if (!db) return base::refuse(K::invalid_input, fmt::format("{}{}", kOpenBackupText, db.error().display()));
    if (auto ok = check_snapshot_integrity(*db); !ok) return ok;
    // A newer program's file would be restored only for the open of the live database to refuse it.
    auto version = db->query_int("PRAGMA user_version");
    if (!version) return db::refused(version.error());
    // An equal or older version passes; only a higher number is refused.
    if (version->value_or(0) > db::kSchemaVersion) return base::refuse(K::invalid_input, kNewerVersionText);
    for (const char* table : kRequiredTables) {
      auto exists = db->query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
      if (!exists) return db::refused(exists.error());
      if (!*exists || **exists == 0) return base::refuse(K::invalid_input, fmt::format(kMissingTableText, table));
    }
  }
  // This default already means success, so it may be returned only after the thread is known to
  // have started and ended normally, which the two tests below make sure of.
  base::Outcome<void> checked;
  auto ran = platform::run_on_own_thread(kFkThreadName, kFkThreadStack, [&] { checked = run_foreign_key_check(path); });
  if (!ran) return base::refuse(K::unavailable, fmt::format("{}{}", kFkThreadStartText, ran.error()));
  if (*ran == platform::ThreadEnd::abnormal) return base::refuse(K::unavailable, kFkThreadAbnormalText);
  return checked;
}

// Reads in blocks so that memory use doesn't grow with the file. 2,500,000 bytes are read as
// 1,048,576, 1,048,576 and 402,848; an empty file gives size 0 and the digest of no bytes.
base::Outcome<std::pair<std::string, std::int64_t>> backup_file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::refuse(K::unavailable, fmt::format("{}{}", kReadFailedPrefix, errno_text()));
  crypto::Sha256Stream sha;
  std::vector<char> block(kDigestBlock);
  std::int64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // counted and hashed before the loop tests the stream again.
    const std::streamsize got = in.gcount();
    if (got > 0) {
      sha.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
      total += got;
    }
  }
  // Reaching the end sets eof and fail but not bad, so this catches only real read errors.
  if (in.bad()) return base::refuse(K::unavailable, fmt::format("{}{}", kCheckFileText, errno_text()));
  return std::pair{sha.finish_hex(), total};
}

// An empty created_at leaves the column out of the INSERT, so the table's own default applies;
// binding the empty string would store it as the time.
base::Outcome<void> insert_backup_entry(db::Db& db, const BackupEntry& e) {
  auto inserted =
      e.created_at.empty()
          ? db.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES(?1,?2,?3,?4,?5)",
                   e.label, e.kind, e.path, e.sha256, e.size_bytes)
          : db.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes,created_at) "
                   "VALUES(?1,?2,?3,?4,?5,?6)",
                   e.label, e.kind, e.path, e.sha256, e.size_bytes, e.created_at);
  if (!inserted) return db::refused(inserted.error());
  return {};
}

base::Outcome<ProvenBackup> create_proven_backup(db::Db& db, std::string_view label, std::string_view kind) {
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = make_backup_folder(*folder); !made) return base::refuse(K::unavailable, fmt::format("{}{}", kMakeLocalFolderPrefix, made.error().text));
  if (auto swept = clean_stale_backup_temps(*folder); !swept) return std::unexpected(swept.error());

  auto now = since_epoch();
  if (!now) return std::unexpected(now.error());
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*now).count();
  // Both names lie in the same folder, so the move to the final name is a rename within one file
  // system. They also share the number: ".plain-1700.sqlite" becomes
  // "migration-1700-restored_point.sqlite" for that kind.
  const std::string temp = (fs::path(*folder) / fmt::format(".plain-{}.sqlite", micros)).string();
  const std::string final_path = (fs::path(*folder) / fmt::format("migration-{}-{}.sqlite", micros, kind)).string();
  if (auto reserved = create_private_file(temp); !reserved)
    return base::refuse(K::unavailable, fmt::format("{}{}", kPrivateFileText, reserved.error().text));

  // The digest of the proven bytes is taken while they are proven; a copy that does not prove
  // is not kept, and a digest that could not be taken leaves the proven copy uncatalogued. The
  // stamps on either side of both readings tell whether they read the same bytes.
  Digest digest = base::refuse(K::unavailable, kCheckFileText);
  std::optional<platform::FileStamp> before, after, placed_stamp;
  // From here `made` carries the first failure: each later step runs only while it holds success,
  // and the clean-up below handles them all in one place.
  auto made = copy_and_finalize(db, temp);
  if (made) {
    // Taken after finalising, which still writes to the file; an earlier stamp would not match the
    // later one.
    before = platform::file_stamp(temp);
    std::tie(made, digest) = verified_and_digested(temp);
    after = platform::file_stamp(temp);
  }
  if (made) {
    if (auto placed = platform::host_file_writes().replace_file(temp, final_path); !placed)
      made = base::refuse(K::unavailable, fmt::format("{}{}", kSaveFailedPrefix, placed.error().text));
    else
      placed_stamp = platform::file_stamp(final_path);
  }
  // The final name may not exist yet, and a failed removal is ignored, so both names can be
  // removed whichever step failed.
  if (!made) {
    remove_quietly(temp);
    remove_quietly(final_path);
    return std::unexpected(made.error());
  }

  if (!digest) return std::unexpected(digest.error());
  BackupEntry entry{.label = std::string(label), .kind = std::string(kind), .path = final_path,
                    .sha256 = digest->first, .size_bytes = digest->second};
  if (auto inserted = insert_backup_entry(db, entry); !inserted) return std::unexpected(inserted.error());
  // The row id must be read before this connection inserts anything else.
  ProvenBackup proven{.id = db.last_insert_rowid(), .path = final_path, .sha256 = digest->first,
                      .size_bytes = digest->second};
  // A rename keeps the file and its bytes (only its record's time moves).
  const bool stood_still = before && after && *before == *after && before->size == digest->second &&
                           placed_stamp && placed_stamp->device == after->device &&
                           placed_stamp->file == after->file && placed_stamp->size == after->size &&
                           placed_stamp->written_ns == after->written_ns;
  // Without a stamp the backup is still valid, but resolving it later takes the full verification
  // again.
  if (stood_still) proven.stamp = placed_stamp;
  return proven;
}

base::Outcome<std::int64_t> create_backup(db::Db& db, std::string_view label, std::string_view kind) {
  auto made = create_proven_backup(db, label, kind);
  if (!made) return std::unexpected(made.error());
  return made->id;
}

// Works from a database path through a read-only connection, so the source gains no catalogue row.
// The target gets its name only after the copy has been verified.
base::Outcome<void> write_snapshot_file(const std::string& db_path, const std::string& target) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link that points nowhere also counts as an
  // existing target.
  if (fs::exists(fs::symlink_status(target, ec))) return base::refuse(K::conflict, fmt::format("{}{}", kTargetExistsText, target));
  auto source = db::Db::open_raw(db_path, db::open_flags_read_only(), kBackupBusyMs);
  if (!source) return base::refuse(K::unavailable, fmt::format("{}{}", kOpenReadOnlyText, source.error().display()));
  auto now = since_epoch();
  if (!now) return std::unexpected(now.error());
  const std::string temp =
      (fs::path(target).parent_path() / fmt::format(".snapshot-{}.sqlite.tmp", now->count())).string();
  if (auto reserved = create_private_file(temp); !reserved)
    return base::refuse(K::unavailable, fmt::format("{}{}", kPrivateFileText, reserved.error().text));

  auto made = copy_and_finalize(*source, temp);
  if (made) made = verify_backup_file(temp);
  if (made) {
    if (auto placed = platform::host_file_writes().replace_file(temp, target); !placed)
      made = base::refuse(K::unavailable, fmt::format("{}{}", kSaveSnapshotText, placed.error().text));
  }
  // Runs on success too; the rename has then already taken the temporary name away and there is
  // nothing left to remove.
  remove_quietly(temp);
  return made;
}

namespace {

// The catalogue row `id` with its file inside the backup folder, not yet read.
base::Outcome<BackupEntry> catalogued_in_folder(db::Db& db, std::int64_t id) {
  auto rows = db.query_rows("SELECT label,kind,path,sha256,size_bytes FROM migration_backups WHERE id=?1", id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(K::not_found, kNotFoundText);
  const db::Row& r = rows->front();
  BackupEntry entry{.id = id, .label = r[0].s, .kind = r[1].s, .path = r[2].s, .sha256 = r[3].s,
                    .size_bytes = r[4].i};
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  // The path is only text from a table row, so it is checked here before the file is opened or
  // hashed.
  if (!path_inside_folder(*folder, entry.path)) return base::refuse(K::forbidden, kOutsideFolderText);
  return entry;
}

bool as_catalogued(const BackupEntry& entry, const std::pair<std::string, std::int64_t>& digest) {
  return digest.second == entry.size_bytes && digest.first == entry.sha256;
}

}  // namespace

base::Outcome<BackupEntry> resolve_catalogued_backup(db::Db& db, std::int64_t id) {
  auto stamped = resolve_stamped_backup(db, id);
  if (!stamped) return std::unexpected(stamped.error());
  return std::move(stamped->entry);
}

// The stamp in the result stands for the exact file state that was hashed and verified, so
// still_as_proven can compare against it later.
base::Outcome<StampedBackup> resolve_stamped_backup(db::Db& db, std::int64_t id) {
  auto entry = catalogued_in_folder(db, id);
  if (!entry) return std::unexpected(entry.error());
  // A restore resolves two points of the whole database's size; the digest's verdict still
  // comes first.
  const auto before = platform::file_stamp(entry->path);
  auto [verified, digest] = verified_and_digested(entry->path);
  const auto after = platform::file_stamp(entry->path);
  // A damaged file often fails both checks. Asking the digest first reports that the file changed
  // since it was catalogued, instead of a SQLite error.
  if (!digest) return std::unexpected(digest.error());
  if (!as_catalogued(*entry, *digest)) return base::refuse(K::conflict, kDigestMismatchText);
  if (!verified) return std::unexpected(verified.error());
  StampedBackup stamped{.entry = std::move(*entry)};
  // If the file changed during the readings, or its size differs from the bytes hashed, the entry
  // is returned without a stamp and still_as_proven will answer false for it.
  if (before && after && *before == *after && before->size == digest->second) stamped.stamp = before;
  return stamped;
}

// Answers whether the file is still the one that was proven, without repeating the SQLite checks.
// The stamp is compared first because it costs little, and a difference there saves hashing the
// whole file.
bool still_as_proven(const StampedBackup& proven) {
  if (!proven.stamp) return false;
  const auto before = platform::file_stamp(proven.entry.path);
  if (!before || *before != *proven.stamp) return false;
  auto digest = backup_file_digest(proven.entry.path);
  const auto after = platform::file_stamp(proven.entry.path);
  return digest && as_catalogued(proven.entry, *digest) && after && *after == *proven.stamp;
}

// Spares a backup made moments ago a second full verification. The file is still hashed and
// compared with its row; only the SQLite checks are skipped, and only when stamp, digest and size
// all match those in `made`.
base::Outcome<BackupEntry> resolve_catalogued_backup(db::Db& db, std::int64_t id, const ProvenBackup& made) {
  auto entry = catalogued_in_folder(db, id);
  if (!entry) return entry;
  // With no stamp, or with a row that names another file, `made` proves nothing about this entry,
  // so the full route is taken.
  if (!made.stamp || made.path != entry->path) return resolve_catalogued_backup(db, id);
  const auto before = platform::file_stamp(entry->path);
  auto digest = backup_file_digest(entry->path);
  const auto after = platform::file_stamp(entry->path);
  if (!digest) return std::unexpected(digest.error());
  if (!as_catalogued(*entry, *digest)) return base::refuse(K::conflict, kDigestMismatchText);
  const bool still_proven = before && after && *before == *after && *before == *made.stamp &&
                            digest->first == made.sha256 && digest->second == made.size_bytes;
  if (still_proven) return entry;
  // The digest matches the catalogue but the stamp moved, as when the file was copied back into
  // place, so its contents are verified afresh.
  if (auto verified = verify_backup_file(entry->path); !verified) return std::unexpected(verified.error());
  return entry;
}

}  // namespace backup_restore
