#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

TEST(SecretLine, ATerminalDoesNotEchoTheTypedSecret) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* in = fdopen(slave, "r");
  ASSERT_NE(in, nullptr);
  std::expected<std::string, std::string> got;
  std::thread reader([&] { got = platform::read_secret_line(in); });
  // Type only once echo is off, as a person would after the prompt.
  bool quiet = false;
  for (int i = 0; i < 500 && !quiet; ++i) {
    termios t{};
    quiet = tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO);
    if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(quiet);
  const std::string typed = "s3cret-pass-word\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, typed);

  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back on";
  std::string shown(256, '\0');
  ssize_t n = read(master, shown.data(), shown.size());
  shown.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  std::fclose(in);
  close(master);
}

TEST(SecretLine, APipeOrFileIsReadAsItIs) {
  std::FILE* f = std::tmpfile();
  std::fputs("first line\r\nsecond", f);
  std::rewind(f);
  EXPECT_EQ(platform::read_secret_line(f).value(), "first line\r\n");
  EXPECT_EQ(platform::read_secret_line(f).value(), "second");
  EXPECT_EQ(platform::read_secret_line(f).value(), "");
  std::fclose(f);
}

}  // namespace
