// The process list read from the system: a program of a name of this test's own is seen while
// it runs, in any letter case, and no longer once it has ended.
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(ProcessList, SeesARunningProgramByItsImageNameUntilItEnds) {
  testing_support::TempDir dir;
  // Unique per test process and within the 15 bytes the system keeps of a name.
  const std::string name = "orvi-pl-" + std::to_string(getpid() % 10000000);
  const std::string exe = dir.file(name);
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);
  std::string arg0 = name, arg1 = "600";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {  // the new process may show its name a moment late
    auto running = platform::program_running(name);
    ASSERT_TRUE(running);
    seen = *running;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(platform::program_running(upper).value_or(false), true);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(platform::program_running(name).value_or(true), false);
}

}  // namespace
