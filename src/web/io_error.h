// The I/O error of sockets and files: the system error number (0 for a refusal of our own) and
// the text that callers show or log.
#pragma once

#include <expected>
#include <string>

namespace web {

struct IoError {
  int code = 0;  // errno value, e.g. EADDRINUSE; 0 when the text alone says it
  std::string message;
};

using IoStatus = std::expected<void, IoError>;

// The error of the current `errno`, with the system's text.
IoError last_os_error();
IoError os_error(int code);

// The write-zero error of a send that took no bytes.
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace web
