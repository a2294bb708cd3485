/*
 * Builds the IoError values for failures, either from a kind and text given by the caller or from
 * an errno number. The errno builders all go through os_error, which takes the kind from
 * io_kind_from_errno and keeps the number beside the system's text.
 */
#include "base/io_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace base {

// Code 0 stands for an error that came from no errno.
IoError io_error(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message), std::nullopt}; }

IoError io_error(std::string message) { return io_error(IoErrorKind::Other, std::move(message)); }

IoError invalid_data_error(std::string message) { return io_error(IoErrorKind::InvalidData, std::move(message)); }

IoError os_error(int code) { return IoError{io_kind_from_errno(code), code, std::strerror(code), std::nullopt}; }

// Call it straight after the failed call, since any library call in between may overwrite errno.
IoError last_os_error() { return os_error(errno); }

IoError errno_error(int err) {
  IoError e = os_error(err);
  // The number joins the text only here: ENOENT, 2 on Linux, ends in "(os error 2)".
  e.message += " (os error " + std::to_string(err) + ")";
  e.line_failed = true;
  return e;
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
      // An unlisted number such as ENOSPC becomes Other; through os_error its code still tells it
      // apart.
      return IoErrorKind::Other;
  }
}

}  // namespace base
