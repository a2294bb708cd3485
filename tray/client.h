// The tray's client of the service's local HTTP interface: where the service listens, one
// request per connection, and the status answer.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell.h"
#include "status.h"

namespace tray {

inline constexpr std::string_view kNoServiceFound = "找不到 Orvi Access 服務，請重新安裝";
inline constexpr std::string_view kNoAnswer = "服務沒有回應";
inline constexpr std::string_view kCannotSend = "無法連線到服務";
inline constexpr std::string_view kReadFailed = "服務回應讀取失敗";
inline constexpr std::string_view kBadAnswer = "服務回應格式錯誤";
inline constexpr std::string_view kNotNow = "服務暫時無法回應";

inline constexpr std::string_view kStatusPath = "/api/tray/status";
inline constexpr std::string_view kRestartPreflightPath = "/api/tray/restart-preflight";
inline constexpr std::string_view kPrepareClosePath = "/api/tray/prepare-close";
inline constexpr std::string_view kHealthPath = "/api/health";

// The service's port, found anew on every call: runtime.json beside the database of the
// service's command line (or in the data folder), then the registry value "Port", then 7010.
std::expected<ServiceAddress, std::string> discover_service_port(const Shell& shell);

// One request ("GET" or "POST", no body); the body of a 200 answer as JSON, or the error text.
std::expected<nlohmann::json, std::string> tray_http_request(const Shell& shell, const ServiceAddress& address,
                                                             std::string_view method, std::string_view path);

// The status answer, none on any failure.
std::optional<Status> fetch_status(const Shell& shell, const ServiceAddress& address);

}  // namespace tray
