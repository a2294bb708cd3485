// The console's switch of the remote URL: the choice of on or off and of the tunnel port, stored
// in the cloud state for the remote URL worker, which it wakes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace remote {

inline constexpr std::string_view kRemotePortRangeText = "遠端專用埠請輸入 1024～65535，或留空自動選擇";
inline constexpr std::string_view kRemoteOpeningText = "遠端網址開啟中，連線需要幾秒鐘";
inline constexpr std::string_view kRemoteClosedText = "遠端網址已關閉";

// The port of a port text: blanks around it allowed, empty or "0" for automatic (0), else
// 1024 to 65535; none otherwise.
std::optional<std::uint16_t> remote_port_of(std::string_view text);

// POST /api/cloud/remote: the message of the change, or why nothing was stored.
base::Outcome<std::string> save_remote_settings(const std::string& db_path, bool enabled, std::string_view port_text);

}  // namespace remote
