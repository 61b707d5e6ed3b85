// Built once per key library (CMakeLists.txt): with QUARVEL_PROGRAM_UPDATE_KEY defined, that key;
// without, the key the build pinned in net.
#include "launcher/main/update_key.h"

#include "launcher/net/signature.h"

namespace launcher {

#ifdef QUARVEL_PROGRAM_UPDATE_KEY
std::string programUpdateKey() { return QUARVEL_PROGRAM_UPDATE_KEY; }
#else
std::string programUpdateKey() { return net::pinnedUpdateKey(); }
#endif

}  // namespace launcher
