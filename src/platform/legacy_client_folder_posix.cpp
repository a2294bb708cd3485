/*
 * Takes each folder from its environment variable at every call and does not check that it exists.
 * When the variable is missing, the caller gets a sentence for the user that names it.
 */
#include "platform/legacy_client_folder.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr std::string_view kNotSetText = "未設定 ORVI_ACCESS_LEGACY_CLIENT_DIR，找不到 701Client 的資料夾";
constexpr std::string_view kServerNotSetText = "未設定 ORVI_ACCESS_LEGACY_SERVER_DIR，找不到 701Server 的資料夾";

}  // namespace

std::expected<std::filesystem::path, std::string> legacy_client_folder() {
  const char* dir = std::getenv(std::string(kLegacyClientDirEnv).c_str());
  // A variable set to nothing counts as not set; otherwise an empty path would pass as a folder.
  if (!dir || !*dir) return std::unexpected(std::string(kNotSetText));
  return std::filesystem::path(dir);
}

std::expected<std::filesystem::path, std::string> legacy_server_folder() {
  const char* dir = std::getenv(std::string(kLegacyServerDirEnv).c_str());
  if (!dir || !*dir) return std::unexpected(std::string(kServerNotSetText));
  return std::filesystem::path(dir);
}

}  // namespace platform
