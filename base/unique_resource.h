// The one move-only owner of a system resource (a file descriptor, a kernel or WinHTTP handle, a
// GDI object, a socket). Portable: what a resource is comes from a small Kind type, so the owner
// itself includes no system header. An owner is used by one thread at a time; moving it hands
// the resource over.
#pragma once

#include <utility>

namespace quarvel {

// Kind describes one sort of resource:
//   using Type = ...;             the raw value (int, HANDLE, SOCKET...)
//   static Type none();           the value an empty owner holds
//   static bool valid(Type h);    whether h is a resource at all
//   static bool close(Type h);    releases h; true on success
template <class Kind>
class UniqueResource {
 public:
  using Type = typename Kind::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type h) : h_(h) {}
  UniqueResource(UniqueResource&& o) noexcept : h_(std::exchange(o.h_, Kind::none())) {}
  UniqueResource& operator=(UniqueResource&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Kind::none()));
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  bool valid() const { return Kind::valid(h_); }
  explicit operator bool() const { return valid(); }
  Type get() const { return h_; }

  // Closes what is owned now (a close failure is not reported) and takes `h`.
  void reset(Type h = Kind::none()) {
    if (valid()) Kind::close(h_);
    h_ = h;
  }
  // Closes now and reports whether that succeeded (true when nothing was owned). Use it where a
  // failed close means lost data (a written file).
  bool close() {
    const bool ok = !valid() || Kind::close(h_);
    h_ = Kind::none();
    return ok;
  }
  // Gives up ownership without closing; the caller now owns the returned value.
  [[nodiscard]] Type release() { return std::exchange(h_, Kind::none()); }

 private:
  Type h_ = Kind::none();
};

}  // namespace quarvel
