// Punch files into the export folder through temporary files, with a target held by another
// program and a full disk; and the folder test.
#include "punch_export/export_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"
#include "punch_export/file_double.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using punch_export::PunchFile;
using punch_export::write_export_files;
using punch_export_test::FileDouble;

// Binary mode keeps the CR LF line ends as they are on disk, so the comparisons cover the exact
// bytes. A file that cannot be opened reads as empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every name in the folder, hidden ones included.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The first write has to create both missing folder levels, the second replaces a file that is
// already there. The blanks around the name are trimmed before use, and rows is the sum over the
// files, here 2 + 1 = 3. An empty list succeeds with no names.
TEST(ExportFiles, ReplaceTheirTargetsWholeAndLeaveNoTemporaryFile) {
  testing_support::TempDir t;
  const fs::path dir = t.path() / "out" / "punches";
  std::vector<PunchFile> files = {{"20240501.txt", "old\r\n", 1}};
  ASSERT_TRUE(write_export_files(dir.string(), files));
  files = {{" 20240501.txt ", "a\r\nb\r\n", 2}, {"20240502.txt", "c\r\n", 1}};
  auto written = write_export_files(dir.string(), files);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(written->names, (std::vector<std::string>{"20240501.txt", "20240502.txt"}));
  EXPECT_EQ(written->rows, 3u);
  EXPECT_EQ(read_file(dir / "20240501.txt"), "a\r\nb\r\n");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"20240501.txt", "20240502.txt"}));
  auto none = write_export_files(dir.string(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->names.empty());
}

// Separators of both kinds, the colon and the wildcards are refused whatever platform the test
// runs on. The name is checked before anything is written, so not even a temporary file appears.
TEST(ExportFiles, RefuseNamesThatLeaveTheFolder) {
  testing_support::TempDir t;
  for (const char* name : {"", "  ", ".", "..", "a/b.txt", "a\\b.txt", "c:x", "a*", "a?", "a\"", "a<", "a>", "a|"}) {
    const std::vector<PunchFile> files = {{name, "x", 1}};
    auto written = write_export_files(t.path().string(), files);
    ASSERT_FALSE(written) << name;
    EXPECT_TRUE(written.error().text.starts_with("匯出檔名無效：")) << written.error().text;
  }
  EXPECT_TRUE(names_in(t.path()).empty());
}

TEST(ExportFiles, TryALockedTargetFourTimesThenGiveUpAndRemoveTheTemporaryFile) {
  testing_support::TempDir t;
  FileDouble disk;
  // These three codes are taken as a target held by another program and are worth another try.
  for (int code : {EACCES, EPERM, EEXIST}) {
    // A name for each code keeps the rename counts of the double apart.
    const std::string name = "locked" + std::to_string(code) + ".txt";
    disk.lock_target(name, code);
    const std::vector<PunchFile> files = {{name, "x\r\n", 1}};
    const auto start = std::chrono::steady_clock::now();
    auto written = write_export_files(t.path().string(), files);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("更新目標檔案 " + name + " 失敗（可能正被其他程式鎖定）：")) << written.error().text;
    EXPECT_EQ(disk.renames_of(name), 4);
    // Four attempts have three pauses between them, which together take at least 300 milliseconds.
    EXPECT_GE(spent, std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(names_in(t.path()).empty());

  // Released before the last attempt: the file goes into place.
  disk.lock_target("busy.txt", EACCES, 3);
  const std::vector<PunchFile> busy = {{"busy.txt", "y\r\n", 1}};
  ASSERT_TRUE(write_export_files(t.path().string(), busy));
  EXPECT_EQ(read_file(t.path() / "busy.txt"), "y\r\n");

  // Any other refusal is not waited for.
  disk.lock_target("gone.txt", ENOENT);
  const std::vector<PunchFile> gone = {{"gone.txt", "z\r\n", 1}};
  EXPECT_FALSE(write_export_files(t.path().string(), gone));
  EXPECT_EQ(disk.renames_of("gone.txt"), 1);
}

// The new content goes to a temporary file first and reaches the target only by a rename. When the
// disk fills up during the write, that rename never happens and the old punches stay readable. The
// message names the target file, which the user knows.
TEST(ExportFiles, AFullDiskKeepsTheOldFileAndRemovesTheTemporaryOne) {
  testing_support::TempDir t;
  std::vector<PunchFile> files = {{"20240501.txt", "old\r\n", 1}};
  ASSERT_TRUE(write_export_files(t.path().string(), files));
  FileDouble disk;
  disk.fill_disk_for("20240501.txt");
  files = {{"20240501.txt", "new\r\n", 1}};
  auto written = write_export_files(t.path().string(), files);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("寫入暫存檔 20240501.txt 失敗：")) << written.error().text;
  // The system's own reason must be part of the message, so that a full disk can be told from a
  // missing permission.
  EXPECT_NE(written.error().text.find(std::strerror(ENOSPC)), std::string::npos) << written.error().text;
  EXPECT_EQ(read_file(t.path() / "20240501.txt"), "old\r\n");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"20240501.txt"});
}

TEST(ExportFiles, AFolderThatCannotBeMadeIsNamed) {
  testing_support::TempDir t;
  // An ordinary file stands where a parent folder would be needed, so creating the folder fails
  // whatever rights the test runs with.
  std::ofstream(t.path() / "file") << "x";
  const std::vector<PunchFile> files = {{"a.txt", "x", 1}};
  auto written = write_export_files((t.path() / "file" / "sub").string(), files);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("無法建立或開啟轉存資料夾：")) << written.error().text;
}

// The folder test trims the path, creates missing levels, writes a file of its own and removes it
// again. Blank, relative and plain-file paths are refused with messages of their own, while a path
// below a file is noticed only when the folder cannot be made.
TEST(FolderTest, MakesTheFolderLeavesItEmptyAndRefusesWhatCannotServe) {
  testing_support::TempDir t;
  const fs::path made = t.path() / "new" / "deeper";
  ASSERT_TRUE(punch_export::test_export_folder("  " + made.string() + " "));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(names_in(made).empty());

  std::ofstream(t.path() / "plain.txt") << "x";
  struct Case {
    std::string folder, refusal;
  } cases[] = {
      {"   ", "請填寫轉存資料夾路徑"},
      {"backup/out", "轉存路徑必須是絕對路徑，例如 D:\\701_Output 或 \\\\主機\\共用資料夾"},
      {(t.path() / "plain.txt").string(), "此路徑是檔案，請指定資料夾"},
      {(t.path() / "plain.txt" / "sub").string(), "無法建立或開啟轉存資料夾："},
  };
  for (const auto& c : cases) {
    auto tested = punch_export::test_export_folder(c.folder);
    ASSERT_FALSE(tested) << c.folder;
    EXPECT_TRUE(tested.error().text.starts_with(c.refusal)) << tested.error().text;
  }

  // A full disk while the test file is written: the file goes again, the failure is told.
  FileDouble disk;
  const std::string test_file = ".orvi-punch-export-test-";
  // The real name goes on with the process id and a time, so only its fixed beginning can be given
  // to the double.
  disk.fill_disk_for(test_file);
  auto tested = punch_export::test_export_folder(t.path().string());
  ASSERT_FALSE(tested);
  EXPECT_TRUE(tested.error().text.starts_with("轉存資料夾寫入測試失敗：")) << tested.error().text;
  EXPECT_NE(tested.error().text.find("並確認資料夾有寫入權限）"), std::string::npos) << tested.error().text;
  // The folder already holds entries from the steps above, so the check looks for leftover test
  // files only and not for an empty folder.
  for (const auto& n : names_in(t.path())) EXPECT_FALSE(n.starts_with(test_file)) << n;
}

// With the clock fixed, the name that the folder test will choose can be worked out and taken
// beforehand. The test file must then be created only if absent: the call fails and the other
// content stays, neither overwritten nor deleted.
TEST(FolderTest, NeverOverwritesAFileOfTheTestFileName) {
  testing_support::TempDir t;
  // A clock later than any other use in this process, so that the name's time is the clock's.
  const platform::WallTime at = std::chrono::sys_days(std::chrono::year(2200) / 1 / 1);
  platform::set_wall_clock_for_tests([at] { return at; });
  // The year 2200 still fits: a signed 64-bit count of nanoseconds since 1970 runs until 2262.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const fs::path taken =
      t.path() / (".orvi-punch-export-test-" + std::to_string(platform::current_process_id()) + "-" +
                  std::to_string(ns) + ".tmp");
  std::ofstream(taken) << "someone else's";
  auto tested = punch_export::test_export_folder(t.path().string());
  // The clock is given back before the assertions, because a failed ASSERT returns at once and
  // would leave it fixed for later tests.
  platform::set_wall_clock_for_tests({});
  ASSERT_FALSE(tested);
  EXPECT_TRUE(tested.error().text.starts_with("轉存資料夾無法寫入：")) << tested.error().text;
  EXPECT_EQ(read_file(taken), "someone else's");
}

}  // namespace
