/*
 * Tests a backup folder, lists the backup catalogue, builds download names and takes uploaded
 * databases in as new backups. Both import overloads lead into one routine and differ only in how
 * the bytes reach the first temporary file. From there the file is renamed, checked, given its
 * final name and digested, and its catalogue row comes last, so that a row describes a file
 * already in place. The site name kept in app_settings serves both the listing and the download
 * names.
 */
#include "backup_restore/backup_catalogue.h"

#include "backup_restore/event_carry.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "event/work_gate.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/char_class.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "platform/process.h"

namespace backup_restore {
namespace {

constexpr const char* kNotAbsoluteText = "備份位置必須是絕對路徑";
// Texts that end in a colon are prefixes; the error's own text is appended to them.
constexpr const char* kNotWritableText = "備份位置無法寫入：";
constexpr const char* kWriteFailedText = "備份位置寫入測試失敗：";
constexpr const char* kRemoveFailedText = "寫入測試成功，但暫存檔無法移除：";
constexpr std::string_view kWriteTestBytes = "Orvi Access backup path write test\n";
// Filled with the process id and a time in nanoseconds, so that two tests of one folder do not
// meet on the same name.
constexpr auto kWriteTestName = ".orvi-access-write-test-{}-{}.tmp";

constexpr int kListedRows = 80;
constexpr std::string_view kNoSiteName = "orvi-access";
constexpr auto kAsciiNameTemplate = "orvi-access-backup-{}.sqlite";
constexpr auto kDisplayNameTemplate = "{}_{}.sqlite";
// Separators, wildcards and quotes that Windows refuses in file names; the quote would also end a
// quoted header value.
constexpr std::string_view kNameUnsafe = "\\/:*?\"<>|";

// Characters that no file name on the user's side may hold, or that would bend a header.
std::string file_name_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Both bytes of the character become a single underscore; replacing only the first would
      // leave a stray continuation byte.
      out += '_';
      i += 2;
    } else if (c < 0x20 || c == 0x7F || kNameUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
      ++i;
    } else {
      // Other bytes from 0x80 up are copied unchanged, so Chinese names survive while "A/B"
      // becomes "A_B".
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

// 128 times 1024 times 1024; a file of exactly this size is still accepted.
constexpr std::size_t kMaxUploadBytes = 134'217'728;
// Counted in code points, not bytes.
constexpr std::size_t kLabelChars = 80;
constexpr std::string_view kDefaultUploadName = "backup.sqlite";
constexpr std::string_view kUploadLabelPrefix = "外部備份 · ";
constexpr std::string_view kUnnamedUploadLabel = "載入的外部備份";
constexpr const char* kEmptyUploadText = "備份檔是空的，沒有載入任何資料";
constexpr const char* kTooLargeText = "備份檔超過 128 MB，請確認使用的是系統產生的 SQLite 備份";
constexpr const char* kStageText = "無法暫存備份檔：";
constexpr const char* kWriteUploadText = "寫入備份檔失敗：";
constexpr const char* kRenameStagedText = "無法暫存外部資料庫：";
constexpr const char* kNotUsableText = "檔案不是可用的系統資料庫備份：";

// The code points of a UTF-8 text with the bytes each takes; invalid bytes stand alone.
template <class F>
void each_code_point(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The top bits of the lead byte give the length: 0xE4 shifted right by 4 is 14, so three
    // bytes. A byte that matches no pattern counts as one.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text would be read past its end. Its lead byte is
    // reported alone as U+FFFD and the walk resumes at the next byte.
    if (i + n > text.size()) {
      f(U'\uFFFD', text.substr(i, 1));
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits: E4 B8 AD starts with 4, becomes 0x138 and ends as 0x4E2D.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // A single byte from 0x80 up is no character of its own, so the callback gets U+FFFD together
    // with the raw byte.
    f(n == 1 && b >= 0x80 ? U'\uFFFD' : c, text.substr(i, n));
    i += n;
  }
}

using K = base::RefusalKind;

}  // namespace

// Proves that the folder can be written by creating and removing a small file in it. Folders made
// on the way remain, even when a later step fails.
base::Outcome<void> test_backup_folder(const std::string& path) {
  namespace fs = std::filesystem;
  if (base::has_control_char(path)) return base::refuse(K::invalid_input, kFolderControlCharText);
  if (!fs::path(path).is_absolute()) return base::refuse(K::invalid_input, kNotAbsoluteText);
  auto& files = platform::file_writes();
  if (auto made = files.make_folders(path); !made) return base::refuse(K::unavailable, fmt::format("{}{}", kMakeFolderPrefix, made.error().text));
  const auto since = platform::wall_now().time_since_epoch();
  // A clock set before 1970 gives 0 here; the number only helps to make the name distinct, so the
  // test can go on.
  const long long ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::string probe = (fs::path(path) / fmt::format(kWriteTestName, platform::current_process_id(), ns)).string();
  auto written = files.write_new_file(probe, kWriteTestBytes);
  // When creation itself failed, this call made no file, and whatever lies at that path must not
  // be removed.
  if (!written && written.error().step == platform::NewFileStep::create)
    return base::refuse(K::unavailable, fmt::format("{}{}", kNotWritableText, written.error().fault.text));
  // Removal comes before the write result is judged, so a half-written test file is also cleared.
  // If both went wrong, the write error is the one reported.
  auto removed = files.remove_file(probe);
  if (!written) return base::refuse(K::unavailable, fmt::format("{}{}", kWriteFailedText, written.error().fault.text));
  if (!removed) return base::refuse(K::unavailable, fmt::format("{}{}", kRemoveFailedText, removed.error().text));
  return {};
}

std::string site_name(db::Db& db) {
  auto v = db.query_text("SELECT value FROM app_settings WHERE key='company_name'");
  // A failed query and a missing setting both give an empty name; the download names then fall
  // back to kNoSiteName.
  if (!v || !*v) return {};
  return std::string(base::trim_space(**v));
}

base::Outcome<base::Document> list_backups(db::Db& db) {
  auto paused = event::collection_hold_active(db);
  if (!paused) return db::refused(paused.error());
  // Highest id first, so past 80 rows the oldest ones drop out of the listing, not out of the
  // table.
  auto rows = db.query_rows(
      "SELECT id,label,kind,created_at,path,sha256,size_bytes FROM migration_backups ORDER BY id DESC LIMIT ?1",
      kListedRows);
  if (!rows) return db::refused(rows.error());
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  base::json::Array backups;
  for (const db::Row& r : *rows) {
    std::error_code ec;
    const std::filesystem::path file(r[4].s);
    // Entries that fail this are still listed, with valid false. The folder check comes first, so
    // a path outside it is not looked up on disk. The error code is tested last because file_size
    // sets it just before. Only place, file type and size are compared; the contents are not read
    // here.
    const bool valid = path_inside_folder(*folder, r[4].s) && std::filesystem::is_regular_file(file, ec) &&
                       static_cast<std::int64_t>(std::filesystem::file_size(file, ec)) == r[6].i && !ec;
    backups.push_back(base::json::ordered({{"id", r[0].i}, {"label", r[1].s}, {"kind", r[2].s},
                                           {"created_at", r[3].s}, {"size_bytes", r[6].i}, {"valid", valid}}));
  }
  // A failed count shows as 0 instead of failing the list: the first fallback covers the query
  // error, the second a missing value.
  const auto count = [&](std::string_view sql) { return db.query_int(sql).value_or(std::nullopt).value_or(0); };
  base::json::Value doc = base::json::ordered({
      {"collection_paused", *paused},
      {"site", site_name(db)},
      {"people", count("SELECT COUNT(*) FROM users")},
      {"devices", count("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL")},
      {"backups", std::move(backups)},
  });
  // While restored data wait for a person's confirmation, what the restore carried over.
  if (*paused)
    if (auto carried = stored_carried_events(db))
      doc.members.emplace_back("restore_carried", base::json::ordered({{"carried", carried->carried},
                                                                       {"unreadable", carried->unreadable},
                                                                       {"text", carried_events_text(*carried)}}));
  return base::answer_with_ok(true, std::move(doc));
}

// Returns the plain ASCII name first and then the name that carries the site, both with the same
// stamp.
std::pair<std::string, std::string> backup_download_names(db::Db& db, std::int64_t id) {
  std::string digits;
  if (auto at = db.query_text("SELECT created_at FROM migration_backups WHERE id=?1", id); at && *at)
    for (char c : **at)
      if (c >= '0' && c <= '9') digits += c;
  // Twelve digits reach down to the minute: "2024-05-06 07:08:09" becomes "2024-05-06_0708". A
  // missing row, a failed query or a shorter time falls back to the id, so there is always a
  // stamp.
  const std::string stamp = digits.size() >= 12 ? fmt::format("{}-{}-{}_{}", digits.substr(0, 4), digits.substr(4, 2),
                                                              digits.substr(6, 2), digits.substr(8, 4))
                                                : std::to_string(id);
  std::string site = file_name_safe(site_name(db));
  // Tested after the replacement, on the text that would really stand in the name.
  if (base::trim_space(site).empty()) site = kNoSiteName;
  return {fmt::format(kAsciiNameTemplate, stamp), fmt::format(kDisplayNameTemplate, site, stamp)};
}

std::string upload_label(std::string_view file_name) {
  std::string_view name = file_name;
  // Cuts at either kind of separator, whatever system the name came from: "C:\x\a.sqlite" gives
  // "a.sqlite". A name that ends in a separator becomes empty and takes the default.
  if (const auto cut = name.find_last_of("\\/"); cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.empty()) name = kDefaultUploadName;
  std::string kept;
  std::size_t count = 0;
  each_code_point(name, [&](char32_t c, std::string_view bytes) {
    // The walk cannot be stopped from inside the callback, so the remaining characters are passed
    // over.
    if (count >= kLabelChars) return;
    // Dropped characters do not use up the limit: "a(1).db" is kept as "a1.db", five characters.
    // U+FFFD is excluded by name, so undecodable bytes do not get into the label.
    if (c == ' ' || c == '-' || c == '.' || c == '_' || (c != U'\uFFFD' && platform::is_unicode_alnum(c))) {
      kept += bytes;
      ++count;
    }
  });
  // Reached when no character of the name was acceptable, as with "()".
  if (kept.empty()) return std::string(kUnnamedUploadLabel);
  return fmt::format("{}{}", kUploadLabelPrefix, kept);
}

namespace {

// `write_upload(files, path)` makes the new private file of the upload's bytes: a whole copy of a
// database, with its PINs, password hashes and payroll.
template <class WriteUpload>
base::Outcome<std::int64_t> import_upload(db::Db& db, std::uint64_t size, std::string_view file_name,
                                                       WriteUpload&& write_upload) {
  namespace fs = std::filesystem;
  // Both size limits are checked before the folder is made or swept, so a refused upload leaves
  // the disk untouched.
  if (size == 0) return base::refuse(K::invalid_input, kEmptyUploadText);
  if (size > kMaxUploadBytes) return base::refuse(K::invalid_input, kTooLargeText);
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = make_backup_folder(*folder); !made)
    return base::refuse(K::unavailable, fmt::format("{}{}", kMakeLocalFolderPrefix, made.error().text));
  // Sweeps leftovers of earlier runs before this import creates temporary files of its own.
  if (auto swept = clean_stale_backup_temps(*folder); !swept) return std::unexpected(swept.error());
  const auto since = platform::wall_now().time_since_epoch();
  // The time becomes part of the file names, so a clock before 1970 is refused here, unlike in the
  // folder test.
  if (since.count() < 0) return base::refuse(K::unavailable, "系統時間早於 1970-01-01");
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // The three names share one time and one folder, so each later step is a rename within that
  // folder and not a second copy of the data.
  const std::string uploading = (fs::path(*folder) / fmt::format(".import-{}.uploading", micros)).string();
  const std::string staged = (fs::path(*folder) / fmt::format(".import-{}.sqlite", micros)).string();
  const std::string final_path = (fs::path(*folder) / fmt::format("migration-{}-restored_point.sqlite", micros)).string();

  auto& files = platform::file_writes();
  // Once its catalogue row may stand, the file the row names stays, even when the answer is a failure.
  bool row_may_stand = false;
  // A failed creation returns without removing anything, since the path may hold a file that is
  // not ours. A failure after creation removes the partial file.
  if (auto written = write_upload(files, uploading); !written) {
    if (written.error().step == platform::NewFileStep::create)
      return base::refuse(K::unavailable, fmt::format("{}{}", kStageText, written.error().fault.text));
    (void)files.remove_file(uploading);
    return base::refuse(K::unavailable, fmt::format("{}{}", kWriteUploadText, written.error().fault.text));
  }
  // The steps run in a lambda so that each early return still passes through the cleanup below.
  auto loaded = [&]() -> base::Outcome<std::int64_t> {
    if (auto moved = files.replace_file(uploading, staged); !moved)
      return base::refuse(K::unavailable, fmt::format("{}{}", kRenameStagedText, moved.error().text));
    // Both checks work on the staged name, before the file takes its final one. Their failures
    // count as invalid input because the uploaded file is at fault, not the storage.
    if (auto f = finalize_snapshot_copy(staged); !f) return base::refuse(K::invalid_input, fmt::format("{}{}", kNotUsableText, f.error().text));
    if (auto v = verify_backup_file(staged); !v) return base::refuse(K::invalid_input, fmt::format("{}{}", kNotUsableText, v.error().text));
    if (auto saved = files.replace_file(staged, final_path); !saved)
      return base::refuse(K::unavailable, fmt::format("{}{}", kSaveFailedPrefix, saved.error().text));
    // Taken from the file under its final name, so the digest and size in the row belong to the
    // file the row points to.
    auto digest = backup_file_digest(final_path);
    if (!digest) return std::unexpected(digest.error());
    BackupEntry entry{.label = upload_label(file_name), .kind = std::string(kKindRestoredPoint), .path = final_path,
                      .sha256 = digest->first, .size_bytes = digest->second};
    if (auto inserted = insert_backup_entry(db, entry); !inserted) {
      // A failed insert does not prove that the row is absent, as its commit may still have taken
      // effect. The error is read at once, before another statement on the connection can replace
      // it.
      row_may_stand = db::commit_may_stand(db.last_error());
      return std::unexpected(inserted.error());
    }
    return db.last_insert_rowid();
  }();
  (void)files.remove_file(uploading);
  (void)files.remove_file(staged);
  // Without a row the final file would be an orphan holding a full database, so it is removed. If
  // the row may exist, it must keep its file. When the import stopped earlier there is nothing at
  // this path, and the result is ignored.
  if (!loaded && !row_may_stand) (void)files.remove_file(final_path);
  return loaded;
}

}  // namespace

base::Outcome<std::int64_t> import_backup_file(db::Db& db, std::string_view body,
                                                            std::string_view file_name) {
  return import_upload(db, body.size(), file_name, [&](platform::FileWrites& files, const std::string& path) {
    // For a body held in memory: its bytes are written straight to the temporary file.
    return files.write_new_private_file(path, body);
  });
}

base::Outcome<std::int64_t> import_backup_file(db::Db& db, const UploadedFile& upload,
                                                            std::string_view file_name) {
  return import_upload(db, upload.size, file_name, [&](platform::FileWrites& files, const std::string& path) {
    // For an upload that already lies on disk: it is copied, and the source is left where it is.
    // The limits are applied to the size the upload carries.
    return files.copy_new_private_file(path, upload.path);
  });
}

}  // namespace backup_restore
