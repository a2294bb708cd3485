// The one I/O error of sockets, files, serial lines and card-machine exchanges: a kind that
// callers may test, the system error number, and the text users see. An error caused by a frame
// that did not decode keeps that fault as its source.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace base {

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

// Why received bytes do not decode as a card-machine frame (or, for BodyTooLong, why a body
// cannot be encoded). The frame module gives it its texts.
struct FrameError {
  enum class Kind { TooShort, BadHeader, Truncated, XorMismatch, SumMismatch, BodyTooLong };
  Kind kind = Kind::TooShort;
  // TooShort: size; BadHeader: the first byte; Truncated: need; mismatches: calc; BodyTooLong: size.
  std::size_t first = 0;
  // Truncated and mismatches: got.
  std::size_t second = 0;

  bool operator==(const FrameError&) const = default;
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int code = 0;  // errno value, e.g. EADDRINUSE; 0 when the text alone says it
  std::string message;
  std::optional<FrameError> source;
  // The line itself failed: an operating-system error of the port or socket, an address that does
  // not resolve, no reply at all or an incomplete one; not a reply that came and was wrong.
  bool line_failed = false;
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = std::expected<void, IoError>;

// A refusal of our own: the kind and the text, no system error number.
IoError io_error(IoErrorKind kind, std::string message);
// A refusal of our own whose kind nobody tests.
IoError io_error(std::string message);
// A reply check's refusal: kind invalid-data with a fixed text.
IoError invalid_data_error(std::string message);

// The error of an operating-system error number with the system's text ("Connection refused").
IoError os_error(int code);
// The same for the current `errno`.
IoError last_os_error();
// The system's text followed by " (os error N)", a failure of the line.
IoError errno_error(int err);
IoErrorKind io_kind_from_errno(int err);

// The write-zero error of a send that took no bytes.
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace base
