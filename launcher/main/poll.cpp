#include "launcher/main/poll.h"

#include <windows.h>

#include "launcher/main/state.h"
#include "launcher/net/fetch_status.h"
#include "launcher/net/install.h"

namespace launcher {

bool pollOnce(bool& updateConsidered, const SelfUpdateFn& selfUpdate) {
  // Addr never changes after start-up, so it is read without the lock.
  quarvel::Result<net::Status> answer = net::fetchStatus(cfg.Addr);
  if (answer.ok() && !updateConsidered) {
    bool busy;
    {
      std::lock_guard<std::mutex> lock(launcherState.stateLock);
      busy = launcherState.busy;
    }
    if (!busy && selfUpdate(answer->Launcher)) {
      requestClose();
      return true;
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
    const net::InfoLine info{[](const std::string& t) { setInfo(t, false); },
                             [](const std::string& t) { clearInfoIf(t); },
                             [](const std::string& t) { setInfo(t, true); }};
    return net::selfUpdate(offered, cfg.Addr, info);
  };
  bool updateConsidered = false;
  while (!pollOnce(updateConsidered, update)) Sleep(5000);
}

}  // namespace launcher
