// The project's error type and result wrappers.
//
// Functions that can fail return Result<T> (a value or an Error) or Result<void> (an Error or
// nothing). An Error carries a kind that callers branch on (never on the text) and a text, which
// is one of two things:
// - a diagnostic that names the failed operation and its cause, in English ("CreateFileW: ...").
//   The Win32 and errno helpers (win32Error and lastError in win/win32.h, errnoError below) make
//   these, and so does everything in base, proto, logo, the server and the tools, and the
//   launcher's disk, network and signature layers where the player is not told the cause;
// - in the launcher, the Russian text the player reads in the info line, as it stands: the login
//   check's errors, a download's "сервер ответил N" and its full-disk text, and the Play
//   workflow's own errors (texts in launcher/net/play_text.h). The workflow never shows a
//   diagnostic: it wraps an inner error by its kind in a text of its own (downloadFailureText
//   and the like), or drops it.
// Exceptions never cross a module boundary; use these instead.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quarvel {

// What went wrong, as far as a caller may want to react to it. Everything a caller does not
// tell apart is Other.
enum class ErrorKind {
  Other,
  Timeout,       // a deadline or time limit passed
  EndOfStream,   // the peer closed cleanly where a new value could have started
  Closed,        // the connection was reset, broken or closed under us
  Unreachable,   // nothing to connect to: refused, unresolvable name, no route
  NotFound,      // a file, folder or resource that is not there
  AccessDenied,  // no permission, or the file is held by another program
  BadData,       // bytes that break the format they should have
  HttpStatus,    // the server answered with a status other than success; the text says which
  Stale,         // older than what was already accepted: a replayed release
  Outdated,      // the peer refused this program as too old for it
  NoSpace,       // the disk (or the user's quota) is full
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Other;

  bool is(ErrorKind k) const { return kind == k; }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Precondition: !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Precondition: !ok().
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

// "OP: <strerror(err)>" for a failed C library or POSIX call, with the kind errno implies.
Error errnoError(std::string_view op, int err = errno);
ErrorKind kindOfErrno(int err);

}  // namespace quarvel
