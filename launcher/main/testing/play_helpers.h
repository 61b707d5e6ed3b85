// What the Play tests share: a recording PlayWindow, loopback addresses of their own, short
// deadlines, and the status answer they serve. Windows only (the tests run under Wine).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "launcher/main/play.h"
#include "launcher/main/play_window.h"

namespace launcher::testing {

// A loopback address that no other Play test uses: 127.A.B.n, where A.B comes from this process
// (test programs running side by side never meet) and n counts up within it (neither do the
// tests of one program). Servers may take the fixed ports (25590, 25591) on it. Any thread.
std::string freshLoopbackHost();

// A status answer: one player online ("Alex"), the game `version` offered (empty: none), no
// launcher.
std::string statusJson(const std::string& version);

// "<ok>", or the error's text.
std::string errorText(const quarvel::Result<void>& r);

// The workflow's options with short login deadlines and HTTP limits, so a failing case ends in
// seconds.
PlayOptions shortOptions();

// The fields a paint would have shown at one repaint request.
struct Shown {
  std::string info;
  bool infoErr = false;
  double progress = -1;
};

// The launcher's window (playWindow) with a record of it: every call is passed on, so
// launcherState, and a Play button that a test put in hwndPlay, change as in the launcher; after
// each setInfo and progress report it records what a paint would show then. A close request is
// only counted, there being no window to close. Any thread.
class RecordingWindow final : public PlayWindow {
 public:
  void setInfo(const std::string& text, bool err) override;
  void showProgress(double fraction) override;
  void enablePlay(bool enabled) override;
  void requestClose() override;

  // Every repaint so far, in order.
  std::vector<Shown> shown() const;
  // The info texts shown, each once per run of repaints that showed it.
  std::vector<std::string> infoTexts() const;
  int closeRequests() const;
  // Forgets what was recorded.
  void clear();

 private:
  void record();

  mutable std::mutex lock_;
  std::vector<Shown> shown_;
  int closes_ = 0;
};

}  // namespace launcher::testing
