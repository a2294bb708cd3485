// The model probe: whether the card machine at an endpoint and node answers as an E-series
// controller (option block 0 with a known type byte) or as an H-series one (an 8-byte memory read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "base/io_error.h"
#include "protocol/transport.h"

namespace protocol {

struct ModelProbe {
  std::string family;  // "E" or "H"
  std::string detail;  // "AR-829Ev5/837E（型別 0xC2）", "AR-721H／727H（H 系列）"
  bool operator==(const ModelProbe&) const = default;
};

// An I/O error, nothing recognised (none), or the family with its detail text.
using ProbeResult = base::IoResult<std::optional<ModelProbe>>;

// The transport entry with the `short` reply rule and the given time-out, converted as the
// standard exchange converts it. When that fails a serial endpoint returns the error and any other
// endpoint an empty reply, so that the probe goes on to its next question.
base::IoResult<Bytes> probe_exchange(std::string_view endpoint, ByteView request, Timeout timeout);

// Asks the E question, then the H question, under the endpoint's lock for both. On a serial port
// a failing exchange ends the probe with its error; elsewhere silence reads as nothing recognised.
ProbeResult probe_device_model(std::string_view endpoint, std::uint8_t node, Timeout timeout);

// The probe of the device console and the event collection (time-out kProbeTimeout there).
ProbeResult query_controller_status(std::string_view endpoint, std::uint8_t node, Timeout timeout);

}  // namespace protocol
