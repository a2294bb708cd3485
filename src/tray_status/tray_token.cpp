#include "tray_status/tray_token.h"

#include <filesystem>

#include "auth/secrets.h"
#include "crypto/random.h"
#include "platform/private_file.h"

namespace tray_status {

const std::string& tray_token() {
  static const std::string token = crypto::random_hex(32).value_or("");
  return token;
}

base::IoStatus publish_tray_token(const std::string& folder) {
  const std::string path = (std::filesystem::path(folder) / kTrayTokenFile).string();
  return platform::replace_private_file(path, path + ".tmp", tray_token());
}

bool is_tray_token(std::string_view sent) { return !tray_token().empty() && auth::tokens_equal(tray_token(), sent); }

}  // namespace tray_status
