// The service's refresh of its companion files in the install folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companions/companion_files.h"
#include "companions/companions.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps null bytes and line ends exact. A missing file reads as an empty string, so
// absence is tested with fs::exists instead.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The entry from which the refresh takes the install folder, and in which it records the version.
const std::string kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1E3F642-980B-41A9-A39B-9A7C3E3B7B15}_is1";

TEST(CompanionFiles, ReplacedUnchangedAndLeftovers) {
  testing_support::TempDir dir;
  const auto& f = dir.path();
  // The length is explicit because the content holds a null byte: four letters, the null and "v2"
  // make 7. Built from the bare literal, the view would end after "tray".
  const std::vector<companions::CompanionFile> files = {{"uninstall_service.sh", "script v2"},
                                                        {"orvi-access-tray", std::string_view("tray\0v2", 7)}};
  // The script starts out with older contents and the tray program is absent, so one run covers
  // both replacing and creating.
  write(f / "uninstall_service.sh", "script v1");
  write(f / "orvi-access-tray.old", "left from an earlier refresh");

  // Trailing separators are dropped before the names are joined.
  auto report = companions::refresh_companions_at(f.string() + "\\\\", files);
  ASSERT_TRUE(report.folder_found);
  // The tray update is announced, while the script's successful update adds no line.
  EXPECT_EQ(report.lines, std::vector<std::string>{"系統列程式已更新為 " ORVI_VERSION "；下次開啟系統列時生效"});
  EXPECT_EQ(read(f / "uninstall_service.sh"), "script v2");
  EXPECT_EQ(read(f / "orvi-access-tray"), std::string("tray\0v2", 7));
  for (const char* leftover : {"uninstall_service.sh.old", "uninstall_service.sh.new", "orvi-access-tray.old",
                               "orvi-access-tray.new"})
    EXPECT_FALSE(fs::exists(f / leftover)) << leftover;

  // The second run gets identical contents. An unchanged modification time shows that the file was
  // compared and left alone, not rewritten with the same bytes.
  const auto written = fs::last_write_time(f / "orvi-access-tray");
  report = companions::refresh_companions_at(f.string(), files);
  EXPECT_TRUE(report.lines.empty());
  EXPECT_EQ(fs::last_write_time(f / "orvi-access-tray"), written);
  EXPECT_EQ(companions::refresh_companion_file(f, "orvi-access-tray", std::string_view("tray\0v2", 7)),
            companions::Refreshed::Unchanged);

  // A folder that does not exist and an empty path are both reported through folder_found.
  EXPECT_FALSE(companions::refresh_companions_at((f / "missing").string(), files).folder_found);
  EXPECT_FALSE(companions::refresh_companions_at("", files).folder_found);
}

TEST(CompanionFiles, EachFileFailsOnItsOwn) {
  testing_support::TempDir dir;
  const auto& f = dir.path();
  // A folder where the new script would be written: the script fails, the tray program does not.
  fs::create_directories(f / "uninstall_service.sh.new");
  auto report = companions::refresh_companions_at(f.string(), {{"uninstall_service.sh", "s"}, {"orvi-access-tray", "t"}});
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_TRUE(report.lines[0].starts_with("更新移除腳本失敗：uninstall_service.sh："));
  // The line must go on after the colon with a reason. Its wording is not compared, just its
  // presence.
  EXPECT_GT(report.lines[0].size(), std::string("更新移除腳本失敗：uninstall_service.sh：").size());
  EXPECT_TRUE(report.lines[1].starts_with("系統列程式已更新為 "));
  EXPECT_EQ(read(f / "orvi-access-tray"), "t");
  EXPECT_FALSE(fs::exists(f / "uninstall_service.sh"));

  // The roles are now swapped: the tray program's .new name is blocked and the script's is freed.
  // The script succeeds silently, which leaves one line in the report.
  fs::create_directories(f / "orvi-access-tray.new");
  fs::remove(f / "uninstall_service.sh.new");
  report = companions::refresh_companions_at(f.string(), {{"uninstall_service.sh", "s"}, {"orvi-access-tray", "t2"}});
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_TRUE(report.lines[0].starts_with("更新系統列程式失敗：orvi-access-tray："));
  EXPECT_EQ(read(f / "orvi-access-tray"), "t");  // the old program stays in place
}

TEST(CompanionFiles, TheServiceRefreshReadsTheInstallEntry) {
  testing_support::TempDir dir;
  // Keeps the test's entry out of the real registry. The switch is global, so it is turned back at
  // the end.
  platform::registry::use_memory_for_tests(true);
  companions::refresh_companions();  // no entry: nothing at all
  EXPECT_FALSE(platform::registry::get_key_text(kUninstallKey, "DisplayVersion"));

  ASSERT_TRUE(platform::registry::set_key_text(kUninstallKey, "InstallLocation", dir.path().string() + "/"));
  companions::refresh_companions();
  // The refresh also writes the running version into the entry, which had no DisplayVersion
  // before.
  EXPECT_EQ(platform::registry::get_key_text(kUninstallKey, "DisplayVersion"), ORVI_VERSION);
  const auto script = read(dir.path() / "uninstall_service.sh");
  EXPECT_TRUE(script.starts_with("#!/bin/bash"));
  EXPECT_NE(script.find("尚有未核對的卡機撤權；服務、程式與資料均保留。"), std::string::npos);
  // The placeholder must have been replaced by the time the script is written to the folder.
  EXPECT_EQ(script.find("@ORVI_CLOUD_BASE_URL@"), std::string::npos);
  platform::registry::use_memory_for_tests(false);
}

}  // namespace
