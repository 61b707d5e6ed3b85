// runProgram on POSIX: posix_spawn (it reports a failed exec as its own result, unlike fork and
// exec) with the child's standard streams on pipes, all three served by one poll loop so that
// neither side can block the other whatever the amount of data.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "base/unique_fd.h"
#include "testing/run_program.h"

extern char** environ;

namespace quarvel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using quarvel::UniqueFd;

struct Pipe {
  UniqueFd read, write;
};

quarvel::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return quarvel::errnoError("pipe2");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Owns a started child until it is reaped; one that is still running when this goes out of
// scope (an error part-way) is killed so that no test leaves a process behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(wait(0));
    }
  }

  // waitpid with `flags`; true once the child has been reaped (its wait status in `status`).
  quarvel::Result<bool> wait(int flags) {
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, flags);
      if (r == pid_) {
        pid_ = -1;
        status_ = st;
        return true;
      }
      if (r == 0) return false;
      if (errno != EINTR) return quarvel::errnoError("waitpid");
    }
  }
  void kill() { ::kill(pid_, SIGKILL); }
  int status() const { return status_; }

 private:
  pid_t pid_;
  int status_ = 0;
};

// Blocks SIGPIPE for the calling thread while it lives, so that writing to a child that has
// closed its input fails with EPIPE instead of ending the test. A SIGPIPE raised meanwhile is
// taken off the thread before the old mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    const timespec none{};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_, old_;
};

quarvel::Result<pid_t> spawn(const std::filesystem::path& program,
                             const std::vector<std::string>& args, int in, int out, int err) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err, STDERR_FILENO);
  // The child starts with SIGPIPE at its default and nothing blocked, whatever the caller's
  // thread has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return quarvel::errnoError("start " + program.string(), rc);
  return pid;
}

// Appends what `fd` has to `to`; closes it at the end of the stream or on an error.
void drainOnce(UniqueFd& fd, std::string& to) {
  char buf[65536];
  const ssize_t k = ::read(fd.get(), buf, sizeof buf);
  if (k > 0) {
    to.append(buf, static_cast<size_t>(k));
  } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

}  // namespace

quarvel::Result<ProgramRun> runProgram(const std::filesystem::path& program,
                                       const std::vector<std::string>& args, std::string_view input,
                                       std::chrono::milliseconds limit) {
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return quarvel::Error{"argument holds a NUL byte"};
  }
  auto in = makePipe();
  if (!in) return in.error();
  auto out = makePipe();
  if (!out) return out.error();
  auto err = makePipe();
  if (!err) return err.error();
  // A full pipe must not stall the loop below: the parent's end of stdin is non-blocking.
  if (::fcntl(in->write.get(), F_SETFL, O_NONBLOCK) != 0) return quarvel::errnoError("fcntl");

  const auto deadline = Clock::now() + limit;
  auto pid = spawn(program, args, in->read.get(), out->write.get(), err->write.get());
  if (!pid) return pid.error();
  Child child(*pid);
  in->read.reset();
  out->write.reset();
  err->write.reset();

  ProgramRun run;
  SigpipeBlock sigpipe;
  size_t sent = 0;
  if (input.empty()) in->write.reset();
  while (in->write.valid() || out->read.valid() || err->read.valid()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd fds[3] = {{in->write.get(), POLLOUT, 0},
                     {out->read.get(), POLLIN, 0},
                     {err->read.get(), POLLIN, 0}};  // poll skips negative descriptors
    const int n = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return quarvel::errnoError("poll");
    }
    if (fds[0].revents != 0) {
      const size_t chunk = std::min<size_t>(input.size() - sent, 65536);
      const ssize_t k = ::write(in->write.get(), input.data() + sent, chunk);
      if (k > 0) sent += static_cast<size_t>(k);
      // EPIPE: the child closed its input; it does not want the rest.
      if (sent == input.size() || (k < 0 && errno != EINTR && errno != EAGAIN)) in->write.reset();
    }
    if (fds[1].revents != 0) drainOnce(out->read, run.out);
    if (fds[2].revents != 0) drainOnce(err->read, run.err);
  }

  // Its streams are closed; the child is about to end (or has handed them on and runs on).
  while (!run.timedOut) {
    auto done = child.wait(WNOHANG);
    if (!done) return done.error();
    if (*done) break;
    if (Clock::now() >= deadline) {
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run.timedOut) {
    child.kill();
    auto done = child.wait(0);
    if (!done) return done.error();
    return run;
  }
  if (WIFEXITED(child.status())) run.status = WEXITSTATUS(child.status());
  return run;
}

std::filesystem::path besideThisProgram(std::string_view name) {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / name;
}

}  // namespace quarvel::testing
