// The Play press. Windows only.
#pragma once

namespace launcher {

// Reads and checks both fields, and when they pass and no play worker runs, marks the launcher
// busy, disables Play, remembers the nickname and starts the play worker, which checks the login,
// brings the game up to the server's version and starts it. Window thread only (wndProc, on
// command id 1 from the button or Enter in a field).
void play();

}  // namespace launcher
