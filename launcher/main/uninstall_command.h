// The installed launcher started with the uninstall switch (net::kUninstallSwitch), as the Apps
// list starts it: asks the player (unless quiet), removes the installation and says how it went.
// Windows only; window thread, before anything else of the launcher runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

// Exit statuses of an uninstall run.
enum UninstallExit : int {
  kUninstalled = 0,
  kUninstallIncomplete = 1,    // something that should be gone is still there
  kUninstallRefused = 2,       // the launcher or the game runs, or the folder is a link:
                               // nothing was touched
  kUninstallCancelled = 3,     // the player said no
  kUninstallNotInstalled = 4,  // not the installed launcher: nothing was touched
};

// The player's texts (MessageBox, title kDisplayName).
inline constexpr char kUninstallQuestion[] = "Удалить Рондатику вместе с игрой?";
inline constexpr char kUninstallDone[] = "Рондатика удалена.";
inline constexpr char kCloseLauncherFirst[] =
    "Лаунчер Рондатики сейчас открыт. Закройте его и повторите удаление.";
inline constexpr char kCloseGameFirst[] = "Игра сейчас запущена. Закройте её и повторите удаление.";
inline constexpr char kFolderIsLinkText[] =
    "Папка Рондатики — ссылка на другую папку, её содержимое не удалено. Удалите её вручную:";
inline constexpr char kNotInstalledText[] = "Эта копия лаунчера не установлена: удалять нечего.";
inline constexpr char kIncompleteText[] = "Удалить удалось не всё. Осталось:";

// Whether the arguments after the program name ask for an uninstall, and whether quietly: the
// switch first, then nothing or the quiet switch, each in any letter case. Anything else is not
// an uninstall (the launcher then starts as always).
struct UninstallRequest {
  bool quiet = false;
};
std::optional<UninstallRequest> uninstallRequest(const std::vector<std::wstring>& args);

// Whether a command line holds anything after the program name.
bool hasArguments(const wchar_t* commandLine);

// The arguments of this process's command line, the program name left out.
std::vector<std::wstring> commandArguments();

// Runs the uninstall the request asks for and returns the exit status.
int runUninstall(const UninstallRequest& request);

}  // namespace launcher
