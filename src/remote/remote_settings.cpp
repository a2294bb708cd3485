#include "remote/remote_settings.h"

#include <mutex>

#include "base/parse.h"
#include "base/strings.h"
#include "cloud/cloud_state.h"
#include "cloud/heartbeat.h"
#include "cloud/remote_access.h"

namespace remote {

std::optional<std::uint16_t> remote_port_of(std::string_view text) {
  const std::string_view t = base::trim_ascii(text);
  if (t.empty() || t == "0") return std::uint16_t{0};
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  const auto port = base::parse_u16(t);
  if (!port || *port < 1024) return std::nullopt;
  return *port;
}

base::Outcome<std::string> save_remote_settings(const std::string& db_path, bool enabled, std::string_view port_text) {
  const auto port = remote_port_of(port_text);
  if (!port) return base::refuse(base::RefusalKind::invalid_input, kRemotePortRangeText);
  {
    std::lock_guard lock(cloud::cloud_state_lock());
    auto state = cloud::load_cloud_state(db_path);
    if (!state) return base::refuse(base::RefusalKind::conflict, cloud::kNotRegisteredText);
    state->remote_enabled = enabled;
    state->remote_port = *port;
    if (auto saved = cloud::save_cloud_state(db_path, *state); !saved) return std::unexpected(saved.error());
  }
  cloud::remote_service_wake().store(true);
  return std::string(enabled ? kRemoteOpeningText : kRemoteClosedText);
}

}  // namespace remote
