// The Play workflow under Wine against servers started here on loopback (a login server, the
// scripted HTTP server on the status port) and the stand-in game, which records how it was
// started. The window is not made: the workflow shows itself through a RecordingWindow, which
// passes everything on to the launcher's own shared state and records what a paint would show.
#include "launcher/main/play.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/testing/login_server.h"
#include "launcher/main/testing/play_helpers.h"
#include "launcher/main/window_handles.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/process.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/standin_game.h"
#include "proto/text.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::CountingLoginServer;
using launcher::testing::errorText;
using launcher::testing::freshLoopbackHost;
using launcher::testing::RecordingWindow;
using launcher::testing::shortOptions;
using launcher::testing::statusJson;
using net::testing::GameInstall;
using net::testing::replyFail;
using net::testing::ScopedEnv;
using net::testing::ScriptedServer;

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override { resetState(); }

  // Login on an explicit port of the test's host; status and files on 25591 of it.
  void serve(CountingLoginServer::Script login, std::string status) {
    login_ = std::make_unique<CountingLoginServer>(std::move(login), host_);
    ASSERT_TRUE(login_->ok());
    cfg.Addr = login_->addr();
    http_.route("/status", net::testing::ok(std::move(status)));
  }

  RecordingWindow window_;
  GameInstall install_;
  std::string host_ = freshLoopbackHost();
  ScriptedServer http_{host_, net::kHttpPort};
  std::unique_ptr<CountingLoginServer> login_;
};

TEST_F(PlayTest, GameCurrentStartsWithoutDownload) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  serve(replyFail(""), statusJson(net::fileVersion(install_.gamePath())));
  ScopedEnv stale(L"Quarvel_Pass", L"from somewhere else");

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(errorText(prepare(window_, "Ёжик", "пароль", shortOptions())), "<ok>");
  const auto took = std::chrono::steady_clock::now() - t0;
  std::printf(
      "prepare with the game current: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(window_.infoTexts(),
            (std::vector<std::string>{"Проверяю ник и пароль...", "Запускаю..."}));
  for (const auto& s : window_.shown()) EXPECT_EQ(s.progress, -1);
  EXPECT_EQ(http_.requests(), std::vector<std::string>{"/status"});

  const auto r = install_.waitRecord();
  ASSERT_TRUE(r.is_object());
  // The game gets the address with its port, exactly as configured.
  EXPECT_EQ(r["args"], nlohmann::json({"-connect", cfg.Addr, "-nick", "Ёжик", "-max"}));
  EXPECT_EQ(r["cwd"], quarvel::narrow(install_.installDir()));
  EXPECT_EQ(r["passVersion"], net::bytesVersion("пароль"));
  EXPECT_EQ(r["passNames"], nlohmann::json({"QUARVEL_PASS"}));
}

TEST_F(PlayTest, OutdatedGameIsDownloadedCheckedAndStarted) {
  ASSERT_TRUE(http_.ok());
  const std::string game = net::testing::standInBytes();
  net::testing::writeBytes(install_.gamePath(), "an old game");
  serve(replyFail(""), statusJson(net::bytesVersion(game)));
  http_.route("/files/Quarvel.exe", net::testing::ok(game));

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())), "<ok>");
  EXPECT_EQ(net::testing::readBytes(install_.gamePath()), game);
  ASSERT_TRUE(install_.waitRecord().is_object());

  const auto texts = window_.infoTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Проверяю ник и пароль...");
  EXPECT_EQ(texts[1], "Скачиваю игру...");
  EXPECT_EQ(texts[texts.size() - 2], "Скачиваю игру: 100%");
  EXPECT_EQ(texts.back(), "Запускаю...");
  // Progress only grows, ends at exactly 1, and never colours the line as an error.
  double last = -1;
  for (const auto& s : window_.shown()) {
    EXPECT_FALSE(s.infoErr) << s.info;
    EXPECT_GE(s.progress, last);
    last = s.progress;
  }
  EXPECT_EQ(last, 1.0);
}

TEST_F(PlayTest, DownloadNotMatchingTheOfferedVersionLeavesTheOldGameAndStartsNothing) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  const std::string oldGame = net::testing::readBytes(install_.gamePath());
  serve(replyFail(""), statusJson(net::bytesVersion("the game the server meant")));
  http_.route("/files/Quarvel.exe", net::testing::ok("a broken or hostile download"));

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())),
            "не удалось скачать игру: файл игры не совпадает с версией на сервере");
  EXPECT_EQ(net::testing::readBytes(install_.gamePath()), oldGame);  // byte for byte
  EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new"));
  std::this_thread::sleep_for(300ms);  // a game wrongly started would have written its record
  EXPECT_FALSE(install_.hasRecord());
}

TEST_F(PlayTest, FailuresShowOneRussianLine) {
  struct Case {
    const char* name;
    CountingLoginServer::Script login;
    bool withStatus;      // the status route answers
    const char* version;  // offered in the status
    bool localGame;       // a game file is there before
    const char* want;
  } cases[] = {
      {"version refusal", replyFail("Версия 11 нужна"), true, "", true,
       "лаунчер устарел, скачай новый"},
      {"other refusal", replyFail("Неверный пароль"), true, "", true, "Неверный пароль"},
      {"closes after the login", [](proto::Conn&) {}, true, "", true, "сервер оборвал связь"},
      {"never answers", [](proto::Conn&) { std::this_thread::sleep_for(3s); }, true, "", true,
       "сервер оборвал связь"},
      {"no status", replyFail(""), false, "", true, "сервер не отвечает"},
      {"download refused", replyFail(""), true, "0123456789abcdef", true,
       "не удалось скачать игру: сервер ответил 404"},
      {"nothing offered, nothing here", replyFail(""), true, "", false,
       "на сервере пока нет файла игры"},
  };
  for (auto& c : cases) {
    resetState();
    window_.clear();
    GameInstall install;
    if (c.localGame) install.putStandIn();
    const std::string host = freshLoopbackHost();
    ScriptedServer http(host, net::kHttpPort);
    ASSERT_TRUE(http.ok());
    if (c.withStatus) http.route("/status", net::testing::ok(statusJson(c.version)));
    CountingLoginServer login(c.login, host);
    cfg.Addr = login.addr();

    EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())), c.want) << c.name;
    if (c.localGame) {
      EXPECT_EQ(net::testing::readBytes(install.gamePath()), net::testing::standInBytes())
          << c.name;
    }
    EXPECT_FALSE(install.hasRecord()) << c.name;
  }
}

TEST_F(PlayTest, NoLoginServer) {
  std::string addr;
  {
    auto l = proto::TcpListener::Listen(host_ + ":0");
    ASSERT_TRUE(l.ok());
    addr = host_ + ":" + std::to_string(l->port());
  }
  cfg.Addr = addr;
  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())), "сервер не отвечает");
  EXPECT_TRUE(http_.requests().empty());
}

// An address without a port: the login goes to 25590, status and files to 25591 of the same
// host, and the game gets the address as it is. Nothing offered: the local game starts as it is.
TEST_F(PlayTest, AddressWithoutPortAndNothingOffered) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  CountingLoginServer login(replyFail(""), host_, net::kMessagePort);
  ASSERT_TRUE(login.ok());
  http_.route("/status", net::testing::ok(statusJson("")));
  cfg.Addr = host_;

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())), "<ok>");
  EXPECT_NE(login.lastLogin(), "<nothing>");
  EXPECT_EQ(http_.requests(), std::vector<std::string>{"/status"});
  const auto r = install_.waitRecord();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["args"], nlohmann::json({"-connect", host_, "-nick", "Alex", "-max"}));
}

TEST_F(PlayTest, WorkerAfterSuccessClearsBusyAndBarAndAsksToClose) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  serve(replyFail(""), statusJson(""));
  {
    std::lock_guard lock(launcherState.stateLock);
    launcherState.busy = true;
    launcherState.progress = 0.5;
  }
  playWorker(window_, "Alex", "abcd", shortOptions());
  ASSERT_TRUE(install_.waitRecord().is_object());
  std::lock_guard lock(launcherState.stateLock);
  EXPECT_FALSE(launcherState.busy);
  EXPECT_EQ(launcherState.progress, -1);
  EXPECT_EQ(launcherState.info, "Запускаю...");
  EXPECT_FALSE(launcherState.infoErr);
  EXPECT_EQ(window_.closeRequests(), 1);
}

// A press made before start-up's cleanup after an earlier update has run (the background worker
// does it after the first paint) asks no server anything until the cleanup is done.
TEST_F(PlayTest, WorkerWaitsForTheStartUpCleanup) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  serve(replyFail(""), statusJson(""));
  beginStartupWork();
  std::thread worker([this] { playWorker(window_, "Alex", "abcd", shortOptions()); });
  Sleep(500);
  EXPECT_EQ(login_->lastLogin(), "<nothing>");
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(window_.infoTexts().empty());
  startupWorkDone();
  worker.join();
  EXPECT_NE(login_->lastLogin(), "<nothing>");
  EXPECT_TRUE(install_.waitRecord().is_object());
}

// Real edit controls and a button in place of the window's, so play() reads them as it does
// there. Made and destroyed on the test's thread.
class Fields {
 public:
  Fields(const wchar_t* nick, const wchar_t* pass)
      : nick_(make(L"EDIT", nick)), pass_(make(L"EDIT", pass)), play_(make(L"BUTTON", L"Play")) {
    hwndNick = nick_;
    hwndPass = pass_;
    hwndPlay = play_;
  }
  ~Fields() {
    hwndNick = hwndPass = hwndPlay = nullptr;
    for (HWND h : {nick_, pass_, play_}) DestroyWindow(h);
  }
  bool playEnabled() const { return IsWindowEnabled(play_); }

 private:
  static HWND make(const wchar_t* cls, const wchar_t* text) {
    HWND h =
        CreateWindowExW(0, cls, text, WS_POPUP, 0, 0, 200, 24, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  HWND nick_, pass_, play_;
};

// Waits for `done`, handling this thread's messages meanwhile (the worker's EnableWindow is
// delivered to the thread that made the button). False when `limit` passed first.
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool busy() {
  std::lock_guard lock(launcherState.stateLock);
  return launcherState.busy;
}

TEST_F(PlayTest, FieldRulesComeFirstAndChangeNothingElse) {
  constexpr const char* kNick = "Ник: от 3 до 16 букв, цифр, _ или -";
  constexpr const char* kPass = "Пароль: хотя бы 4 символа";
  struct Case {
    const wchar_t* nick;
    const wchar_t* pass;
    bool busyBefore;
    const char* want;
  } cases[] = {
      {L" ab ", L"abcd", false, kNick},  // two letters once trimmed
      {L"Alex.", L"abcd", false, kNick},
      {L"Alex Smith", L"abcd", false, kNick},
      {L"АлексейАлексейАле", L"abcd", false, kNick},  // 17 letters
      {L"Alex", L" абв\u3000", false, kPass},         // three letters once trimmed
      {L"", L"", false, kNick},
      {L"ab", L"abcd", true, kNick},  // shown while a worker runs, too
      {L"Alex", L"abc", true, kPass},
  };
  cfg.Nick = "before";
  for (const auto& c : cases) {
    resetState();
    window_.clear();
    {
      std::lock_guard lock(launcherState.stateLock);
      launcherState.busy = c.busyBefore;
    }
    Fields fields(c.nick, c.pass);
    play(window_);
    std::lock_guard lock(launcherState.stateLock);
    EXPECT_EQ(launcherState.info, c.want) << quarvel::narrow(c.nick);
    EXPECT_TRUE(launcherState.infoErr);
    EXPECT_EQ(launcherState.busy, c.busyBefore);
    EXPECT_TRUE(fields.playEnabled());
  }
  EXPECT_EQ(cfg.Nick, "before");
  EXPECT_FALSE(net::testing::exists(net::configPathW()));
}

TEST_F(PlayTest, PressWhileAWorkerRunsShowsAndStartsNothing) {
  {
    std::lock_guard lock(launcherState.stateLock);
    launcherState.busy = true;
  }
  Fields fields(L"Alex", L"abcd");
  play(window_);
  EXPECT_TRUE(window_.shown().empty());
  EXPECT_TRUE(fields.playEnabled());
  EXPECT_FALSE(net::testing::exists(net::configPathW()));
}

// A press through play(): Play disabled at once, the trimmed nickname saved before the server is
// asked, and after a refusal the error shown and Play enabled again.
TEST_F(PlayTest, AcceptedPressSavesTheNickFirstAndARefusalEnablesPlayAgain) {
  std::string savedWhenAsked;
  CountingLoginServer login(
      [&](proto::Conn& c) {
        savedWhenAsked = net::testing::readBytes(net::configPathW());
        replyFail("Неверный пароль")(c);
      },
      host_);
  ASSERT_TRUE(login.ok());
  cfg.Addr = login.addr();
  Fields fields(L"  Ёжик\u00A0", L"\tпароль ");

  play(window_);
  EXPECT_FALSE(fields.playEnabled());
  ASSERT_TRUE(waitFor([&] { return !busy() && fields.playEnabled(); }));

  std::lock_guard lock(launcherState.stateLock);
  EXPECT_EQ(launcherState.info, "Неверный пароль");
  EXPECT_TRUE(launcherState.infoErr);
  EXPECT_EQ(launcherState.progress, -1);
  EXPECT_EQ(window_.closeRequests(), 0);
  EXPECT_EQ(cfg.Nick, "Ёжик");
  EXPECT_NE(savedWhenAsked.find("\"Nick\": \"Ёжик\""), std::string::npos) << savedWhenAsked;
  proto::Msg want;
  want.Login = proto::Login{.Nick = "Ёжик", .Pass = "пароль", .Version = 10, .Check = true};
  EXPECT_EQ(login.lastLogin(), proto::text::msgJson(want));
}

TEST(DownloadProgress, SetsBarAndTextButNotTheErrorColour) {
  resetState();
  RecordingWindow window;
  window.setInfo("Скачиваю игру...", true);
  window.showProgress(0.999);
  const auto s = window.shown();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].info, "Скачиваю игру: 99%");
  EXPECT_EQ(s[1].progress, 0.999);
  EXPECT_TRUE(s[1].infoErr);  // untouched
}

// The self-update ends by closing this window: a press while it runs is refused with a text,
// never started under it.
TEST_F(PlayTest, PressDuringTheSelfUpdateIsRefusedWithAText) {
  {
    std::lock_guard lock(launcherState.stateLock);
    launcherState.updating = true;
  }
  Fields fields(L"Alex", L"abcd");
  play(window_);
  EXPECT_EQ(window_.infoTexts(),
            std::vector<std::string>{"Лаунчер обновляется, нажми «Играть» в новом окне"});
  EXPECT_TRUE(fields.playEnabled());
  {
    std::lock_guard lock(launcherState.stateLock);
    EXPECT_FALSE(launcherState.busy);
  }
  EXPECT_FALSE(net::testing::exists(net::configPathW()));
}

// Refused as outdated: the server's launcher is installed and started at once (the worker then
// closes this window); when there is none to take, the refusal is shown.
TEST_F(PlayTest, OutdatedLoginStartsTheSelfUpdate) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "a new launcher started" : "no new launcher");
    resetState();
    window_.clear();
    serve(replyFail("Версия 11 нужна"), statusJson(""));
    int updates = 0;
    PlayOptions o = shortOptions();
    o.updateLauncher = [&](const PlayOptions&) {
      ++updates;
      return started;
    };
    EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", o)),
              started ? "<ok>" : "лаунчер устарел, скачай новый");
    EXPECT_EQ(updates, 1);
    const auto texts = window_.infoTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Лаунчер устарел, обновляю..."), texts.end());
    EXPECT_FALSE(install_.hasRecord());
  }
}

// A running game holds its file: an update is refused before a byte is downloaded, while a
// current game may still be started beside the running one.
TEST_F(PlayTest, RunningGameIsNamedBeforeAnyDownload) {
  ASSERT_TRUE(http_.ok());
  install_.putStandIn();
  ScopedEnv waits(L"QUARVEL_STANDIN_WAIT_MS", L"30000");
  net::ProcessLaunch launch;
  launch.program = install_.gamePath();
  auto running = net::startProcess(launch);
  ASSERT_TRUE(running.ok()) << running.error().text;
  ASSERT_TRUE(install_.waitRecord().is_object());
  DeleteFileW(install_.recordPath().c_str());

  serve(replyFail(""), statusJson(net::bytesVersion("a newer game")));
  http_.route("/files/Quarvel.exe", net::testing::ok("a newer game"));
  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())),
            "игра уже запущена: закрой её, чтобы обновить");
  for (const auto& r : http_.requests()) EXPECT_NE(r, "/files/Quarvel.exe");
  EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new"));

  const std::string game = net::testing::readBytes(install_.gamePath());
  serve(replyFail(""), statusJson(net::bytesVersion(game)));
  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", shortOptions())), "<ok>");
  const auto second = install_.waitRecord();
  ASSERT_TRUE(second.is_object()) << "a second copy of a current game starts";
  HANDLE copy = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, second["pid"].get<DWORD>());
  if (copy) {
    TerminateProcess(copy, 0);
    WaitForSingleObject(copy, 10000);
    CloseHandle(copy);
  }
  TerminateProcess(running->get(), 0);
  WaitForSingleObject(running->get(), 10000);
}

}  // namespace
}  // namespace launcher
