#include "backup_restore/backup_catalogue.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "backup_restore/collection_hold.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "platform/process.h"

namespace backup_restore {
namespace {

constexpr const char* kNotAbsoluteText = "備份位置必須是絕對路徑";
constexpr const char* kMakeFolderText = "無法建立備份資料夾：";
constexpr const char* kNotWritableText = "備份位置無法寫入：";
constexpr const char* kWriteFailedText = "備份位置寫入測試失敗：";
constexpr const char* kRemoveFailedText = "寫入測試成功，但暫存檔無法移除：";
constexpr std::string_view kWriteTestBytes = "Orvi Access backup path write test\n";
constexpr auto kWriteTestName = ".orvi-access-write-test-{}-{}.tmp";

constexpr int kListedRows = 80;
constexpr std::string_view kNoSiteName = "orvi-access";
constexpr auto kAsciiNameTemplate = "orvi-access-backup-{}.sqlite";
constexpr auto kDisplayNameTemplate = "{}_{}.sqlite";
constexpr std::string_view kNameUnsafe = "\\/:*?\"<>|";

// Characters that no file name on the user's side may hold, or that would bend a header.
std::string file_name_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '_';
      i += 2;
    } else if (c < 0x20 || c == 0x7F || kNameUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view detail) {
  return std::unexpected(fmt::format("{}{}", prefix, detail));
}

}  // namespace

std::expected<void, std::string> test_backup_folder(const std::string& path) {
  namespace fs = std::filesystem;
  if (!fs::path(path).is_absolute()) return std::unexpected(std::string(kNotAbsoluteText));
  auto& files = platform::file_writes();
  if (auto made = files.make_folders(path); !made) return fail(kMakeFolderText, made.error().text);
  const auto since = platform::wall_now().time_since_epoch();
  const long long ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::string probe = (fs::path(path) / fmt::format(kWriteTestName, platform::current_process_id(), ns)).string();
  auto written = files.write_new_file(probe, kWriteTestBytes);
  if (!written && written.error().step == platform::NewFileStep::create)
    return fail(kNotWritableText, written.error().fault.text);
  auto removed = files.remove_file(probe);
  if (!written) return fail(kWriteFailedText, written.error().fault.text);
  if (!removed) return fail(kRemoveFailedText, removed.error().text);
  return {};
}

std::string site_name(db::Db& db) {
  auto v = db.query_text("SELECT value FROM app_settings WHERE key='company_name'");
  if (!v || !*v) return {};
  return std::string(base::trim_space(**v));
}

std::expected<std::string, std::string> list_backups(db::Db& db) {
  auto paused = collection_hold_active(db);
  if (!paused) return std::unexpected(paused.error().display());
  auto rows = db.query_rows(
      "SELECT id,label,kind,created_at,path,sha256,size_bytes FROM migration_backups ORDER BY id DESC LIMIT ?1",
      kListedRows);
  if (!rows) return std::unexpected(rows.error().display());
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  base::json::Array backups;
  for (const db::Row& r : *rows) {
    std::error_code ec;
    const std::filesystem::path file(r[4].s);
    const bool valid = path_inside_folder(*folder, r[4].s) && std::filesystem::is_regular_file(file, ec) &&
                       static_cast<std::int64_t>(std::filesystem::file_size(file, ec)) == r[6].i && !ec;
    backups.push_back(base::json::ordered({{"id", r[0].i}, {"label", r[1].s}, {"kind", r[2].s},
                                           {"created_at", r[3].s}, {"size_bytes", r[6].i}, {"valid", valid}}));
  }
  const auto count = [&](std::string_view sql) { return db.query_int(sql).value_or(std::nullopt).value_or(0); };
  return base::json::dump(base::json::ordered({
      {"ok", true},
      {"collection_paused", *paused},
      {"site", site_name(db)},
      {"people", count("SELECT COUNT(*) FROM users")},
      {"devices", count("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL")},
      {"backups", std::move(backups)},
  }));
}

std::pair<std::string, std::string> backup_download_names(db::Db& db, std::int64_t id) {
  std::string digits;
  if (auto at = db.query_text("SELECT created_at FROM migration_backups WHERE id=?1", id); at && *at)
    for (char c : **at)
      if (c >= '0' && c <= '9') digits += c;
  const std::string stamp = digits.size() >= 12 ? fmt::format("{}-{}-{}_{}", digits.substr(0, 4), digits.substr(4, 2),
                                                              digits.substr(6, 2), digits.substr(8, 4))
                                                : std::to_string(id);
  std::string site = file_name_safe(site_name(db));
  if (base::trim_space(site).empty()) site = kNoSiteName;
  return {fmt::format(kAsciiNameTemplate, stamp), fmt::format(kDisplayNameTemplate, site, stamp)};
}

}  // namespace backup_restore
