// The login check: asks the game server over the message stream whether a nickname and password
// are accepted. Portable (proto's Conn); runs on the play worker, takes no lock.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/conn.h"

namespace net {

// The most bytes of reply read, its definitions included. A real reply is a few hundred bytes
// of definitions and a short text; the bound keeps a broken or hostile server from making the
// launcher read and keep definitions without end.
inline constexpr uint64_t kMaxLoginReply = 1 << 20;

// The connection settings of the check: Conn's defaults with the whole reply, and so each of its
// messages, bounded by kMaxLoginReply.
proto::ConnOptions loginConnOptions();

// Dials messageEndpoint(addr), sends one Msg holding Login{nick, pass, proto::kLoginVersion, true},
// reads one Msg and closes the connection on every way out. Success when the reply's Fail is empty.
// Errors, their texts written for the info line (play_text.h):
//   kNoServer          no connection (refused, unresolvable, dial deadline), kind Unreachable;
//   kConnectionLost    sending or receiving failed (closed, deadline, bad or oversized reply),
//                      kind Closed;
//   kLauncherOutdated  Fail contains "Версия", kind Outdated;
//   the Fail text      any other refusal.
// `options` carries the deadlines (tests shorten them); its limits are used as given.
quarvel::Result<void> checkLogin(std::string_view addr, const std::string& nick,
                                 const std::string& pass,
                                 const proto::ConnOptions& options = loginConnOptions());

}  // namespace net
