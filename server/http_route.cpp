/*
 * Turns a request's method and target into a complete Answer, without touching a connection.
 * route() decodes the path once and matches it against the status, file and metrics branches in
 * turn; whatever none of them returns for ends in the shared 404. The two refusals are built apart
 * from it, for requests that never get that far.
 */
#include "server/http_route.h"

namespace server {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kFiles = "/files/";

}  // namespace

std::string decodedPath(std::string_view target) {
  // Cut before decoding, so an encoded %3F stays part of the path instead of starting a query.
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // Both digits must lie inside the target. "%41" gives 4 * 16 + 1 = 65, 'A'; the output is not
    // decoded again, so "%2541" ends as "%41".
    if (target[i] == '%' && i + 2 < target.size()) {
      const int hi = hexValue(target[i + 1]);
      const int lo = hexValue(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += target[i];
  }
  return out;
}

Answer route(std::string_view method, std::string_view target, StatusSource& status,
             const RouteExtras& extras) {
  Answer a;
  a.path = decodedPath(target);
  a.headOnly = method == "HEAD";
  if (method == "GET" || a.headOnly) {
    if (a.path == "/status") {
      a.status = 200;
      a.contentType = "application/json";
      a.body = status.body();
      return a;
    }
    if (a.path.starts_with(kFiles)) {
      const auto generation = status.generation();
      // A name that cannot be opened falls through to the 404 below.
      if (auto file =
              openServable(generation->dir.get(), std::string_view(a.path).substr(kFiles.size()))) {
        a.status = 200;
        a.contentType = "application/octet-stream";
        a.file = std::move(*file);
        return a;
      }
    }
    if (a.path == "/metrics" && extras.metrics) {
      (void)status.generation();  // a publish since the last request is counted first
      // Without a list of ranges everyone is refused.
      if (!extras.metricsFrom || !extras.metricsFrom->contains(extras.peer)) {
        a.status = 403;
        a.contentType = "text/plain";
        a.body = "forbidden\n";
        return a;
      }
      a.status = 200;
      a.contentType = kMetricsContentType;
      a.body = extras.metrics->render();
      return a;
    }
  }
  a.status = 404;
  a.contentType = "text/plain";
  a.body = "not found\n";
  return a;
}

Answer badRequest() {
  Answer a;
  a.status = 400;
  a.contentType = "text/plain";
  a.body = "bad request\n";
  return a;
}

Answer bodyRefused(std::string_view target) {
  Answer a;
  a.status = 413;
  a.contentType = "text/plain";
  a.body = "no request body is taken\n";
  a.path = decodedPath(target);
  return a;
}

}  // namespace server
