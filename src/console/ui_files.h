// The console's files under ui/, compiled into the program by the build (a generated source).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace console {

struct UiFile {
  std::string_view name;  // path in the repository, e.g. "ui/js/01_core.js"
  std::string_view text;  // the whole file
};

// Every file under ui/, sorted by name.
const std::vector<UiFile>& ui_files();

// The text of one file by its exact name, or none.
std::optional<std::string_view> ui_file(std::string_view name);

}  // namespace console
