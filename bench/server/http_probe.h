// A minimal HTTP/1.1 client on loopback for the server benchmark: enough to check that two
// servers answer the same bytes, and to time downloads with a client that copies nothing, so the
// figure is the server's and the kernel's rather than the client's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace serverbench {

// Receives a body in pieces, in order.
using BodySink = std::function<void(std::string_view piece)>;

// GET `path` from 127.0.0.1:`port` on a connection of its own; the body in pieces. Fails unless
// the status is 200 and the body has a Content-Length (no chunked bodies). Every receive waits
// at most 10 s.
quarvel::Result<void> httpGet(int port, const std::string& path, const BodySink& sink);

// The same, the whole body as a string.
quarvel::Result<std::string> httpGetBody(int port, const std::string& path);

struct Transfer {
  uint64_t bytes = 0;
  double seconds = 0;
};

// Back-to-back downloads of `path` (`bytes` long) on one kept-alive connection (a new one
// whenever the server closes it), for at least `time` and at least two downloads. Only whole
// downloads count. The bytes are dropped in the kernel (MSG_TRUNC), so the client copies nothing.
quarvel::Result<Transfer> downloads(int port, const std::string& path, uint64_t bytes,
                                    std::chrono::milliseconds time);

}  // namespace serverbench
