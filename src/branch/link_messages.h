// What crosses a branch link besides the frames: the JSON messages ("hello", "welcome",
// "reject", "x", "r") and the names that I/O error kinds carry on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/json.h"

namespace branch {

inline constexpr std::int64_t kLinkProto = 1;
inline constexpr int kHeartbeatSecs = 15;
inline constexpr std::string_view kRejectReasonText = "分店主機版本不相容，請更新分店主機或總公司";
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kClosePolicy = 1008;

// The wire name of an error kind ("timed_out", ... "other").
std::string_view relay_kind_name(base::IoErrorKind kind);
// The kind a wire name stands for; an unknown name, or none, is Other.
base::IoErrorKind relay_kind_from_name(std::string_view name);

// A body or frame that is not valid JSON reads as null.
base::json::Value read_message(std::string_view text);
// A text member, or none when absent or not a string.
std::optional<std::string> text_member(const base::json::Value& message, std::string_view name);
// A non-negative JSON integer without sign, fraction or exponent, or none.
std::optional<std::uint64_t> integer_member(const base::json::Value& message, std::string_view name);

// The 2-byte payload of a close frame.
std::string close_payload(std::uint16_t status);

}  // namespace branch
