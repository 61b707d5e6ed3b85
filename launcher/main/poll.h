// Status polling: the background worker's endless loop that keeps the status line current and,
// once, considers a self-update. Windows only; background worker only.
#pragma once

#include <functional>
#include <string>

namespace launcher {

// Given the launcher version the server offers, brings this launcher up to it and starts the
// new one; true when this launcher must close.
using SelfUpdateFn = std::function<bool(const std::string& offered)>;

// One round: fetchStatus of cfg.Addr; at the first successful answer (`updateConsidered`
// false) and only when no play worker is busy, `selfUpdate` with the offered launcher: when it
// returns true the close request is made and the round returns true at once, leaving the
// status line alone. Either way `updateConsidered` becomes true at that answer, so the update
// is considered at most once. Otherwise sets status and online from the answer (or its absence)
// and asks for a repaint; returns false.
bool pollOnce(bool& updateConsidered, const SelfUpdateFn& selfUpdate);

// Rounds of pollOnce with net::selfUpdate, 5 seconds after each request, for the life of the
// process. Returns only after a self-update started another launcher.
void pollStatus();

}  // namespace launcher
