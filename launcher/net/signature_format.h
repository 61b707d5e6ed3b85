// The signature forms under the launcher core's names, for code that reads the pinned key's text
// itself. The forms are proto/signature_format.h's, shared with the server.
#pragma once

#include "proto/signature_format.h"

namespace net {

using proto::decodeBase64;

}  // namespace net
