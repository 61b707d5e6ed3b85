// What the HTTP side answers to a request, apart from any connection: the session reads a
// request, asks route() for its answer, writes that and logs it. Nothing here touches a socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/address_ranges.h"
#include "server/metrics.h"
#include "server/served_files.h"
#include "server/status_source.h"

namespace server {

// One answer, before it is put into HTTP/1.1 form: the session adds Content-Length (the body's,
// or the file's), Connection and the version of the request.
struct Answer {
  int status = 404;
  std::string contentType;
  // The whole body of a small answer. Empty when `file` is set.
  std::string body;
  // A file to send as the body (GET /files/NAME), opened and checked already.
  std::optional<OpenFile> file;
  // HEAD: the headers of the GET answer, Content-Length included, and no body.
  bool headOnly = false;
  // The percent-decoded path the answer is for, as the log shows it.
  std::string path;
};

// What a request may see besides the status and the files.
struct RouteExtras {
  const Metrics* metrics = nullptr;  // GET /metrics; null: 404
  // Who may read it (others get 403), and the client's address; looked at only for /metrics.
  const AddressRanges* metricsFrom = nullptr;
  std::string_view peer;
};

// The answer to `method` `target`: GET or HEAD of /status is the status body; of /files/NAME the
// file NAME directly inside the offered folder's current generation (see openServable() and
// OfferedFolder); of /metrics the metrics page, to allowed clients only; everything else 404. The
// target's path is percent-decoded and its query dropped. Reads the folder and `status`; any
// thread.
Answer route(std::string_view method, std::string_view target, StatusSource& status,
             const RouteExtras& extras = {});

// The answer to a request that could not be read (malformed or oversized): 400, and the
// connection closes after it.
Answer badRequest();

// The answer to a request for `target` that comes with a body: 413, whatever the method and
// path (nothing served takes a body), and the connection closes after it, the body unread.
Answer bodyRefused(std::string_view target);

// The path of a request target, percent-decoded; the query is dropped. A '%' not followed by two
// hex digits stays as it is.
std::string decodedPath(std::string_view target);

}  // namespace server
