#include "protocol/device_session.h"

#include <map>
#include <string>

namespace protocol {

DeviceLock device_session(std::string_view endpoint) {
  static std::mutex registry_mutex;
  static std::map<std::string, DeviceLock, std::less<>> registry;
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(endpoint);
  if (it == registry.end()) it = registry.emplace(std::string(endpoint), std::make_shared<std::mutex>()).first;
  return it->second;
}

}  // namespace protocol
