// Programs run with their output captured, ended when they hang, and started detached.
#include "platform/child_capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

std::optional<int> wait_end(platform::CapturedChild& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = platform::poll_captured_child(child);
    if (!r) return std::nullopt;
    if (*r) return **r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(ChildCapture, CapturesStandardOutputOnlyWithTheExitStatus) {
  auto child = platform::start_captured_child({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_end(*child), 3);
  EXPECT_EQ(child->output, "out\n");
}

TEST(ChildCapture, AFileThatIsNoProgramFailsToStartAndAHangingOneCanBeEnded) {
  auto missing = platform::start_captured_child({"/nonexistent/program", "version"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto hang = platform::start_captured_child({"/bin/sleep", "60"});
  ASSERT_TRUE(hang);
  auto r = platform::poll_captured_child(*hang);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  platform::kill_captured_child(*hang);
  EXPECT_EQ(hang->pid, -1);
}

TEST(ChildCapture, ADetachedChildRunsInASessionOfItsOwn) {
  auto child = platform::start_detached_child({"/bin/sh", "-c", "test \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\""});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(platform::wait_detached_child(*child), 0);
}

}  // namespace
