// Captures the server's log (standard error) in a test, to see how a connection ended when the
// peer sees nothing but a close.
#pragma once

#include <string>

namespace server::testing {

// While it lives, standard error of the whole process goes to a temporary file instead. Only one
// at a time; not thread-safe against other captures.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written since the capture began.
  std::string text() const;

 private:
  int saved_ = -1;  // the real standard error
  int file_ = -1;
};

}  // namespace server::testing
