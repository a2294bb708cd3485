/*
 * Returns fixed install paths without looking at the disk, so both calls succeed even where
 * neither folder exists.
 */
#include "platform/legacy_client_folder.h"

namespace platform {

std::expected<std::filesystem::path, std::string> legacy_client_folder() {
  return std::filesystem::path(L"C:\\Program Files (x86)\\701Client");
}

std::expected<std::filesystem::path, std::string> legacy_server_folder() {
  return std::filesystem::path(L"C:\\Program Files (x86)\\701Server");
}

}  // namespace platform
