// Stand-in for the game: shows how it was started and records it for whoever started it.
//
// It prints its arguments, working folder and whether the password entry "QUARVEL_PASS" is in
// its environment (its length only, never its value). If QUARVEL_STANDIN_RECORD names a file, the
// facts go there as one JSON object, UTF-8, written to NAME.tmp and renamed into place so a
// reader never sees half of it:
//   args          its arguments after the program, as the C runtime split them
//   cwd           its working folder
//   passSet       whether QUARVEL_PASS is set; passLength its length in UTF-8 bytes
//   passVersion   the content version (SHA-256 prefix) of the password's UTF-8 bytes, so a test
//                 can check the value arrived without it being written anywhere
//   passNames     the names of all entries equal to QUARVEL_PASS without regard to case, in the
//                 order of the environment block (one is right)
//   stdio         the kinds of its standard input, output and error ("char" for the null device,
//                 "disk", "pipe", "none", "unknown")
//   probeInherited  whether the handle value in QUARVEL_STANDIN_PROBE (decimal) is an open
//                 handle here (false when the variable is unset)
//   pid           its process id
// With QUARVEL_STANDIN_WAIT_MS set it then stays running that long (a game that outlives the
// launcher). Exit status 0, or 1 when the record cannot be written.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/net/file_version.h"

namespace {

// Reads an environment variable through the wide API; false when unset.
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

nlohmann::json passNames() {
  nlohmann::json names = nlohmann::json::array();
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return names;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    std::wstring_view entry(e);
    const std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
    if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), L"QUARVEL_PASS", -1,
                             TRUE) == CSTR_EQUAL) {
      names.push_back(quarvel::narrow(name));
    }
  }
  FreeEnvironmentStringsW(block);
  return names;
}

const char* kindOf(DWORD std) {
  HANDLE h = GetStdHandle(std);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

bool probeInherited() {
  std::wstring probe;
  if (!envVar(L"QUARVEL_STANDIN_PROBE", probe) || probe.empty()) return false;
  const auto value = std::stoull(probe);
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), &flags) != 0;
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
          {"args", args},
          {"cwd", dir},
          {"passSet", passSet},
          {"passLength", passUtf8.size()},
          {"passVersion", passSet ? net::bytesVersion(passUtf8) : ""},
          {"passNames", passNames()},
          {"stdio",
           {kindOf(STD_INPUT_HANDLE), kindOf(STD_OUTPUT_HANDLE), kindOf(STD_ERROR_HANDLE)}},
          {"probeInherited", probeInherited()},
          {"pid", GetCurrentProcessId()}};
      const std::wstring tmp = record + L".tmp";
      {
        std::ofstream f(tmp.c_str(), std::ios::binary | std::ios::trunc);
        f << j.dump() << "\n";
        if (!f) return 1;
      }
      if (!MoveFileExW(tmp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    }
    std::wstring wait;
    if (envVar(L"QUARVEL_STANDIN_WAIT_MS", wait) && !wait.empty()) {
      Sleep(static_cast<DWORD>(std::stoul(wait)));
    }
    return 0;
  } catch (...) {
    return 1;
  }
}
