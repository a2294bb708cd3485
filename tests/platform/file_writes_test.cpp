// The host's file work: a new file only where none is, a rename over an existing target, and the
// refusals that count as a target held by another program; and what a file put in place this way
// holds after a power cut.
#include "platform/file_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/private_file.h"
#include "support/faulting_files.h"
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
  ASSERT_TRUE(fs.copy_new_private_file(to, from));
  EXPECT_EQ(read_file(to), bytes);

  auto again = fs.copy_new_private_file(to, from);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, platform::NewFileStep::create);
  auto missing = fs.copy_new_private_file(t.file("other"), t.file("no such file"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, platform::NewFileStep::write);
  EXPECT_EQ(missing.error().fault.code, ENOENT);
  EXPECT_TRUE(std::filesystem::exists(t.file("other"))) << "left for the caller to delete, as after a failed write";
}

// A copy of the database is created for the service's account alone, whatever the mask; a file
// for other programs is readable to them.
TEST(FileWrites, PrivateNewFilesAreTheOwnersAlone) {
  testing_support::TempDir t;
  platform::FileWrites& fs = platform::file_writes();
  const mode_t mask = ::umask(022);
  const bool shared = fs.write_new_file(t.file("shared"), "x").has_value();
  const bool written = fs.write_new_private_file(t.file("written"), "x").has_value();
  const bool copied = fs.copy_new_private_file(t.file("copied"), t.file("shared")).has_value();
  ::umask(mask);
  ASSERT_TRUE(shared && written && copied);
  using std::filesystem::perms;
  const auto access_of = [&](const char* name) { return std::filesystem::status(t.file(name)).permissions() & perms::all; };
  EXPECT_EQ(access_of("shared"), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(access_of("written"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(access_of("copied"), perms::owner_read | perms::owner_write);
  auto again = fs.write_new_private_file(t.file("written"), "y");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, platform::NewFileStep::create);
  EXPECT_EQ(read_file(t.file("written")), "x");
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

// Each way a file is put in place, over an old one that was on the disk: once it answered done,
// a power cut right after keeps the new content, and a failed flush of its folder (its last step)
// is answered as a failure, since the move may not outlive a power cut then.
TEST(FileWrites, AFilePutInPlaceOutlivesAPowerCutOnceAnswered) {
  testing_support::FaultingLayer layer;
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> put;
  };
  const Case cases[] = {
      {"rename over", [](const std::string& target) {
         return platform::file_writes().write_new_file(target + ".next", "new") &&
                platform::file_writes().replace_file(target + ".next", target);
       }},
      {"whole contents", [](const std::string& target) { return platform::replace_file_contents(target, "new"); }},
      {"private file", [](const std::string& target) {
         return platform::replace_private_file(target, target + ".tmp", "new").has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t points = 0;
    {
      testing_support::TempDir t;
      std::ofstream(t.file("target")) << "old";
      testing_support::FaultingFiles files;
      ASSERT_TRUE(c.put(t.file("target")));
      points = files.points();
      files.cut_power(testing_support::WriteFault::power_loss);
      files.restart();
      EXPECT_EQ(read_file(t.file("target")), "new");
    }
    testing_support::TempDir t;
    std::ofstream(t.file("target")) << "old";
    testing_support::FaultingFiles files({.at = points, .fault = testing_support::WriteFault::io_error});
    EXPECT_FALSE(c.put(t.file("target"))) << "the folder's flush failed and the move was answered done";
    EXPECT_TRUE(files.fired());
  }
}

}  // namespace
