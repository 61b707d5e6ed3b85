// The child that run_program_test starts (test-only; not shipped).
//
//   run_program_child args A...   writes each A followed by a NUL byte to standard output
//   run_program_child echo CODE   copies standard input to standard output and standard error
//                                 as it arrives, then exits with CODE
//   run_program_child hang        never ends by itself
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "base/win/win32.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "args") {
    for (size_t i = 2; i < args.size(); ++i)
      std::fwrite(args[i].c_str(), 1, args[i].size() + 1, stdout);
    return 0;
  }
  if (args.size() == 3 && args[1] == "echo") {
    char buf[4096];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
      std::fwrite(buf, 1, k, stdout);
      std::fwrite(buf, 1, k, stderr);
    }
    std::fflush(stdout);
    return std::atoi(args[2].c_str());
  }
  if (args.size() == 2 && args[1] == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fputs("usage: run_program_child args A... | echo CODE | hang\n", stderr);
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    auto a = quarvel::fromUtf16(argv[i]);
    if (!a) return 3;
    args.push_back(*a);
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
