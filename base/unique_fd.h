// Move-only owner of a POSIX file descriptor. POSIX only.
#pragma once

#include <unistd.h>

#include "base/unique_resource.h"

namespace quarvel {

struct FdKind {
  using Type = int;
  static constexpr int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  // Never retried on EINTR: Linux has released the descriptor by then, and a retry could close
  // one that another thread has just been given.
  static bool close(int fd) { return ::close(fd) == 0; }
};

using UniqueFd = UniqueResource<FdKind>;

}  // namespace quarvel
