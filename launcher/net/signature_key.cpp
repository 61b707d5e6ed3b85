// What the build pins, kept in its own file so that changing a build setting rebuilds one object.
#include "launcher/net/signature.h"

#ifndef QUARVEL_UPDATE_KEY
#define QUARVEL_UPDATE_KEY ""
#endif
#ifndef QUARVEL_LAUNCHER_RELEASE
#define QUARVEL_LAUNCHER_RELEASE 0
#endif
#ifndef QUARVEL_MIN_GAME_RELEASE
#define QUARVEL_MIN_GAME_RELEASE 0
#endif

// The build checks both floors are decimal numbers of at most 19 digits: as unsigned long long
// literals they fit.
#define QUARVEL_U64_(n) n##ULL
#define QUARVEL_U64(n) QUARVEL_U64_(n)

namespace net {

std::string pinnedUpdateKey() { return QUARVEL_UPDATE_KEY; }

ReleaseFloors builtReleaseFloors() {
  return {.launcher = QUARVEL_U64(QUARVEL_LAUNCHER_RELEASE),
          .game = QUARVEL_U64(QUARVEL_MIN_GAME_RELEASE)};
}

}  // namespace net
