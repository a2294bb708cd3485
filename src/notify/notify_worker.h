// The notification outbox pass, as the housekeeping loop runs it.
#pragma once

#include <cstdint>
#include <string>

namespace notify {

// Builds new notifications, expires and purges old ones and sends up to 20 pending ones.
void notify_worker_round(const std::string& db_path, const std::string& base_url, std::uint64_t now);

}  // namespace notify
