// The single status request. Windows only; reads no shared state, so any thread may call it.
#pragma once

#include <string_view>

#include "launcher/net/http_client.h"
#include "launcher/net/server_api.h"
#include "proto/result.h"

namespace net {

// A status body larger than this is no answer: no real status comes near it, and reading on
// would let a broken server grow the launcher's memory without bound.
inline constexpr size_t kMaxStatusBody = 1 << 20;

// GET baseURL(addr) + "/status" and decode the body (see decodeStatus). The status code is not
// looked at: any body that decodes is an answer. Errors: no valid HTTP response, a read error,
// a body over kMaxStatusBody, an undecodable body.
quarvel::Result<Status> fetchStatus(std::string_view addr);
// The same request to a full status URL, with a given client (diagnostics and tests).
quarvel::Result<Status> fetchStatusFrom(const HttpClient& client, std::string_view url);

}  // namespace net
