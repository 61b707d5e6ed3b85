/*
 * Turns errno values into the project's Error: errnoError joins the operation's name with the
 * system's message and takes the kind from kindOfErrno.
 */
#include "base/result.h"

#include <cstring>
#include <string>

namespace quarvel {

ErrorKind kindOfErrno(int err) {
  switch (err) {
    case ETIMEDOUT:
    // A socket with a send or receive time limit reports EAGAIN when the limit passes, hence
    // Timeout.
    case EAGAIN:
      return ErrorKind::Timeout;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
      return ErrorKind::Closed;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EADDRNOTAVAIL:
      return ErrorKind::Unreachable;
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::AccessDenied;
    default:
      return ErrorKind::Other;
  }
}

Error errnoError(std::string_view op, int err) {
  std::string text(op);
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text), kindOfErrno(err)};
}

}  // namespace quarvel
