// runProgram on Windows: CreateProcessW with a command line quoted for the C runtime's parser and
// the child's streams on anonymous pipes. Anonymous pipes have no overlapped I/O, so each stream
// has its own thread and this one only waits for the process, with the time limit.
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/win/handles.h"
#include "base/win/process_start.h"
#include "base/win/win32.h"
#include "launcher/net/command_line.h"
#include "testing/run_program.h"

namespace quarvel::testing {
namespace {

using quarvel::UniqueHandle;

struct Pipe {
  UniqueHandle read, write;
};

// Neither end is inheritable; the child's end is marked so just before it is handed over.
quarvel::Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return quarvel::lastError("CreatePipe");
  return Pipe{UniqueHandle(r), UniqueHandle(w)};
}

// Owns a started process until it has ended; one still running when this goes out of scope
// (an error part-way) is killed so that no test leaves a process behind.
class Process {
 public:
  explicit Process(const PROCESS_INFORMATION& pi) : process_(pi.hProcess), thread_(pi.hThread) {}
  ~Process() {
    if (!ended_) kill();
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  HANDLE get() const { return process_.get(); }
  bool hasEnded() const { return ended_; }
  void ended() { ended_ = true; }
  void kill() {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
    ended_ = true;
  }

 private:
  UniqueHandle process_, thread_;
  bool ended_ = false;
};

// Thread bodies. Each owns its end of one pipe and closes it when done; a failure other than
// the pipe's end (out of memory) is recorded in `failed` for the caller to report.
void readAll(UniqueHandle from, std::string& to, bool& failed) {
  try {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(from.get(), buf, sizeof buf, &got, nullptr) && got > 0) to.append(buf, got);
  } catch (...) {
    failed = true;
  }
}

void writeAll(UniqueHandle to, std::string_view bytes) {
  // A failed write means the child closed its input: the rest is not wanted.
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 65536));
    if (!WriteFile(to.get(), bytes.data(), chunk, &put, nullptr)) break;
    bytes.remove_prefix(put);
  }
}

}  // namespace

quarvel::Result<ProgramRun> runProgram(const std::filesystem::path& program,
                                       const std::vector<std::string>& args, std::string_view input,
                                       std::chrono::milliseconds limit) {
  std::vector<std::wstring> wargs;
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return quarvel::Error{"argument holds a NUL byte"};
    auto w = quarvel::toUtf16(a);
    if (!w) return w.error();
    wargs.push_back(std::move(*w));
  }
  // The launcher's own quoting, so these end-to-end tests exercise it too.
  std::wstring cmd = net::commandLine(program.wstring(), wargs);
  auto in = makePipe();
  if (!in) return in.error();
  auto out = makePipe();
  if (!out) return out.error();
  auto err = makePipe();
  if (!err) return err.error();

  quarvel::ProcessStart start;
  start.program = program.wstring();
  start.commandLine = std::move(cmd);
  start.creationFlags = CREATE_NO_WINDOW;
  start.streams[0] = in->read.get();
  start.streams[1] = out->write.get();
  start.streams[2] = err->write.get();
  auto pi = quarvel::startProcessWithStreams(start);
  if (!pi) return pi.error();
  Process child(*pi);
  // Only the child holds the far ends now, so each pipe ends when the child does.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  ProgramRun run;
  bool outFailed = false, errFailed = false;
  try {
    // Declared first so they are joined last: on the way out the guard has ended the child
    // (and with it the pipes) first, also when a thread could not start.
    std::jthread writer, outReader, errReader;
    struct EndChild {
      Process& child;
      ~EndChild() {
        if (!child.hasEnded()) child.kill();
      }
    } endChild{child};
    writer = std::jthread(writeAll, std::move(in->write), input);
    outReader = std::jthread(readAll, std::move(out->read), std::ref(run.out), std::ref(outFailed));
    errReader = std::jthread(readAll, std::move(err->read), std::ref(run.err), std::ref(errFailed));

    const auto ms = std::min<long long>(limit.count(), INFINITE - 1);
    const DWORD waited = WaitForSingleObject(child.get(), static_cast<DWORD>(std::max(0LL, ms)));
    if (waited == WAIT_OBJECT_0) {
      child.ended();
    } else {
      const quarvel::Error failed = quarvel::lastError("WaitForSingleObject");
      child.kill();  // ends the pipes, so the threads finish
      run.timedOut = waited == WAIT_TIMEOUT;
      if (!run.timedOut) return failed;
    }
  } catch (const std::system_error& e) {  // a thread could not start
    return quarvel::Error{std::string("start a stream thread: ") + e.what()};
  }
  if (outFailed || errFailed) return quarvel::Error{"collecting the child's output failed"};
  if (!run.timedOut) {
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code)) return quarvel::lastError("GetExitCodeProcess");
    run.status = static_cast<int>(code);
  }
  return run;
}

std::filesystem::path besideThisProgram(std::string_view name) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / (quarvel::wide(name) + L".exe");
}

}  // namespace quarvel::testing
