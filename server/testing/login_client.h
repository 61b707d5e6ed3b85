// Logins as the launcher sends them, for the server's tests.
#pragma once

#include <chrono>
#include <string>

namespace server::testing {

// The bytes of one login message (this launcher's version, a check).
std::string loginBytes(const std::string& nick, const std::string& pass);

// The Fail text of a reply stream, or "<no reply>".
std::string failOf(const std::string& bytes);

// One login from loopback address `source` to 127.0.0.1:port; the reply's Fail text ("" accepts,
// "<no reply>" when the connection ended without one within `limit`).
std::string loginFrom(int port, const char* source, const std::string& nick,
                      const std::string& pass,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace server::testing
