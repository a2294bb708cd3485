// Writes the takeover tests' older installation into a folder, for the migration page's browser
// flow: <folder>/701Client, <folder>/701Server and <folder>/user_registry.json, the registry view
// that gives polling area 0 its connection (point $ORVI_ACCESS_USER_REGISTRY_FILE at it).
// A second argument adds one more person at that user position, to ask for a larger capacity.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include "support/nlohmann_json.h"
#include <string>
#include <string_view>

#include "legacy/install_files.h"
#include "legacy_migration/install_folders.h"

namespace {

constexpr std::string_view kUsage = "usage: orvi-legacy-install <folder> [<extra user position>]\n";
constexpr std::string_view kAreaZeroValue = "PortArea00";
constexpr std::string_view kAreaZeroConnection = "192.168.1.50";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  migration_test::write_install_folders(root / "701Client", root / "701Server");
  if (argc == 3) {
    const std::string_view text = argv[2];
    std::size_t position = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), position);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || position < 13 || position > 50000) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    std::string users = migration_test::fixture_user_file();
    users.resize((position + 1) * people_import::kUsrRecordBytes, '\0');
    users.replace(position * people_import::kUsrRecordBytes, people_import::kUsrRecordBytes,
                  usr_test::record({.card_low = 1200, .flags = 64, .emp = u"E1200", .name = u"高千二"}));
    legacy_test::write_file(root / "701Client" / "Default.usr", users);
  }
  nlohmann::json registry;
  registry["HKEY_CURRENT_USER"][std::string(legacy::kServerCommKey)][std::string(kAreaZeroValue)] =
      std::string(kAreaZeroConnection);
  legacy_test::write_file(root / "user_registry.json", registry.dump());
  return 0;
}
