// How the launcher finds the game server from an address, and what it makes of the server's
// status answer. Pure and portable; the request itself lives in fetch_status.h.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/msg.h"

namespace net {

// The server's status record (declared with the protocol records).
using Status = proto::Status;

inline constexpr int kHttpPort = 25591;
inline constexpr int kMessagePort = 25590;

// "http://HOST:25591", HOST being the address up to its first colon. A port in the address is
// meant for the message stream only and never reaches HTTP.
std::string baseURL(std::string_view addr);

// Where the login check dials: the address itself when it names a port, else "ADDR:25590".
std::string messageEndpoint(std::string_view addr);

// A status body that arrives in pieces. next() returns the following piece, or an empty one at
// the end of the body; a source that fails ends the body there and keeps the reason itself. A
// piece stays valid until the next call. decodeStatus asks for a piece only when it needs more.
class StatusBody {
 public:
  virtual std::string_view next() = 0;

 protected:
  ~StatusBody() = default;
};

// Decodes the first JSON value of a status body; the body is read only as far as the end of
// that value, so whatever follows it is never looked at or waited for. Keys match without regard
// to ASCII case (exact match first), unknown keys are ignored, missing keys and null leave zero
// values. A member of the wrong JSON type (a fraction or out-of-range number for Online, a
// non-string player) or a top-level value other than an object or null is an error, of kind
// BadData.
quarvel::Result<Status> decodeStatus(StatusBody& body);
quarvel::Result<Status> decodeStatus(std::string_view body);

// The window's status line for an answer: "Сервер в сети, игроков: N", then " - " and the
// nicknames joined with ", " when there are any.
std::string statusLine(const Status& s);
// The status line when the server gave no answer.
std::string noAnswerLine();

}  // namespace net
