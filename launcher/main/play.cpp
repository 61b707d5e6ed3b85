#include "launcher/main/play.h"

#include <functional>
#include <string_view>
#include <thread>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/update_info.h"
#include "launcher/main/window_handles.h"
#include "launcher/net/download.h"
#include "launcher/net/fetch_status.h"
#include "launcher/net/file_io.h"
#include "launcher/net/file_version.h"
#include "launcher/net/game_start.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/play_text.h"
#include "launcher/net/release_record.h"
#include "launcher/net/self_update.h"
#include "launcher/net/server_api.h"
#include "launcher/net/signature.h"
#include "launcher/net/uninstall_entry.h"
#include "launcher/net/verified_fetch.h"
#include "proto/nick_rule.h"

namespace launcher {

using quarvel::Error;
using quarvel::ErrorKind;

namespace {

constexpr const char* kNickRule = "Ник: от 3 до 16 букв, цифр, _ или -";
constexpr const char* kPassRule = "Пароль: хотя бы 4 символа";
constexpr const char* kWaitForUpdate = "Лаунчер обновляется, нажми «Играть» в новом окне";
constexpr const char* kUpdatingOutdated = "Лаунчер устарел, обновляю...";

Error downloadError(const std::string& inner, ErrorKind kind) {
  return Error{"не удалось скачать игру: " + inner, kind};
}

Error startError(const std::string& inner, ErrorKind kind) {
  return Error{"игра не запустилась: " + inner, kind};
}

// The lowest game release still taken; only a build with a key keeps the record.
quarvel::Result<uint64_t> lowestGameRelease(const PlayOptions& o) {
  if (o.updateKey.empty()) return uint64_t{0};
  return net::acceptedReleaseFloor(net::installDirW(), net::ReleaseRole::Game, o.minGameRelease);
}

// The game download, with or without a key: the statement first (with a key), then the bytes to
// Quarvel.exe.new beside the game, checked as they arrive (the offered version, and the
// statement's size and SHA-256) and only then put in place of the installed game, so a broken or
// hostile download never destroys the game the player has. Returns the statement as served (""
// without a key), for the check right before the start.
quarvel::Result<std::string> downloadGame(PlayWindow& window, const std::string& url,
                                          const std::wstring& game, const std::string& installed,
                                          const std::string& offered, const PlayOptions& o) {
  const std::wstring fresh = game + L".new";
  net::DownloadOptions d;
  d.client = o.http;
  const auto progress = [&window](double fraction) { window.showProgress(fraction); };
  auto lowest = lowestGameRelease(o);
  if (!lowest) return downloadError(net::kReleaseRecordUnreadable, lowest.error().kind);
  // The installed game is the base of a patch from its release.
  const net::FetchRequest req{url,         fresh,   offered, net::ReleaseRole::Game,
                              o.updateKey, *lowest, game,    installed};
  net::Fetched fetched = net::fetchVerified(req, progress, d);
  switch (fetched.fault) {
    case net::FetchFault::None:
      break;
    case net::FetchFault::Trust:
      return downloadError(net::signatureFailureText(fetched.error), fetched.error.kind);
    case net::FetchFault::Version:
      return downloadError(net::kVersionMismatch, ErrorKind::BadData);
    case net::FetchFault::Download:
      return downloadError(net::downloadFailureText(fetched.error), fetched.error.kind);
  }
  if (auto r = net::replaceFile(fresh, game); !r) {
    DeleteFileW(fresh.c_str());
    return downloadError(net::downloadFailureText(r.error()), r.error().kind);
  }
  return std::move(fetched.statement);
}

// With a key, the installed game is checked right before every start (something else may have
// replaced it on disk) against `statement` (the one its download was checked with; "": fetched
// now), and held unchangeable until the game has started from it.
quarvel::Result<quarvel::UniqueHandle> checkInstalledGame(const std::string& url,
                                                          const std::wstring& game,
                                                          std::string statement,
                                                          const PlayOptions& o) {
  const net::HttpClient& http = o.http ? *o.http : net::sharedHttpClient();
  auto lowest = lowestGameRelease(o);
  if (!lowest) return startError(net::kReleaseRecordUnreadable, lowest.error().kind);
  if (statement.empty()) {
    auto fetched = net::fetchStatement(http, url + ".sig");
    if (!fetched)
      return startError(net::signatureFailureText(fetched.error()), fetched.error().kind);
    statement = std::move(*fetched);
  }
  auto r = net::verifyRelease(game, statement, net::ReleaseRole::Game, o.updateKey, *lowest);
  if (!r) return startError(net::signatureFailureText(r.error()), r.error().kind);
  net::raiseAcceptedRelease(net::installDirW(), net::ReleaseRole::Game, r->release);
  return std::move(r->file);
}

quarvel::Result<net::Status> freshStatus(std::string_view addr, const PlayOptions& o) {
  if (o.http) return net::fetchStatusFrom(*o.http, net::baseURL(addr) + "/status");
  return net::fetchStatus(addr);
}

}  // namespace

bool updateOutdatedLauncher(const PlayOptions& o) {
  auto status = freshStatus(cfg.Addr, o);
  if (!status) return false;
  return net::selfUpdate(status->Launcher, cfg.Addr, windowInfoLine(), launcherSetup());
}

std::string text(HWND control) {
  wchar_t buf[128] = {};
  GetWindowTextW(control, buf, 128);  // the count it returns is not needed: zeros follow the text
  std::u16string units(std::begin(buf), std::end(buf));
  return net::fieldText(units);
}

void play() { play(playWindow()); }

void play(PlayWindow& window) {
  const std::string nick = text(hwndNick);
  const std::string pass = text(hwndPass);
  // The field rules come before the busy test, so a bad field is reported even while a worker
  // runs.
  if (!proto::matchesNickRule(nick)) {
    window.setInfo(kNickRule, true);
    return;
  }
  if (!net::passwordLongEnough(pass)) {
    window.setInfo(kPassRule, true);
    return;
  }
  bool updating;
  {
    std::lock_guard lock(launcherState.stateLock);
    if (launcherState.busy) return;  // one worker at a time; a second press shows nothing
    updating = launcherState.updating;
    if (!updating) launcherState.busy = true;
  }
  if (updating) {
    // Refused rather than queued: the update ends by starting the new launcher and closing this
    // window, so a Play waiting here would be lost with it; a failed update clears the flag and
    // the next press plays.
    window.setInfo(kWaitForUpdate, true);
    return;
  }
  window.enablePlay(false);
  {
    // Remembered before the server is asked, so a refused login still keeps the nickname.
    std::lock_guard lock(launcherState.stateLock);
    cfg.Nick = nick;
    net::saveConfig(cfg.Nick, cfg.Addr, cfg.Shortcut, cfg.ShortcutRondatika);
  }
  try {
    std::thread(playWorker, std::ref(window), nick, pass, PlayOptions{}).detach();
  } catch (...) {
    // No thread: nothing runs, so the press must not leave Play disabled for good.
    {
      std::lock_guard lock(launcherState.stateLock);
      launcherState.busy = false;
    }
    window.setInfo("не хватает ресурсов Windows, попробуй ещё раз", true);
    window.enablePlay(true);
  }
}

quarvel::Result<void> prepare(PlayWindow& window, const std::string& nick, const std::string& pass,
                              const PlayOptions& o) {
  window.setInfo("Проверяю ник и пароль...", false);
  const std::string& addr = cfg.Addr;
  if (auto r = net::checkLogin(addr, nick, pass, o.login); !r) {
    // Refused as too old: the server's launcher takes this one's place at once, and the worker
    // then closes this window (the new launcher is already running).
    if (r.error().is(ErrorKind::Outdated) && o.updateLauncher) {
      window.setInfo(kUpdatingOutdated, false);
      if (o.updateLauncher(o)) return {};
    }
    return r;
  }

  // A status of its own: the background poll's may be old or missing.
  auto status = freshStatus(addr, o);
  if (!status) return Error{net::kNoServer, ErrorKind::Unreachable};

  const std::wstring game = net::gamePathW();
  const std::string& offered = status->Version;
  const std::string url = net::baseURL(addr) + "/files/" + net::kGameFile;
  std::string statement;  // the one the download was checked with, if there was one
  const std::string installed = offered.empty() ? std::string() : net::fileVersion(game);
  if (!offered.empty() && installed != offered) {
    // A running game cannot be replaced: say so before a byte is downloaded. (A current game may
    // be started again beside a running one; only an update needs it closed.)
    if (net::heldByARunningProgram(game)) return Error{net::kGameRunning, ErrorKind::AccessDenied};
    window.setInfo("Скачиваю игру...", false);
    auto downloaded = downloadGame(window, url, game, installed, offered, o);
    if (!downloaded) return downloaded.error();
    statement = std::move(*downloaded);
    net::refreshUninstallSize();  // the Apps list shows the folder's size
  }
  if (GetFileAttributesW(game.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Error{"на сервере пока нет файла игры", ErrorKind::NotFound};
  }

  quarvel::UniqueHandle checked;  // held until the game has started from it
  if (!o.updateKey.empty()) {
    auto held = checkInstalledGame(url, game, std::move(statement), o);
    if (!held) return held.error();
    checked = std::move(*held);
  }

  window.setInfo("Запускаю...", false);
  if (auto r = net::startGame(addr, nick, pass); !r) {
    return startError(net::startFailureText(r.error()), r.error().kind);
  }
  return {};
}

void playWorker(PlayWindow& window, std::string nick, std::string pass, PlayOptions options) {
  quarvel::Result<void> result;
  try {
    waitForStartupWork();   // the cleanup after an earlier update: at once when it has run
    loadDelayLoadedDlls();  // at once when the background worker has loaded them
    result = prepare(window, nick, pass, options);
  } catch (...) {
    result = Error{"внутренняя ошибка лаунчера"};
  }
  try {
    {
      std::lock_guard lock(launcherState.stateLock);
      launcherState.busy = false;
      launcherState.progress = -1;
    }
    if (!result) {
      window.setInfo(result.error().text, true);
      window.enablePlay(true);
      return;
    }
    window.requestClose();  // the info line keeps "Запускаю..." until the window is gone
  } catch (...) {
    window.enablePlay(true);  // out of memory showing the text: at least Play comes back
  }
}

}  // namespace launcher
