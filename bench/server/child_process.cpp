#include "bench/server/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace serverbench {

namespace {

volatile sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

}  // namespace

void installInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool interrupted() { return gInterrupted != 0; }

quarvel::Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::string& output, int parentDeath) {
  // Everything the child needs is prepared here: between fork and exec it may only make
  // async-signal-safe calls (the in-process server's threads may hold the allocator's locks).
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return quarvel::errnoError("fork for " + argv[0]);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, parentDeath);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // An ignored signal stays ignored across exec, and the mask is inherited: undo both.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so a signal to the group cannot race the child's own call
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::reapIfExited() {
  if (pid_ < 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its process group id cannot be reused yet and the
  // group kill below reaches only what it left behind (nginx workers, say).
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_) {
    return false;
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  pid_ = -1;
  return true;
}

quarvel::Result<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reapIfExited()) {
    if (interrupted()) return quarvel::Error{"interrupted"};
    if (std::chrono::steady_clock::now() >= deadline) {
      return quarvel::Error{"still running after " + std::to_string(limit.count()) + " ms",
                            quarvel::ErrorKind::Timeout};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool ChildProcess::running() { return !reapIfExited(); }

void ChildProcess::stop(int sig) {
  if (reapIfExited()) return;
  ::kill(-pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!reapIfExited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);  // the child is not reaped yet, so its group id is still its own
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace serverbench
