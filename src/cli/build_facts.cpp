// Facts fixed when the program is built; the build passes the source revision in.
#include <algorithm>

#include "cli/admin_verbs.h"
#include "update/update.h"
#include "platform/build_target.h"

#ifndef ORVI_COMMIT
#define ORVI_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace cli {

const char* build_commit() { return ORVI_COMMIT; }

std::vector<std::string> build_info_lines(const std::vector<std::string>& trusted_keys,
                                          const std::optional<std::string>& development_key) {
  const bool dev_trusted =
      development_key && std::find(trusted_keys.begin(), trusted_keys.end(), *development_key) != trusted_keys.end();
  return {
      "dev-update=false",
      std::string("dev-key-in-customer-trust=") + (dev_trusted ? "true" : "false"),
      "dev-key-loopback-trusted=false",
      std::string("platform=") + platform::build_platform_name(),
      std::string("commit=") + build_commit(),
  };
}

VerbResult version_verb(const Args&, Io& io) {
  std::fputs(ORVI_VERSION "\n", io.out);
  return {};
}

VerbResult build_info_verb(const Args&, Io& io) {
  for (const auto& line : build_info_lines(update::trusted_update_keys(), update::development_update_key()))
    std::fprintf(io.out, "%s\n", line.c_str());
  return {};
}

}  // namespace cli
