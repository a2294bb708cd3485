/*
 * Binds the shell's functions to the platform layer and the standard library, with small lambdas
 * where a result or signature needs adapting; the two timeouts keep the defaults of the struct.
 */
#include "shell.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/registry_store.h"
#include "platform/service_manager.h"
#include "platform/url_opener.h"
#include "status.h"

namespace tray {

Shell system_shell() {
  Shell s;
  s.run_sc = platform::run_sc;
  s.elevated_start_type = platform::run_elevated_start_type;
  s.service_command_line = []() -> std::optional<std::string> {
    return platform::service_command_line(std::string(kServiceName)).value_or(std::string());
  };
  s.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives none, while an empty one gives an empty text: inserting
    // no characters sets failbit on `out`, which is not consulted.
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
  };
  s.environment = [](const char* name) -> std::optional<std::string> {
    // The value is copied at once, since a later change to the environment may invalidate the
    // pointer from getenv.
    if (const char* v = std::getenv(name)) return std::string(v);
    // Without Windows' own variable, the data folder is the one of the registry stand-in.
    if (std::string_view(name) == "ProgramData") return platform::service_manager_folder();
    return std::nullopt;
  };
  s.registry_text = platform::registry::get_text;
  s.registry_dword = platform::registry::get_dword;
  s.now = platform::steady_now;
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.show_message = platform::show_message;
  s.open_url = platform::open_url;
  s.copy_to_clipboard = platform::copy_to_clipboard;
  return s;
}

}  // namespace tray
