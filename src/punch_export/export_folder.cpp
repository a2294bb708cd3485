#include "punch_export/export_folder.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/strings.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "punch_export/export_settings_rules.h"

namespace punch_export {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTempNameTemplate = ".{}.tmp-{}-{}-{}";
constexpr std::string_view kTestFileTemplate = ".orvi-punch-export-test-{}-{}.tmp";
constexpr std::string_view kFolderErrorTemplate =
    "{}：{}（若本服務以系統帳號執行，網路磁碟請改用 UNC 路徑如 \\\\主機\\共用資料夾，並確認資料夾有寫入權限）";
constexpr std::string_view kForbiddenNameChars = "/\\:*?\"<>|";
// The waits between the attempts at a locked target.
constexpr std::array kLockedRetryWaits = {50ms, 100ms, 150ms};

std::string in_folder(std::string_view folder, std::string_view name) {
  return (std::filesystem::path(std::string(folder)) / std::string(name)).string();
}

bool usable_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(kForbiddenNameChars) == std::string_view::npos;
}

// The rename, tried again while another program holds the target.
platform::FileStatus replace_with_retries(platform::FileWrites& fs, const std::string& from, const std::string& to) {
  platform::FileStatus moved = fs.replace_file(from, to);
  for (auto wait : kLockedRetryWaits) {
    if (moved || !platform::target_locked(moved.error())) break;
    std::this_thread::sleep_for(wait);
    moved = fs.replace_file(from, to);
  }
  return moved;
}

}  // namespace

std::uint64_t unique_name_nanoseconds() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = platform::wall_now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t now = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  std::uint64_t prev = last.load();
  std::uint64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

std::string folder_error_message(std::string_view prefix, const platform::FileFault& fault) {
  return fmt::format(kFolderErrorTemplate, prefix, fault.text);
}

base::Outcome<WrittenFiles> write_export_files(std::string_view folder, std::span<const PunchFile> files) {
  platform::FileWrites& fs = platform::file_writes();
  if (auto made = fs.make_folders(std::string(folder)); !made)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kFolderUnusableText, made.error().text));
  WrittenFiles out;
  if (files.empty()) return out;
  const int pid = platform::current_process_id();
  const std::uint64_t ns = unique_name_nanoseconds();
  for (std::size_t index = 0; index < files.size(); ++index) {
    const PunchFile& file = files[index];
    const std::string name(base::trim_space(file.name));
    if (!usable_file_name(name))
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadExportFileNameText, name));
    const std::string target = in_folder(folder, name);
    const std::string temp = in_folder(folder, fmt::format(kTempNameTemplate, name, pid, ns, index));
    if (auto written = fs.write_new_file(temp, file.bytes); !written) {
      if (written.error().step == platform::NewFileStep::create)
        return base::refuse(base::RefusalKind::unavailable,
            fmt::format(kTempCreateFailedText, name, written.error().fault.text));
      (void)fs.remove_file(temp);
      return base::refuse(base::RefusalKind::unavailable,
          fmt::format(kTempWriteFailedText, name, written.error().fault.text));
    }
    if (auto moved = replace_with_retries(fs, temp, target); !moved) {
      (void)fs.remove_file(temp);
      return base::refuse(base::RefusalKind::unavailable,
          fmt::format(kTargetReplaceFailedText, name, moved.error().text));
    }
    out.names.push_back(name);
    out.rows += file.rows;
  }
  return out;
}

base::Outcome<void> test_export_folder(std::string_view folder_text) {
  auto folder = check_export_folder(folder_text);
  if (!folder) return std::unexpected(folder.error());
  platform::FileWrites& fs = platform::file_writes();
  if (auto made = fs.make_folders(*folder); !made)
    return base::refuse(base::RefusalKind::unavailable, folder_error_message(kTestFolderUnusablePrefix, made.error()));
  const std::string file =
      in_folder(*folder, fmt::format(kTestFileTemplate, platform::current_process_id(), unique_name_nanoseconds()));
  auto written = fs.write_new_file(file, kTestFileContent);
  if (!written && written.error().step == platform::NewFileStep::create)
    return base::refuse(base::RefusalKind::unavailable,
        folder_error_message(kTestFileRefusedPrefix, written.error().fault));
  auto removed = fs.remove_file(file);
  if (!written)
    return base::refuse(base::RefusalKind::unavailable,
        folder_error_message(kTestWriteFailedPrefix, written.error().fault));
  if (!removed)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kTestFileStaysText, removed.error().text));
  return {};
}

}  // namespace punch_export
