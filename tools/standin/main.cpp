// Stand-in for the game: shows how it was started and records it for whoever started it.
//
// It prints its arguments, working folder and whether the password entry "QUARVEL_PASS" is in
// its environment (only its length, never its value). If QUARVEL_STANDIN_RECORD names a file, the
// same facts go there as one JSON object: {"args":[...],"cwd":"...","passSet":bool,
// "passLength":N}, UTF-8. Exit status 0, or 1 when the record cannot be written.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/win/win32.h"

namespace {

// Reads an environment variable through the wide API; nullopt-like empty + false when unset.
bool envVar(const wchar_t* name, std::wstring& value) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return false;
  value.assign(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got);
  return true;
}

// Console output in UTF-8 whatever the console's code page is.
void say(const std::string& line) {
  const std::wstring w = quarvel::wide(line + "\n");
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (!WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr)) {
    std::fwrite(line.data(), 1, line.size(), stdout);  // redirected: plain UTF-8 bytes
    std::fputc('\n', stdout);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(quarvel::narrow(argv[i]));
    wchar_t cwd[32768];
    const DWORD cwdLen = GetCurrentDirectoryW(32768, cwd);
    const std::string dir = quarvel::narrow(std::wstring_view(cwd, cwdLen < 32768 ? cwdLen : 0));
    std::wstring pass;
    const bool passSet = envVar(L"QUARVEL_PASS", pass);
    const std::string passUtf8 = quarvel::narrow(pass);

    say("Quarvel (stand-in game) started");
    for (size_t i = 0; i < args.size(); ++i) {
      say("  arg " + std::to_string(i + 1) + ": " + args[i].get<std::string>());
    }
    say("  folder: " + dir);
    say(passSet ? "  QUARVEL_PASS: set, " + std::to_string(passUtf8.size()) + " bytes"
                : "  QUARVEL_PASS: not set");

    std::wstring record;
    if (envVar(L"QUARVEL_STANDIN_RECORD", record) && !record.empty()) {
      const nlohmann::json j{
          {"args", args}, {"cwd", dir}, {"passSet", passSet}, {"passLength", passUtf8.size()}};
      std::ofstream f(record.c_str(), std::ios::binary | std::ios::trunc);
      f << j.dump() << "\n";
      if (!f) return 1;
    }
    return 0;
  } catch (...) {
    return 1;
  }
}
