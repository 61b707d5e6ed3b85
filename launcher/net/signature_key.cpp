// The pinned key, kept in its own file so that changing the build setting rebuilds one object.
#include "launcher/net/signature.h"

#ifndef QUARVEL_UPDATE_KEY
#define QUARVEL_UPDATE_KEY ""
#endif

namespace net {

std::string pinnedUpdateKey() { return QUARVEL_UPDATE_KEY; }

}  // namespace net
