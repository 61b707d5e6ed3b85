// The whole Play press through the built QuarvelLauncher.exe: Enter in the password field starts
// it, a second Enter while it runs starts nothing, a success closes the window while the game
// (the stand-in) runs on, and a failure enables Play again with the error shown. The launcher
// runs with a private install folder against a login server and a status/files server on a
// loopback address of this test's own. Needs a display; ends every process it caused.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/testing/launcher_process.h"
#include "launcher/main/testing/launcher_window.h"
#include "launcher/main/testing/login_server.h"
#include "launcher/main/testing/play_helpers.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/standin_game.h"
#include "proto/conn.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::CountingLoginServer;
using net::testing::ScopedEnv;

// Answers every login after `delay` with `fail`.
CountingLoginServer::Script replyAfter(std::chrono::milliseconds delay, std::string fail) {
  return [delay, fail = std::move(fail)](proto::Conn& c) {
    std::this_thread::sleep_for(delay);
    net::testing::replyFail(fail)(c);
  };
}

using launcher::testing::infoDifferences;
using launcher::testing::Launcher;
using launcher::testing::onScreen;
using launcher::testing::painted;
using launcher::testing::typeAndEnter;
using launcher::testing::waitFor;

class PlayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = launcher::testing::freshLoopbackHost();
    http_ = std::make_unique<net::testing::ScriptedServer>(host_, net::kHttpPort);
    ASSERT_TRUE(http_->ok());
    install_.putStandIn();
    status_.Version = net::fileVersion(install_.gamePath());
    const std::string body = R"({"Online":0,"Players":[],"Version":")" + status_.Version + R"("})";
    http_->route("/status", net::testing::ok(body));
  }

  net::testing::GameInstall install_;  // LOCALAPPDATA for the launcher it starts
  ScopedEnv roaming_{L"AppData", install_.folder().path().c_str()};
  ScopedEnv gameWaits_{L"QUARVEL_STANDIN_WAIT_MS", L"20000"};  // outlives the launcher
  std::string host_;
  std::unique_ptr<net::testing::ScriptedServer> http_;
  net::Status status_;
};

TEST_F(PlayProgramTest, EnterStartsTheGameOnceAndTheWindowCloses) {
  CountingLoginServer login(replyAfter(800ms, ""), host_);
  ASSERT_FALSE(login.addr().empty());
  ASSERT_TRUE(net::writeConfig({"", login.addr(), true, true}).ok());

  Launcher launcher;
  ASSERT_TRUE(launcher.started());
  HWND hwnd = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));
  const auto t0 = std::chrono::steady_clock::now();
  typeAndEnter(hwnd, L"Ёжик", L"пароль", 2);  // the second Enter lands while the check runs

  const auto record = install_.waitRecord(60s);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(launcher.waitExit(60s), 0) << "the window did not close";
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["args"], nlohmann::json({"-connect", login.addr(), "-nick", "Ёжик", "-max"}));
  EXPECT_EQ(record["passVersion"], net::bytesVersion("пароль"));
  EXPECT_EQ(login.logins(), 1);
  std::printf("Enter to game record: %lld ms (login server answers after 800 ms)\n",
              static_cast<long long>(took.count()));

  // The game runs on after the launcher has gone; the test ends it.
  HANDLE game = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, record["pid"].get<DWORD>());
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(WaitForSingleObject(game, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(game, 0);
  WaitForSingleObject(game, 10000);
  CloseHandle(game);
}

TEST_F(PlayProgramTest, RefusalEnablesPlayAgainAndKeepsTheError) {
  CountingLoginServer login(replyAfter(300ms, "Неверный пароль"), host_);
  ASSERT_FALSE(login.addr().empty());
  ASSERT_TRUE(net::writeConfig({"", login.addr(), true, true}).ok());

  Launcher launcher;
  ASSERT_TRUE(launcher.started());
  HWND hwnd = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));
  HWND playButton = GetDlgItem(hwnd, 1);
  typeAndEnter(hwnd, L"Ёжик", L"пароль", 1);
  EXPECT_TRUE(waitFor([&] { return !IsWindowEnabled(playButton); }, 10s));
  EXPECT_TRUE(waitFor([&] { return login.logins() == 1 && IsWindowEnabled(playButton); }, 30s));

  const auto want = painted({net::statusLine(status_), "Неверный пароль", -1, true, true});
  int diff = -1;
  EXPECT_TRUE(waitFor([&] { return (diff = infoDifferences(onScreen(hwnd), want)) == 0; }, 10s))
      << diff << " pixels of the info line differ";
  Sleep(1000);
  EXPECT_EQ(infoDifferences(onScreen(hwnd), want), 0) << "the error did not stay";
  EXPECT_NE(launcher.window(), nullptr);
  EXPECT_FALSE(install_.hasRecord());
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(launcher.waitExit(20s), 0);
}

}  // namespace
}  // namespace launcher
