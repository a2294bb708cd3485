// The host's file work: a new file only where none is, a rename over an existing target, and the
// refusals that count as a target held by another program.
#include "platform/file_writes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileWrites, ANewFileNeverReplacesOneAndARenameDoes) {
  testing_support::TempDir t;
  platform::FileWrites& fs = platform::file_writes();
  const std::string a = t.file("a"), b = t.file("b");
  ASSERT_TRUE(fs.write_new_file(a, "first"));
  auto again = fs.write_new_file(a, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, platform::NewFileStep::create);
  EXPECT_EQ(again.error().fault.code, EEXIST);
  EXPECT_FALSE(again.error().fault.text.empty());
  EXPECT_EQ(read_file(a), "first");

  ASSERT_TRUE(fs.write_new_file(b, "newer"));
  ASSERT_TRUE(fs.replace_file(b, a));
  EXPECT_EQ(read_file(a), "newer");
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_FALSE(fs.replace_file(b, a));
  ASSERT_TRUE(fs.remove_file(a));
  EXPECT_EQ(fs.remove_file(a).error().code, ENOENT);
}

TEST(FileWrites, ACopiedNewFileHoldsEveryByteAndNeverReplacesOne) {
  testing_support::TempDir t;
  platform::FileWrites& fs = platform::file_writes();
  // Longer than one piece of the copy, with bytes of every value.
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  const std::string from = t.file("from"), to = t.file("to");
  ASSERT_TRUE(fs.write_new_file(from, bytes));
  ASSERT_TRUE(fs.copy_new_file(to, from));
  EXPECT_EQ(read_file(to), bytes);

  auto again = fs.copy_new_file(to, from);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, platform::NewFileStep::create);
  auto missing = fs.copy_new_file(t.file("other"), t.file("no such file"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, platform::NewFileStep::write);
  EXPECT_EQ(missing.error().fault.code, ENOENT);
  EXPECT_TRUE(std::filesystem::exists(t.file("other"))) << "left for the caller to delete, as after a failed write";
}

TEST(FileWrites, FoldersAreMadeWithTheirParentsButNotOverAFile) {
  testing_support::TempDir t;
  platform::FileWrites& fs = platform::file_writes();
  ASSERT_TRUE(fs.make_folders(t.file("x/y/z")));
  ASSERT_TRUE(fs.make_folders(t.file("x/y/z")));
  EXPECT_TRUE(std::filesystem::is_directory(t.file("x/y/z")));
  std::ofstream(t.file("plain")) << "x";
  EXPECT_FALSE(fs.make_folders(t.file("plain")));
  EXPECT_FALSE(fs.make_folders(t.file("plain/sub")));
  EXPECT_FALSE(fs.write_new_file(t.file("missing/f"), "x"));
}

TEST(FileWrites, OnlyAccessDeniedAndAnExistingFileCountAsALockedTarget) {
  for (int code : {EACCES, EPERM, EEXIST}) EXPECT_TRUE(platform::target_locked({code, ""})) << code;
  for (int code : {0, ENOENT, ENOSPC, EXDEV, EISDIR}) EXPECT_FALSE(platform::target_locked({code, ""})) << code;
}

}  // namespace
