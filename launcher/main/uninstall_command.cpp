#include "launcher/main/uninstall_command.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/net/uninstall.h"
#include "launcher/net/uninstall_entry.h"

namespace launcher {

namespace {

bool sameSwitch(const std::wstring& arg, const wchar_t* name) {
  return CompareStringOrdinal(arg.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

// MessageBox takes its button texts from the system's language; the launcher speaks Russian on
// every system, so the question's buttons are renamed as the box opens.
HHOOK buttonHook = nullptr;

LRESULT CALLBACK renameButtons(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wp);
    SetDlgItemTextW(box, IDYES, L"Да");
    SetDlgItemTextW(box, IDNO, L"Нет");
  }
  return CallNextHookEx(buttonHook, code, wp, lp);
}

bool askPlayer() {
  buttonHook = SetWindowsHookExW(WH_CBT, renameButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(nullptr, quarvel::wide(kUninstallQuestion).c_str(),
                                 quarvel::wide(net::kDisplayName).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  if (buttonHook) UnhookWindowsHookEx(buttonHook);
  buttonHook = nullptr;
  return answer == IDYES;
}

void tell(const std::wstring& text, bool failed) {
  MessageBoxW(nullptr, text.c_str(), quarvel::wide(net::kDisplayName).c_str(),
              MB_OK | MB_SETFOREGROUND | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

std::optional<UninstallRequest> uninstallRequest(const std::vector<std::wstring>& args) {
  if (args.empty() || args.size() > 2 || !sameSwitch(args[0], net::kUninstallSwitch)) {
    return std::nullopt;
  }
  if (args.size() == 2 && !sameSwitch(args[1], net::kQuietSwitch)) return std::nullopt;
  return UninstallRequest{args.size() == 2};
}

std::vector<std::wstring> commandArguments() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return {};
  std::vector<std::wstring> args(argv + (n > 0 ? 1 : 0), argv + n);
  LocalFree(argv);
  return args;
}

int runUninstall(const UninstallRequest& request) {
  const auto say = [&](const std::wstring& text, bool failed) {
    if (!request.quiet) tell(text, failed);
  };
  if (!request.quiet && !askPlayer()) return kUninstallCancelled;
  // Held until this process ends: a launcher the player starts meanwhile gives way to us instead
  // of writing into the folder being removed.
  if (!takeSingleInstanceGuard(
          kLauncherName, [] {}, 1)) {
    say(quarvel::wide(kCloseLauncherFirst), true);
    return kUninstallRefused;
  }
  const net::UninstallResult r = net::uninstall(net::currentUninstallSetup());
  switch (r.outcome) {
    case net::UninstallOutcome::Removed:
      say(quarvel::wide(kUninstallDone), false);
      return kUninstalled;
    case net::UninstallOutcome::NotInstalled:
      say(quarvel::wide(kNotInstalledText), true);
      return kUninstallNotInstalled;
    case net::UninstallOutcome::GameRunning:
      say(quarvel::wide(kCloseGameFirst), true);
      return kUninstallRefused;
    case net::UninstallOutcome::Remains:
      break;
  }
  std::wstring text = quarvel::wide(kIncompleteText);
  for (const auto& path : r.remaining) text += L"\n" + path;
  say(text, true);
  return kUninstallIncomplete;
}

}  // namespace launcher
