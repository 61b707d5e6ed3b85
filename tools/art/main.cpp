// quarvel-art: exports the launcher's artwork as files (see art.h for the commands).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/art/art.h"

#ifdef _WIN32
#include "base/win/win32.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  std::string error;
  int status = art::runArt(args, error);
  if (status != art::kOk) std::fprintf(stderr, "error: %s\n", error.c_str());
  return status;
}

}  // namespace

#ifdef _WIN32
// UTF-16 arguments (linked with -municode), so paths outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    auto a = quarvel::fromUtf16(argv[i]);
    if (!a) {
      std::fprintf(stderr, "error: argument %d is not valid Unicode\n", i);
      return art::kFailed;
    }
    args.push_back(std::move(*a));
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
