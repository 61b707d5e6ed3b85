#include "launcher/main/uninstall_command.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/net/install.h"
#include "launcher/net/uninstall.h"
#include "launcher/net/uninstall_entry.h"

namespace launcher {

namespace {

bool sameSwitch(const std::wstring& arg, const wchar_t* name) {
  return CompareStringOrdinal(arg.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

// The program's own manifest leaves the common controls at version 5, all the launcher window
// needs; while one of these lives, version 6 from the program's second manifest
// (resource 2) is active on this thread, so a message box opened meanwhile has buttons in the
// system's current look. Without it (it could not be made) the box keeps the classic look.
class CurrentLook {
 public:
  CurrentLook() {
    const std::wstring self = net::runningExecutable();
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = self.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(2);
    context_ = CreateActCtxW(&ctx);
    if (context_ != INVALID_HANDLE_VALUE && !ActivateActCtx(context_, &cookie_)) cookie_ = 0;
  }
  ~CurrentLook() {
    if (cookie_) DeactivateActCtx(0, cookie_);
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  CurrentLook(const CurrentLook&) = delete;
  CurrentLook& operator=(const CurrentLook&) = delete;

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie_ = 0;
};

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
  const CurrentLook look;
  buttonHook = SetWindowsHookExW(WH_CBT, renameButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(nullptr, quarvel::wide(kUninstallQuestion).c_str(),
                                 quarvel::wide(net::kDisplayName).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  if (buttonHook) UnhookWindowsHookEx(buttonHook);
  buttonHook = nullptr;
  return answer == IDYES;
}

void tell(const std::wstring& text, bool failed) {
  const CurrentLook look;
  MessageBoxW(nullptr, text.c_str(), quarvel::wide(net::kDisplayName).c_str(),
              MB_OK | MB_SETFOREGROUND | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

bool hasArguments(const wchar_t* commandLine) {
  if (!commandLine) return false;
  const wchar_t* p = commandLine;
  // The program name: quoted up to the next quote, else up to the first space or tab.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return *p != L'\0';
}

std::optional<UninstallRequest> uninstallRequest(const std::vector<std::wstring>& args) {
  if (args.empty() || args.size() > 2 || !sameSwitch(args[0], net::kUninstallSwitch)) {
    return std::nullopt;
  }
  if (args.size() == 2 && !sameSwitch(args[1], net::kQuietSwitch)) return std::nullopt;
  return UninstallRequest{args.size() == 2};
}

std::vector<std::wstring> commandArguments() {
  if (!hasArguments(GetCommandLineW())) return {};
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
          kLauncherName, [] {}, 1, UnsureGuard::Refuse)) {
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
    case net::UninstallOutcome::FolderIsLink:
      say(quarvel::wide(kFolderIsLinkText) + L"\n" + r.remaining.front(), true);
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
