// The single status request. Windows only; reads no shared state, so any thread may call it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "launcher/net/http_client.h"
#include "launcher/net/server_api.h"

namespace net {

// A status whose first JSON value runs past this many bytes is no answer: no real status comes
// near it, and reading on would let a broken server grow the launcher's memory without bound.
inline constexpr size_t kMaxStatusBody = 1 << 20;

// GET baseURL(addr) + "/status" and decode the first JSON value of the body (see decodeStatus).
// The body is read only up to the end of that value: what follows is never waited for, so a
// server that trails garbage, stalls or breaks off after a complete status still gives an
// answer. The status code is not looked at. Errors, with their kinds: no server (Unreachable), no
// valid HTTP response, a stall before the value ends (Timeout), a connection cut before it ends
// (Closed), a value longer than kMaxStatusBody or an undecodable value (BadData).
quarvel::Result<Status> fetchStatus(std::string_view addr);
// The same request to a full status URL, with a given client (diagnostics and tests).
quarvel::Result<Status> fetchStatusFrom(const HttpClient& client, std::string_view url);

}  // namespace net
