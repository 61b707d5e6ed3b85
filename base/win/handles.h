// Move-only owners of Win32 handles. Windows only. Each owner is used by
// one thread at a time; moving it hands the handle over.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace quarvel {

// Owns one handle of the kind `Kind` describes: Kind::Type, Kind::valid(h) (whether h is a
// handle at all) and Kind::close(h) (true on success). Copying is deleted; the handle is closed
// when the owner goes.
template <class Kind>
class UniqueResource {
 public:
  using Type = typename Kind::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type h) : h_(h) {}
  UniqueResource(UniqueResource&& o) noexcept : h_(std::exchange(o.h_, Type{})) {}
  UniqueResource& operator=(UniqueResource&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Type{}));
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  bool valid() const { return Kind::valid(h_); }
  explicit operator bool() const { return valid(); }
  Type get() const { return h_; }
  // Closes what is owned now (a close failure is not reported) and takes `h`.
  void reset(Type h = Type{}) {
    if (valid()) Kind::close(h_);
    h_ = h;
  }
  // Closes now and reports whether that succeeded (true when nothing was owned).
  bool close() {
    const bool ok = !valid() || Kind::close(h_);
    h_ = Type{};
    return ok;
  }

 private:
  Type h_{};
};

struct KernelHandleKind {
  using Type = HANDLE;
  // CreateFileW and friends disagree on which of the two signals failure, so both mean "none".
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};

struct InternetHandleKind {
  using Type = HINTERNET;
  static bool valid(HINTERNET h) { return h != nullptr; }
  static bool close(HINTERNET h) { return WinHttpCloseHandle(h) != 0; }
};

// A kernel HANDLE (file, process, thread, pipe, event...).
using UniqueHandle = UniqueResource<KernelHandleKind>;
// A WinHTTP handle (session, connection or request). Close a request before its connection and
// a connection before its session.
using InternetHandle = UniqueResource<InternetHandleKind>;

}  // namespace quarvel
