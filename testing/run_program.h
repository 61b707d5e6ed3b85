// Starts a built program as a child process for end-to-end tests: UTF-8 arguments,
// standard input fed from bytes, standard output and error collected as bytes, and a time limit
// after which a hung child is killed and reported instead of hanging the test.
//
// Portable: POSIX (posix_spawn, pipes, waitpid) and Windows (CreateProcessW with a quoted UTF-16
// command line, no console window). The child inherits this process's environment and working
// folder; only its three standard streams are handed to it. Any thread may call; calls are
// independent of each other.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quarvel::testing {

struct ProgramRun {
  // The child's exit code (on Windows the full 32-bit code, as an int). -1 when it did not
  // exit by itself: killed after the time limit, or (POSIX) ended by a signal.
  int status = -1;
  std::string out;  // all of its standard output, byte for byte
  std::string err;  // all of its standard error, byte for byte
  // The child outlived the time limit and was killed; out and err hold what it wrote before.
  bool timedOut = false;
};

// Runs `program` with `args` (UTF-8, passed so that the child's argv[1..] or wmain's argv[1..]
// are exactly these strings, whatever spaces, quotes or backslashes they hold), writes `input`
// to its standard input and then closes it, and collects both output streams until the child
// ends. A child that stops reading its input early is not an error: the rest is dropped.
// Waits at most `limit` in all; then kills the child and returns with timedOut set.
// Fails only when the child cannot be started (missing program, an argument holding a NUL byte
// or, on Windows, one that is not valid UTF-8, no pipes) or waited for; the text names the step.
quarvel::Result<ProgramRun> runProgram(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       std::string_view input = {},
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// The program named `name` ("quarvel-wire"; ".exe" is added on Windows) in the folder of the
// running executable, where CMake puts a test and the tool it starts.
std::filesystem::path besideThisProgram(std::string_view name);

}  // namespace quarvel::testing
