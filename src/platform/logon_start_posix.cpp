#include "platform/logon_start.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {

bool register_logon_start(const std::string& name, const std::string& program_path) {
  std::filesystem::path folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) folder = config;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = std::filesystem::path(home) / ".config";
  else return false;
  folder /= "autostart";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto target = folder / (name + ".desktop");
  auto tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    // The path is quoted as the desktop-entry format asks, so blanks in it stay one argument.
    std::string quoted = "\"";
    for (char c : program_path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << quoted << "\nNoDisplay=true\n";
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, target, ec);
  return !ec;
}

}  // namespace platform
