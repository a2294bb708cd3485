#include "backup_restore/backup_catalogue.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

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

}  // namespace backup_restore
