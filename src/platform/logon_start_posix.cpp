#include "platform/logon_start.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_writes.h"

namespace platform {

// Two layers, undone in this order by the reader: the value is a string, whose escapes (\\, \n,
// \t, \r) are read first; then the quoted argument, where ", `, $ and \ carry a backslash. So a
// backslash of the quoting is itself doubled, and a per-cent sign is doubled against field codes.
std::string desktop_exec_argument(const std::string& program_path) {
  std::string argument = "\"";
  for (char c : program_path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  argument += '"';
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

bool register_logon_start(const std::string& name, const std::string& program_path) {
  std::filesystem::path folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) folder = config;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = std::filesystem::path(home) / ".config";
  else return false;
  folder /= "autostart";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto target = folder / (name + ".desktop");
  return replace_file_contents(target.string(), "[Desktop Entry]\nType=Application\nName=" + name +
                                                    "\nExec=" + desktop_exec_argument(program_path) +
                                                    "\nNoDisplay=true\n");
}

}  // namespace platform
