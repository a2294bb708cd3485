// The two texts by which the system names a card machine: the endpoint (where it is reached) and
// the device key (endpoint, "@", station number), and the checks of the endpoint parts that the
// console and the legacy import enter, with the console device form that picks TCP or serial.
//
// Endpoint forms: "192.168.1.20:1621" or "[2001:db8::1]:80" (IP literals only, never host names),
// "COM3" (no leading zeros), and the branch form "b2/192.168.0.9:1621" (TCP only). Every builder
// trims the white space around each text part first and answers the endpoint with the node, or
// the refusal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace devices {

struct Endpoint {
  std::string address;  // the endpoint text
  std::uint8_t node = 0;
  bool operator==(const Endpoint&) const = default;
};


// The one maker of device keys: "COM3@12", "b2/192.168.0.9:1621@12". No validation.
std::string format_device_key(std::string_view endpoint, std::uint8_t node);

// A station number 1 to 254 (0 and 255 are the broadcast stations), as read (none when the text
// was no number).
base::Outcome<std::uint8_t> check_node_number(std::optional<std::uint32_t> node);

// IP literal, port 1-65535, node, the numbers read (none when the text was no number); refuses
// unspecified, broadcast and multicast addresses.
base::Outcome<Endpoint> tcp_endpoint(std::string_view address, std::optional<std::uint16_t> port,
                                     std::optional<std::uint32_t> node);

// tcp_endpoint, then the branch: 0 for this site, else a branch id of 1 or more that prefixes
// "b<id>/"; none when the text named no branch.
base::Outcome<Endpoint> build_device_endpoint(std::optional<std::int64_t> branch, std::string_view address,
                                              std::optional<std::uint16_t> port, std::optional<std::uint32_t> node);

// A serial port of this host (never a branch: only 0), in its normal form, and the node.
base::Outcome<Endpoint> parse_com_endpoint(std::optional<std::int64_t> branch, std::string_view port,
                                           std::optional<std::uint32_t> node);

// The connection fields of the console's card-machine form: texts as typed (empty when not given),
// the numbers read (none when they do not read).
struct TransportForm {
  std::string transport;
  std::optional<std::int64_t> branch;  // 0 blank or "0": this site; none: no branch id of 1 or more
  std::string host;
  std::optional<std::uint16_t> port;
  std::string com;
  std::optional<std::uint32_t> node;
};

// The endpoint of a console device form: `transport` "tcp" (or empty) with `branch`, `host`,
// `port`, "serial" with `branch`, `com`; `node` for both.
base::Outcome<Endpoint> parse_device_transport(const TransportForm& form);

}  // namespace devices
