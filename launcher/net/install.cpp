#include "launcher/net/install.h"

namespace net {

bool install(bool) { return false; }
bool selfUpdate(const std::string&, const std::string&, const InfoLine&) { return false; }
void cleanOld() {}

}  // namespace net
