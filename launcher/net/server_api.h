// How the launcher finds the game server from an address, and what it makes of the server's
// status answer. Pure and portable; the request itself lives in fetch_status.h.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "proto/msg.h"
#include "base/result.h"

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

// Decodes the first JSON value of a status body; the stream is read only as far as the end of
// that value, so whatever follows it is never looked at or waited for. Keys match without regard
// to ASCII case (exact match first), unknown keys are ignored, missing keys and null leave zero
// values. A member of the wrong JSON type (a fraction or out-of-range number for Online, a
// non-string player) or a top-level value other than an object or null is an error, of kind
// BadData.
quarvel::Result<Status> decodeStatus(std::istream& body);
quarvel::Result<Status> decodeStatus(std::string_view body);

// The window's status line for an answer: "Сервер в сети, игроков: N", then " - " and the
// nicknames joined with ", " when there are any.
std::string statusLine(const Status& s);
// The status line when the server gave no answer.
std::string noAnswerLine();

}  // namespace net
