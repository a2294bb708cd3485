/*
 * Writes log lines to a file or standard error, and reads script files anew from the start at each
 * call, skipping the lines already handed out. One mutex covers both, so lines from several
 * threads do not mix and no script line is taken twice.
 */
#include "platform/headless_desk.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace platform::headless {
namespace {

std::mutex desk_mutex;
std::map<std::string, std::size_t> taken;  // lines taken per script variable

}  // namespace

void log_line(std::string_view line) {
  std::lock_guard lock(desk_mutex);
  const char* path = std::getenv("ORVI_TRAY_LOG");
  if (path && *path) {
    // Opened and closed for each line, so the line is in the file when the call returns.
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

std::vector<std::string> new_script_lines(const char* variable) {
  std::lock_guard lock(desk_mutex);
  std::vector<std::string> lines;
  const char* path = std::getenv(variable);
  if (!path || !*path) return lines;
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole lines count: a line being written is taken at the next call.
  std::size_t start = 0, index = 0;
  std::size_t& done = taken[variable];
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++index) {
    // With three lines taken and five whole ones in the file, indexes 3 and 4 are returned.
    if (index < done) continue;
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The count does not go down: if the file shrinks from three lines to two, it stays at 3, and
  // only a fourth line is new again.
  done = std::max(done, index);
  return lines;
}

}  // namespace platform::headless
