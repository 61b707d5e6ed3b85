// The update key a launcher program pins. Each program links exactly one library that defines
// programUpdateKey: launcher_update_key (the key of the build, QUARVEL_UPDATE_KEY) or
// launcher_test_update_key (a key made in the build tree, for QuarvelLauncherTestKey), so what
// a program pins is said by what it links, never by the order of its link line. Only the entry
// point calls it; it hands the key on in launcherUpdateKey (state.h), so launcher_app and its
// tests link neither library.
#pragma once

#include <string>

namespace launcher {

// The public key in its pinned text form (base64 of the DER SubjectPublicKeyInfo); empty: none,
// downloads are checked against the offered content version only (a development build).
std::string programUpdateKey();

}  // namespace launcher
