// The console's files under ui/, compiled into the program by the build (a generated source).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace console {

struct UiFile {
  std::string_view name;  // path in the repository, e.g. "ui/js/01_core.js"
  std::string_view text;  // the whole file
};

// The parts the index template names, in page order: read from the template's part lines when
// the build embeds ui/, so the template is the one list of them.
extern const std::span<const std::string_view> INDEX_PARTS;

// Every file under ui/, sorted by name.
const std::vector<UiFile>& ui_files();

// The text of one file by its exact name, or none.
std::optional<std::string_view> ui_file(std::string_view name);

}  // namespace console
