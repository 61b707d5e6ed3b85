#include "launcher/main/play.h"

namespace launcher {

void play() {}

}  // namespace launcher
