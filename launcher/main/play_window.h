// What the Play press and its worker do to the window, and nothing else: the launcher's own
// window in the program (playWindow, state.h), a recording stand-in in tests. Portable.
//
// Threads: any thread may call these; never with stateLock held (an implementation takes it).
#pragma once

#include <string>

namespace launcher {

class PlayWindow {
 public:
  virtual ~PlayWindow() = default;

  // The info line shows `text`, in the error colour when `err`; the progress bar stays as it is.
  // Then a repaint. An empty text clears the line.
  virtual void setInfo(const std::string& text, bool err) = 0;

  // The game download's progress report: the bar at `fraction` (0..1) and "Скачиваю игру: N%" in
  // the info line, its colour untouched. Then a repaint. Called on the play worker after every
  // chunk written, so it returns quickly.
  virtual void showProgress(double fraction) = 0;

  // Enables or disables the Play button.
  virtual void enablePlay(bool enabled) = 0;

  // Asks the window to close, which ends the launcher once the window is gone.
  virtual void requestClose() = 0;

 protected:
  PlayWindow() = default;
  PlayWindow(const PlayWindow&) = default;
  PlayWindow& operator=(const PlayWindow&) = default;
};

}  // namespace launcher
