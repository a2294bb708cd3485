#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Waits for an orphan that this test process adopted; its status, or -1 after the time-out.
int wait_adopted(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return -1;
}

pid_t read_pid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

class ChildJobTest : public ::testing::Test {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  TempDir dir;
};

TEST_F(ChildJobTest, AChildOfTheJobEndsWhenItsStarterEnds) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t helper = fork();
  if (helper == 0) {
    auto job = platform::create_child_job();
    auto child = platform::start_child_process({"sleep", "30"}, &*job);
    pid_t pid = child ? child->pid : -1;
    (void)!write(pipefd[1], &pid, sizeof pid);
    _exit(0);
  }
  close(pipefd[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(read(pipefd[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  close(pipefd[0]);
  ASSERT_GT(sleeper, 0);
  waitpid(helper, nullptr, 0);
  int status = wait_adopted(sleeper);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(ChildJobTest, EndingTheProcessAlsoEndsWhatTheChildStarted) {
  const std::string pid_file = dir.file("grandchild.pid");
  pid_t helper = fork();
  if (helper == 0) {
    auto job = platform::create_child_job();
    auto child = platform::start_child_process({"sh", "-c", "sleep 30 & echo $! > " + pid_file + "; wait"}, &*job);
    if (!child) _exit(3);
    if (read_pid(pid_file) <= 0) _exit(4);
    platform::end_process(0);
  }
  int helper_status = 0;
  waitpid(helper, &helper_status, 0);
  ASSERT_TRUE(WIFEXITED(helper_status));
  ASSERT_EQ(WEXITSTATUS(helper_status), 0);
  pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  int status = wait_adopted(grandchild);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ChildProcess, ReportsExitStatusAndStartFailures) {
  auto child = platform::start_child_process({"sh", "-c", "exit 3"}, nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(platform::wait_child(*child), 3);

  auto missing = platform::start_child_process({"/nonexistent/orvi-helper"}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto job = platform::create_child_job();
  auto sleeper = platform::start_child_process({"sleep", "30"}, &*job);
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(platform::try_wait_child(*sleeper));
  platform::kill_child(*sleeper);
  EXPECT_EQ(platform::wait_child(*sleeper), 128 + SIGKILL);
}

TEST(ChildProcess, OwnEnvironmentAndNullStreams) {
  platform::ChildOptions options;
  options.environment = {{"HOME", "/elsewhere"}, {"ORVI_TEST_ADDED", "1"}};
  options.null_streams = true;
  // Replaced and added variables, the rest inherited, every standard stream on the null device.
  auto child = platform::start_child_process(
      {"sh", "-c",
       "[ \"$HOME\" = /elsewhere ] && [ \"$ORVI_TEST_ADDED\" = 1 ] && [ -n \"$PATH\" ] && "
       "for f in 0 1 2; do [ \"$(readlink /proc/$$/fd/$f)\" = /dev/null ] || exit 9; done"},
      nullptr, options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(platform::wait_child(*child), 0);
}

TEST(ChildProcess, AChildReapedElsewhereCountsAsEnded) {
  auto child = platform::start_child_process({"sh", "-c", "exit 0"}, nullptr);
  ASSERT_TRUE(child);
  int status = 0;
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_EQ(platform::try_wait_child(*child), -1);
}

TEST(ChildProcessJob, IsCreatedOnceForTheProcess) {
  const auto& job = platform::child_process_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(&platform::child_process_job(), &job);
}

}  // namespace
