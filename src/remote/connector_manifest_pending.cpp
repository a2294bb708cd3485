#include "remote/connector_manifest.h"

namespace remote {

// Filled by the remote URL connector: until then no manifest counts as valid.
std::optional<ConnectorManifest> parse_connector_manifest(std::string_view) { return std::nullopt; }

}  // namespace remote
