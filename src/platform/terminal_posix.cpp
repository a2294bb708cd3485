#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<std::string, std::string> read_secret_line(std::FILE* in) {
  const int fd = fileno(in);
  termios saved{};
  const bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  std::string line;
  int error = 0;
  for (;;) {
    int c = std::fgetc(in);
    if (c == EOF) {
      if (std::ferror(in)) error = errno ? errno : EIO;
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (terminal) tcsetattr(fd, TCSANOW, &saved);
  if (error) return std::unexpected(std::string(std::strerror(error)));
  return line;
}

}  // namespace platform
