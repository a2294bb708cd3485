// Putting one companion file in place, and the refresh with its inputs given (for tests).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace companions {

enum class Refreshed { Replaced, Unchanged };

// Puts one file in place through "<name>.new", keeping the old one as "<name>.old" until the new
// one stands. The error is "<name>：" and the system's text.
std::expected<Refreshed, std::string> refresh_companion_file(const std::filesystem::path& folder,
                                                             const std::string& name, std::string_view content);

struct CompanionFile {
  std::string name;
  std::string_view content;
};

// The refresh with its inputs given: the install location as the entry holds it, the files in
// their order. Gives the lines written to standard error; whether the folder was found.
struct RefreshReport {
  bool folder_found = false;
  std::vector<std::string> lines;
};
RefreshReport refresh_companions_at(const std::string& install_location, const std::vector<CompanionFile>& files);

}  // namespace companions
