// Everything the tray asks of the world outside its own logic, as one set of functions, so that
// tests put fakes in place of the service manager, the registry, the clock and the desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

struct Shell {
  // sc.exe: its output, none when it failed.
  std::function<std::optional<std::string>(const std::vector<std::string>&)> run_sc;
  // The start-type change with consent: its exit code, none when it could not run.
  std::function<std::optional<int>(const std::string& service, const std::string& start_type)> elevated_start_type;
  // The service's command line as the management interface prints it: none when that query
  // could not run, an empty text when there is no such service.
  std::function<std::optional<std::string>()> service_command_line;
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::optional<std::string>(std::string_view name)> registry_text;
  std::function<std::optional<std::uint32_t>(std::string_view name)> registry_dword;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<int(const std::string& caption, const std::string& text, std::uint32_t flags)> show_message;
  std::function<bool(const std::string& url)> open_url;
  std::function<bool(const std::string& text)> copy_to_clipboard;
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds receive_timeout{30000};
};

// The shell of this computer.
Shell system_shell();

}  // namespace tray
