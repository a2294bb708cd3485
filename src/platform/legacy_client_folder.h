// Where the older client software (701Client) keeps its files: its fixed install folder on
// Windows; on other hosts, which have no such install, the folder named by
// ORVI_ACCESS_LEGACY_CLIENT_DIR.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kLegacyClientDirEnv = "ORVI_ACCESS_LEGACY_CLIENT_DIR";

// The folder, or the sentence that says why there is none.
std::expected<std::filesystem::path, std::string> legacy_client_folder();

}  // namespace platform
