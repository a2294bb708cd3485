#include "protocol/io_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace protocol {

IoError io_error(IoErrorKind kind, std::string message) { return IoError{kind, std::move(message), std::nullopt}; }

IoError invalid_data_error(std::string message) { return io_error(IoErrorKind::InvalidData, std::move(message)); }

IoError frame_io_error(const FrameError& e) { return IoError{IoErrorKind::InvalidData, frame_error_text(e), e}; }

// The system's text with the number appended ("Connection refused (os error 111)"): event
// collection tells a transport failure from a card machine's refusal by the "os error" part.
IoError errno_error(int err) {
  return io_error(io_kind_from_errno(err), std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

IoErrorKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EBUSY:
      return IoErrorKind::ResourceBusy;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOTSUP:
      return IoErrorKind::Unsupported;
    default:
      return IoErrorKind::Other;
  }
}

}  // namespace protocol
