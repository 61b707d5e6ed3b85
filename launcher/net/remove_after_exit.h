// Deleting a file once this process has ended: the running launcher's own file, which the system
// refuses to delete while the launcher runs. Windows only; any thread may call.
#pragma once

#include <string>

#include "base/result.h"

namespace net {

// Starts a helper, the system's command processor (nothing of ours that would itself be left
// behind), that waits until this process has ended and then deletes `name` in `folder`, trying
// again for about half a minute while the system still holds the file. `name` becomes part of
// the helper's command line, so it must be made of ASCII letters, digits, '-' and '.' only
// (anything else fails without starting anything); `folder` is only the helper's working folder,
// never text it parses. The helper inherits one end of a pipe and nothing else; this process
// keeps the other end open until it ends, which is how the helper learns of it. Fails with the
// system's reason when the helper cannot be started; once started, nothing reports back.
quarvel::Result<void> removeAfterExit(const std::wstring& folder, const std::wstring& name);

}  // namespace net
