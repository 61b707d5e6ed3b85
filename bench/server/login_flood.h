// Logins per second that honest clients get accepted by the reference server, alone and while a
// flood of fresh nicknames from 16 addresses × 64 connections runs: the figure behind the login
// port's budgets and its bounded, fair hash queue. Loopback only; the 127.x addresses are
// distinct client keys to the server.
#pragma once

#include <string>

#include "base/result.h"

namespace serverbench {

struct LoginFigures {
  double honestAlone = 0;         // accepted logins per second, no flood
  double honestFlooded = 0;       // accepted logins per second during the flood
  double honestFloodedMaxMs = 0;  // the slowest honest login during the flood
  double floodPerSecond = 0;      // flood logins answered per second
  int floodAccepted = 0;          // flood logins accepted (new players created)
  int floodBusy = 0;              // answered "busy"
  int floodOther = 0;             // refused by a budget or limit
};

// Puts `players` known players into the database at `db` (the server's, shared by file), then
// measures for `seconds` each: honest clients (2 threads, each login from a fresh address, as
// one of the known players with the right password) alone, then the same during the flood.
quarvel::Result<LoginFigures> measureLogins(int gamePort, const std::string& db, int seconds);

}  // namespace serverbench
