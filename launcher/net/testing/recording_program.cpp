// A stand-in for the programs the launcher starts during installation and self-update (Windows
// PowerShell, the installed launcher). It records how it was started, then behaves as told:
//
//   QUARVEL_RECORD           file to write the record to; without it nothing is written
//   QUARVEL_RECORD_SLEEP_MS  wait this long after recording (a hung script)
//   QUARVEL_RECORD_EXIT      exit status (default 0)
//
// The record is one JSON object, UTF-8, written to RECORD.tmp and renamed into place so a reader
// never sees half of it: {"args":[...],"exe":"...","cwd":"...","hidden":bool,"stdinEof":bool,
// "pid":N}. "args" excludes the program itself; "exe" is the file it runs from; "hidden" is
// whether it was asked to start with its window hidden; "stdinEof" whether standard input read
// nothing at once.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/win/win32.h"

namespace {

std::wstring envVar(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

std::string moduleFile() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return quarvel::narrow(buf);
}

std::string workingFolder() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()));
  return quarvel::narrow(buf);
}

// Only a non-console input is read: a console would wait for the keyboard.
bool stdinAtEnd() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) return false;
  char c;
  DWORD got = 0;
  return ReadFile(in, &c, 1, &got, nullptr) && got == 0;
}

bool writeRecord(const std::wstring& path, const std::string& text) {
  const std::wstring tmp = path + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                  put == text.size();
  CloseHandle(f);
  return ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    const std::wstring record = envVar(L"QUARVEL_RECORD");
    if (!record.empty()) {
      nlohmann::json j;
      j["args"] = nlohmann::json::array();
      for (int i = 1; i < argc; ++i) j["args"].push_back(quarvel::narrow(argv[i]));
      j["exe"] = moduleFile();
      j["cwd"] = workingFolder();
      STARTUPINFOW si{};
      si.cb = sizeof si;
      GetStartupInfoW(&si);
      j["hidden"] = (si.dwFlags & STARTF_USESHOWWINDOW) != 0 && si.wShowWindow == SW_HIDE;
      j["stdinEof"] = stdinAtEnd();
      j["pid"] = GetCurrentProcessId();
      if (!writeRecord(record, j.dump())) return 3;
    }
    const std::wstring sleepMs = envVar(L"QUARVEL_RECORD_SLEEP_MS");
    if (!sleepMs.empty()) Sleep(static_cast<DWORD>(std::stoul(sleepMs)));
    const std::wstring exit = envVar(L"QUARVEL_RECORD_EXIT");
    return exit.empty() ? 0 : std::stoi(exit);
  } catch (...) {
    return 4;
  }
}
