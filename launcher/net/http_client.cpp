#include "launcher/net/http_client.h"

#include <algorithm>
#include <limits>

#include "base/win/win32.h"

namespace net {

using quarvel::Error;
using quarvel::Result;

namespace {

int ms(std::chrono::milliseconds d) {
  const auto c = d.count();
  if (c <= 0) return 1;
  if (c > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(c);
}

std::optional<uint64_t> parseLength(const std::wstring& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - L'0');
  }
  return v;
}

// English names for the WinHTTP codes a player meets: Wine (and Windows images without WinHTTP's
// message table) have no text for them. Null for the others.
const char* winHttpName(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL scheme is not supported";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was broken";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed";
    default:
      return nullptr;
  }
}

// The failed WinHTTP call's error: "OP URL DETAIL: <message> (code N)", with the code's kind
// (a timeout, a server that cannot be reached, a broken connection...). GetLastError() is read
// first, before anything that could change it; the parts are views so that calling this makes
// no allocation of its own.
Error httpError(std::string_view op, std::string_view url = {}, std::string_view detail = {}) {
  const DWORD code = GetLastError();
  std::string what(op);
  if (!url.empty()) what.append(" ").append(url);
  what.append(detail);
  std::string message = quarvel::systemMessage(code);
  if (message.empty()) {
    const char* name = winHttpName(code);
    if (!name) return quarvel::win32Error(what, code);
    message = name;
  }
  return Error{what + ": " + message + " (code " + std::to_string(code) + ")",
               quarvel::kindOfWin32(code)};
}

}  // namespace

HttpClient::HttpClient(const HttpLimits& limits) : limits_(limits) {
  const wchar_t* agent = L"QuarvelLauncher/1.0";
  // Automatic proxy (Windows 8.1+) follows the system's settings including WPAD; older systems
  // and Wine may refuse it, then the default proxy configuration is the next best thing.
  HINTERNET s = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) {
    s = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!s) {
    openError_ = httpError("open HTTP session").text;
    return;
  }
  session_.reset(s);
  // Requests inherit the session's limits. A client without them could wait forever on a silent
  // server, so failing to set them makes the client unusable rather than limitless.
  DWORD headers = static_cast<DWORD>(ms(limits.stall));
  if (!WinHttpSetTimeouts(s, ms(limits.resolve), ms(limits.connect), ms(limits.send),
                          ms(limits.stall)) ||
      !WinHttpSetOption(s, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers)) {
    openError_ = httpError("set HTTP time limits").text;
    session_.reset();
  }
}

Result<HttpResponse> HttpClient::get(std::string_view url) const { return get(url, std::nullopt); }

Result<HttpResponse> HttpClient::getSmall(std::string_view url) const {
  return get(url, std::chrono::steady_clock::now() + limits_.smallAnswer);
}

Result<HttpResponse> HttpClient::get(
    std::string_view url, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  if (!session_) return Error{openError_.empty() ? "HTTP client: no session" : openError_};
  auto wurl = quarvel::toUtf16(url);
  if (!wurl) return wurl.error();

  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl->c_str(), static_cast<DWORD>(wurl->size()), 0, &parts)) {
    return httpError("parse URL", url);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  HttpResponse r;
  r.connection_.reset(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!r.connection_) return httpError("connect to", url);
  r.request_.reset(WinHttpOpenRequest(r.connection_.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0));
  if (!r.request_) return httpError("GET", url);
  r.limits_ = limits_;
  r.deadline_ = deadline;
  if (deadline) {
    // Every wait before the body ends by the deadline too.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    const int cap = ms(left);
    if (!WinHttpSetTimeouts(r.request_.get(), std::min(ms(limits_.resolve), cap),
                            std::min(ms(limits_.connect), cap), std::min(ms(limits_.send), cap),
                            std::min(ms(limits_.stall), cap))) {
      return httpError("set HTTP time limits");
    }
    DWORD headers = static_cast<DWORD>(std::min(ms(limits_.stall), cap));
    WinHttpSetOption(r.request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                     sizeof headers);
  }
  if (!WinHttpSendRequest(r.request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(r.request_.get(), nullptr)) {
    return httpError("GET", url);
  }

  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(r.request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return httpError("GET", url, ": read status");
  }
  r.status_ = static_cast<int>(code);

  wchar_t text[32];
  size = sizeof text;
  if (WinHttpQueryHeaders(r.request_.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                          WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX)) {
    r.length_ = parseLength(std::wstring(text, size / sizeof(wchar_t)));
  }
  r.windowStart_ = HttpResponse::Clock::now();
  return r;
}

Result<size_t> HttpResponse::read(char* buf, size_t cap) {
  // The wait for more bytes ends where the progress rule or the deadline would: never later.
  const auto slow = [this] {
    return Error{"read response body: fewer than " + std::to_string(limits_.progressBytes) +
                     " bytes in " + std::to_string(limits_.progressWindow.count() / 1000) + " s",
                 quarvel::ErrorKind::Timeout};
  };
  const auto late = [] {
    return Error{"read response body: not whole within its time limit",
                 quarvel::ErrorKind::Timeout};
  };
  const auto windowEnd = windowStart_ + limits_.progressWindow;
  const auto until = deadline_ ? std::min(windowEnd, *deadline_) : windowEnd;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return deadline_ && *deadline_ <= windowEnd ? late() : slow();
  DWORD wait = static_cast<DWORD>(ms(std::min(limits_.stall, left)));
  WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);

  // Ask first how much has arrived, then take no more than that: a plain read may wait to fill
  // the whole buffer, which would hold back progress and lose what arrived before a stall.
  DWORD avail = 0;
  if (!WinHttpQueryDataAvailable(request_.get(), &avail)) {
    Error e = httpError("read response body");
    if (Clock::now() >= until) return deadline_ && *deadline_ <= windowEnd ? late() : slow();
    return e;
  }
  DWORD got = 0;
  if (avail > 0) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>({cap, avail, size_t{1} << 30}));
    if (!WinHttpReadData(request_.get(), buf, want, &got)) {
      return httpError("read response body");
    }
  }
  received_ += got;
  if (received_ - windowBytes_ >= limits_.progressBytes) {
    windowStart_ = Clock::now();
    windowBytes_ = received_;
  }
  if (length_ && received_ > *length_) {
    return Error{"read response body: the server sent more than the " + std::to_string(*length_) +
                     " bytes it announced",
                 quarvel::ErrorKind::BadData};
  }
  if (got == 0 && length_ && received_ < *length_) {
    return Error{"read response body: the connection closed after " + std::to_string(received_) +
                     " of " + std::to_string(*length_) + " bytes",
                 quarvel::ErrorKind::Closed};
  }
  return static_cast<size_t>(got);
}

const HttpClient& sharedHttpClient() {
  // Never destroyed: the launcher returns from its entry point without waiting for its workers,
  // and a static destructor closing the session would pull it from under a request in flight.
  static const HttpClient* const client = new HttpClient();
  return *client;
}

}  // namespace net
