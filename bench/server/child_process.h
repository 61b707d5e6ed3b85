// Programs the server benchmark starts (nginx, wrk): each in a process group of its own, its
// output appended to a file, and stopped by its owner whatever way the benchmark ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace serverbench {

// After this, SIGINT, SIGTERM and SIGHUP only set a flag (no SA_RESTART, so blocking calls return
// early); the benchmark's waits see it, give up, and the owners stop their children on the way
// out. Call once, from main, before starting anything.
void installInterruptHandler();
bool interrupted();

class ChildProcess {
 public:
  // Starts argv[0] (a full path) with standard input from /dev/null and standard output and
  // error appended to `output`. Should this process die without stopping it, the kernel sends
  // the child `parentDeath`. The child inherits no descriptor beyond those three.
  static quarvel::Result<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::string& output, int parentDeath);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // Waits for the child to exit; its wait status (as from waitpid). Timeout when `limit` passes
  // first, Other when the benchmark is interrupted; the child is left running in both cases.
  quarvel::Result<int> wait(std::chrono::milliseconds limit);

  // Its process id, also the id of its process group; -1 once reaped.
  pid_t pid() const { return pid_; }

  // False once the child has exited (it is then reaped, with what is left of its group).
  bool running();

  // Sends `sig` to the child's group, gives it 5 s to exit, then kills the group. Idempotent.
  void stop(int sig = SIGTERM);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  // Non-blocking: reaps the child if it has exited, after killing whatever it left in its group.
  bool reapIfExited();

  pid_t pid_ = -1;  // -1 once reaped
  int status_ = 0;
};

}  // namespace serverbench
