// Where the older client software (701Client) and its server (701Server) keep their files: their
// fixed install folders on Windows; on other hosts, which have no such install, the folders named
// by ORVI_ACCESS_LEGACY_CLIENT_DIR and ORVI_ACCESS_LEGACY_SERVER_DIR.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kLegacyClientDirEnv = "ORVI_ACCESS_LEGACY_CLIENT_DIR";
inline constexpr std::string_view kLegacyServerDirEnv = "ORVI_ACCESS_LEGACY_SERVER_DIR";

// The folder, or the sentence that says why there is none.
std::expected<std::filesystem::path, std::string> legacy_client_folder();
std::expected<std::filesystem::path, std::string> legacy_server_folder();

}  // namespace platform
