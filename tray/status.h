// The tray's view of the service: its address, the status answer as the tray reads it, and the
// state the tray shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tray {

inline constexpr std::string_view kServiceName = "OrviAccess";
inline constexpr std::string_view kTrayVersion = "0.2.192";

// Always 127.0.0.1: the tray talks only to the service on this computer.
struct ServiceAddress {
  std::uint16_t port = 7010;
  // The token of the service's run, read beside its runtime.json and sent with every call so that
  // the service knows the tray; empty when none could be read.
  std::string token;
  bool operator==(const ServiceAddress&) const = default;
};

// "127.0.0.1:port", as in the Host and Origin headers and every console address.
std::string address_text(const ServiceAddress& address);

struct Counts {
  std::int64_t online = 0;
  std::int64_t offline = 0;
  std::int64_t todos = 0;
  std::int64_t paused = 0;
  std::int64_t held = 0;
  bool operator==(const Counts&) const = default;
};

struct Share {
  std::string url;
  std::string reason;
  bool operator==(const Share&) const = default;
};

struct Status {
  std::string version;
  Counts counts;
  std::string update;
  Share share;
  std::string hw_code;
  bool operator==(const Status&) const = default;
};

struct Running {
  Status status;
  bool operator==(const Running&) const = default;
};
struct NoResponse {
  bool operator==(const NoResponse&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};
struct Closing {
  std::string waiting;
  bool operator==(const Closing&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};

using TrayState = std::variant<Running, NoResponse, Closed, Closing, Failed>;

// Reads the body of the status answer strictly: a listed member with null or another type, a
// member named twice at any depth, or an integer outside signed 64 bits makes it unreadable.
std::optional<Status> read_status(std::string_view body);

}  // namespace tray
