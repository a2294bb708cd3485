// The I/O error of device and network code: a kind that callers may test and the text users see.
// A reply fault keeps its FrameError as the error's source; the text is then the fault's text.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "protocol/frame.h"

namespace protocol {

enum class IoErrorKind {
  Other,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  ResourceBusy,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  std::optional<FrameError> source;
};

template <class T>
using IoResult = std::expected<T, IoError>;

IoError io_error(IoErrorKind kind, std::string message);
// A reply check's refusal: kind invalid-data with a fixed text.
IoError invalid_data_error(std::string message);
// A frame fault as a device-layer error: invalid-data, the fault's text, the fault as source.
IoError frame_io_error(const FrameError& e);
// An operating-system error number, with the system's text followed by " (os error N)".
IoError errno_error(int err);
IoErrorKind io_kind_from_errno(int err);

}  // namespace protocol
