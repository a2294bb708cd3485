/*
 * Keeps the uninstall script and the tray program in the install folder equal to the copies
 * carried in the executable. refresh_companions reads the folder from the registry, checks it and
 * passes the file list to refresh_companions_at, which runs refresh_companion_file on each file
 * and turns the results into lines for standard error. A file that differs is swapped in by
 * renames, so a failed write leaves the installed one untouched. The version is written to the
 * uninstall entry last, whenever the folder was found, even if a file could not be replaced.
 */
#include "companions/companions.h"

#include "companions/companion_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/file_writes.h"
#include "platform/registry_store.h"

// The tray program is placed into the main program's file at link time; a build without it (the
// test program) sees an empty one.
extern "C" {
// Weak symbols that nothing defines have a null address, which is why tray_program tests both
// before it subtracts them.
extern const unsigned char orvi_tray_program_start[] __attribute__((weak));
extern const unsigned char orvi_tray_program_end[] __attribute__((weak));
}

namespace companions {
namespace {

#include "uninstall_script.inc"

constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1E3F642-980B-41A9-A39B-9A7C3E3B7B15}_is1";
constexpr std::string_view kInstallLocation = "InstallLocation";
constexpr std::string_view kDisplayVersion = "DisplayVersion";
#ifdef _WIN32
constexpr std::string_view kScriptName = "uninstall_service.ps1";
constexpr std::string_view kTrayName = "orvi-access-tray.exe";
#else
constexpr std::string_view kScriptName = "uninstall_service.sh";
constexpr std::string_view kTrayName = "orvi-access-tray";
#endif
constexpr auto kFileFault = FMT_STRING("{}：{}");
constexpr auto kScriptFailed = FMT_STRING("更新移除腳本失敗：{}");
constexpr auto kTrayFailed = FMT_STRING("更新系統列程式失敗：{}");
constexpr auto kTrayUpdated = FMT_STRING("系統列程式已更新為 {}；下次開啟系統列時生效");
// Counted in UTF-16 units of two bytes: 1023 and the closing NUL make 1024 units, or 2048 bytes.
constexpr std::size_t kLocationUnits = 1023;  // 2048 bytes with the closing NUL

std::string fault(const std::string& name, const std::error_code& ec) { return fmt::format(kFileFault, name, ec.message()); }

// A file that is missing or cannot be read counts as different, so the refresh goes on to write it
// instead of stopping here.
bool same_content(const std::filesystem::path& target, std::string_view content) {
  std::ifstream in(target, std::ios::binary);
  if (!in) return false;
  std::ostringstream got;
  got << in.rdbuf();
  return !in.bad() && got.str() == content;
}

std::string_view tray_program() {
  if (!orvi_tray_program_start || !orvi_tray_program_end) return {};
  return {reinterpret_cast<const char*>(orvi_tray_program_start),
          static_cast<std::size_t>(orvi_tray_program_end - orvi_tray_program_start)};
}

}  // namespace

std::expected<Refreshed, std::string> refresh_companion_file(const std::filesystem::path& folder,
                                                             const std::string& name, std::string_view content) {
  const auto target = folder / name;
  const auto fresh = folder / (name + ".new");
  const auto old = folder / (name + ".old");
  if (same_content(target, content)) return Refreshed::Unchanged;
  auto& files = platform::host_file_writes();
  const auto gone_or_absent = [&](const std::filesystem::path& p) {
    auto gone = files.remove_file(p.string());
    return gone || gone.error().code == ENOENT;
  };
  (void)gone_or_absent(fresh);  // left by a refresh that stopped
  // The full content goes to the .new name first; until the renames below, the installed file has
  // not been touched.
  if (auto written = files.write_new_file(fresh.string(), content); !written) {
    (void)gone_or_absent(fresh);
    return std::unexpected(fault(name, std::error_code(written.error().fault.code, std::generic_category())));
  }
  // The tray program keeps its mode: it must stay runnable.
  std::error_code ec;
  std::filesystem::permissions(fresh, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec, ec);
  (void)gone_or_absent(old);
  // On a first placement there is no target, so nothing is moved aside and no .old exists.
  if (std::filesystem::exists(target, ec)) {
    if (auto kept = files.replace_file(target.string(), old.string()); !kept)
      return std::unexpected(fault(name, std::error_code(kept.error().code, std::generic_category())));
  }
  // If the new file cannot take the name, the old one is moved back, so that the folder is not
  // left without it. The error reported is that of the failed placement; the outcome of moving
  // back is ignored.
  if (auto placed = files.replace_file(fresh.string(), target.string()); !placed) {
    const auto error = fault(name, std::error_code(placed.error().code, std::generic_category()));
    (void)files.replace_file(old.string(), target.string());
    return std::unexpected(error);
  }
  (void)gone_or_absent(old);  // a running tray program stays as .old until the next refresh
  return Refreshed::Replaced;
}

RefreshReport refresh_companions_at(const std::string& install_location, const std::vector<CompanionFile>& files) {
  RefreshReport report;
  // Trailing separators are dropped, so "C:\Orvi\" becomes "C:\Orvi". A location made only of
  // separators ends up empty and counts as not found.
  std::string location = install_location;
  while (!location.empty() && (location.back() == '\\' || location.back() == '/')) location.pop_back();
  std::error_code ec;
  if (location.empty() || !std::filesystem::is_directory(location, ec)) return report;
  report.folder_found = true;
  const std::filesystem::path folder(location);
  // Done for every file up front, because refresh_companion_file returns early for unchanged
  // content and would then never reach its own removal of .old.
  for (const auto& f : files) (void)platform::host_file_writes().remove_file((folder / (f.name + ".old")).string());
  for (const auto& f : files) {
    auto done = refresh_companion_file(folder, f.name, f.content);
    const bool tray = f.name == kTrayName;
    // A replaced script gives no line; only failures and a replaced tray program do. One failed
    // file does not stop the ones after it.
    if (!done) report.lines.push_back(tray ? fmt::format(kTrayFailed, done.error()) : fmt::format(kScriptFailed, done.error()));
    else if (tray && *done == Refreshed::Replaced) report.lines.push_back(fmt::format(kTrayUpdated, ORVI_VERSION));
  }
  return report;
}

void refresh_companions() {
  auto location = platform::registry::get_key_text(kUninstallKey, kInstallLocation);
  // An embedded NUL would cut the path short in system calls and name another folder, so such a
  // value is dropped.
  if (!location || location->find('\0') != std::string::npos) return;
  // A value that does not fit the installer's 1024-unit buffer is not read.
  std::size_t units = 0;
  // Counts UTF-16 units from UTF-8 bytes: a continuation byte adds 0, the lead byte of a four-byte
  // character adds 2 for its surrogate pair, and other bytes add 1. So "門" (three bytes) counts 1
  // and an emoji of four bytes counts 2.
  for (unsigned char c : *location) units += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
  if (units > kLocationUnits) return;
  const std::string_view script(reinterpret_cast<const char*>(uninstall_script), uninstall_script_size);
  std::vector<CompanionFile> files = {{std::string(kScriptName), script}};
  // A build that carries no tray program leaves the installed one alone.
  if (auto tray = tray_program(); !tray.empty()) files.push_back({std::string(kTrayName), tray});
  auto report = refresh_companions_at(*location, files);
  // Returning here also skips the version write, so the entry keeps its old version when its
  // folder is gone.
  if (!report.folder_found) return;
  for (const auto& line : report.lines) fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
  (void)platform::registry::set_key_text(kUninstallKey, kDisplayVersion, ORVI_VERSION);
}

}  // namespace companions
