/*
 * Runs one login exchange: dial, send, receive, then sort the reply. Each step returns at its
 * first failure with a text for the player. The connection is closed by a scope guard, whichever
 * return is taken.
 */
#include "launcher/net/login_check.h"

#include "launcher/net/play_text.h"
#include "launcher/net/server_api.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;

proto::ConnOptions loginConnOptions() {
  proto::ConnOptions o;
  o.limits.maxMessage = kMaxLoginReply;
  o.limits.maxDecode = kMaxLoginReply;
  return o;
}

quarvel::Result<void> checkLogin(std::string_view addr, const std::string& nick,
                                 const std::string& pass, const proto::ConnOptions& options) {
  // Why a connection failed is not the player's business: refused, unresolvable and silent all
  // read the same.
  auto dialled = proto::Dial(messageEndpoint(addr), options);
  if (!dialled) return Error{kNoServer, ErrorKind::Unreachable};
  proto::Conn& conn = **dialled;
  // Declared after `dialled`, so it is destroyed first and Close runs while the connection still
  // exists.
  struct CloseOnExit {
    proto::Conn& c;
    ~CloseOnExit() { (void)c.Close(); }
  } closer{conn};

  proto::Msg login;
  login.Login =
      proto::Login{.Nick = nick, .Pass = pass, .Version = proto::kLoginVersion, .Check = true};
  if (!conn.Send(login)) return Error{kConnectionLost, ErrorKind::Closed};
  proto::Msg reply;
  if (!conn.Recv(reply)) return Error{kConnectionLost, ErrorKind::Closed};

  if (reply.Fail.empty()) return {};
  // The match is on exact bytes, so "версия" in lower case falls through and is returned
  // unchanged.
  if (reply.Fail.find("Версия") != std::string::npos) {
    return Error{kLauncherOutdated, ErrorKind::Outdated};
  }
  return Error{reply.Fail};
}

}  // namespace net
