#include "launcher/main/poll.h"

#include <windows.h>

#include "launcher/main/state.h"
#include "launcher/main/update_info.h"
#include "launcher/net/fetch_status.h"
#include "launcher/net/self_update.h"

namespace launcher {

bool pollOnce(bool& updateConsidered, const SelfUpdateFn& selfUpdate) {
  // Addr never changes after start-up, so it is read without the lock.
  quarvel::Result<net::Status> answer = net::fetchStatus(cfg.Addr);
  if (answer.ok() && !updateConsidered) {
    // Tested and marked in one locked step with Play's busy, so a Play press and the update
    // never run side by side: the update ends by closing this window, which must not happen
    // under a Play that is under way.
    bool mayUpdate;
    {
      std::lock_guard<std::mutex> lock(launcherState.stateLock);
      mayUpdate = !launcherState.busy;
      launcherState.updating = mayUpdate;
    }
    if (mayUpdate && selfUpdate(answer->Launcher)) {
      requestClose();  // `updating` stays set: no Play starts in a window that is closing
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(launcherState.stateLock);
      launcherState.updating = false;
    }
    updateConsidered = true;
  }
  {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    launcherState.online = answer.ok();
    launcherState.status = answer.ok() ? net::statusLine(*answer) : net::noAnswerLine();
  }
  redraw();
  return false;
}

void pollStatus() {
  const SelfUpdateFn update = [](const std::string& offered) {
    return net::selfUpdate(offered, cfg.Addr, windowInfoLine(), launcherSetup());
  };
  bool updateConsidered = false;
  while (!pollOnce(updateConsidered, update)) Sleep(5000);
}

}  // namespace launcher
