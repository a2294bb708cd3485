// The signed manifest of the tunnel connector program, as the cloud state holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace remote {

struct ConnectorManifest {
  std::string version;
};

// The manifest when its text passes every check; none for an empty or failing one.
std::optional<ConnectorManifest> parse_connector_manifest(std::string_view manifest_text);

}  // namespace remote
