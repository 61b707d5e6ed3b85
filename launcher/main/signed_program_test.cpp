// The built launcher with the build tree's test key pinned (QuarvelLauncherTestKey.exe), end to
// end: a game whose release statement is signed with that key is downloaded and started by a Play
// press, and after a restart an older release of it is refused; a game changed by one byte after
// signing is refused with the reason in the info line and nothing is started; the game with its
// own valid statement offered as the launcher, or an older launcher release, is not installed,
// the reason is shown and the running launcher stays byte for byte. The servers are on a loopback
// address of this test's own; the signing key comes from the build tree (see CMakeLists.txt). Needs
// a display; ends every process it caused.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "launcher/main/testing/launcher_process.h"
#include "launcher/main/testing/launcher_window.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/login_server.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/standin_game.h"
#include "proto/signature_format.h"
#include "testing/run_program.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::infoDifferences;
using launcher::testing::Launcher;
using launcher::testing::onScreen;
using launcher::testing::painted;
using launcher::testing::typeAndEnter;
using launcher::testing::waitFor;
using net::testing::exists;
using net::testing::readBytes;
using net::testing::ScopedEnv;

const std::wstring& keyedLauncher() {
  static const std::wstring path =
      quarvel::testing::besideThisProgram("QuarvelLauncherTestKey").wstring();
  return path;
}

std::string statusJson(const net::Status& s) {
  return R"({"Online":0,"Players":[],"Version":")" + s.Version + R"(","Launcher":")" + s.Launcher +
         R"("})";
}

// The private half of the key the launcher pins, as the build tree holds it.
std::string signingKey() {
  auto der = proto::decodeBase64(QUARVEL_TEST_SIGNING_KEY);
  return der.ok() ? *der : std::string();
}

int count(const std::vector<std::string>& requests, const std::string& path) {
  return static_cast<int>(std::count(requests.begin(), requests.end(), path));
}

class SignedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer_.ok()) << "the build tree's signing key was not imported";
    // The launcher pins the public half of the key this test signs with.
    ASSERT_EQ(signer_.publicKey(), QUARVEL_TEST_UPDATE_KEY);
    const DWORD pid = GetCurrentProcessId();
    host_ = "127.97." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
    http_ = std::make_unique<net::testing::ScriptedServer>(host_, net::kHttpPort);
    ASSERT_TRUE(http_->ok());
    login_ = std::make_unique<net::testing::LoginServer>(net::testing::replyFail(""), host_);
    ASSERT_TRUE(login_->ok());
    ASSERT_TRUE(net::writeConfig({"", login_->addr(), true, true}).ok());
  }

  std::string sign(const std::string& bytes, uint64_t release,
                   net::ReleaseRole role = net::ReleaseRole::Game) const {
    auto sig = signer_.statement(role, release, bytes);
    EXPECT_TRUE(sig.ok());
    return sig.ok() ? *sig : std::string();
  }

  // Starts the keyed launcher, waits for its window and presses Play with a valid login.
  HWND startAndPlay(Launcher& launcher) {
    EXPECT_TRUE(launcher.started());
    HWND hwnd = nullptr;
    EXPECT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));
    if (hwnd) typeAndEnter(hwnd, L"Ёжик", L"пароль", 1);
    return hwnd;
  }

  // Waits until the info line shows `info` in the error colour under the status line.
  void expectInfoError(HWND hwnd, const std::string& info) {
    const auto want = painted({net::statusLine(status_), info, -1, true, true});
    int diff = -1;
    EXPECT_TRUE(waitFor([&] { return (diff = infoDifferences(onScreen(hwnd), want)) == 0; }, 30s))
        << diff << " pixels of the info line differ from \"" << info << "\"";
  }

  // The launcher runs as the installed one; the server offers `offered` as the new launcher
  // with `statement` beside it. Nothing may be installed: the reason `shown` appears and the
  // installed launcher stays byte for byte.
  void expectLauncherRefused(const std::string& offered, const std::string& statement,
                             const std::string& shown) {
    const std::string current = readBytes(keyedLauncher());
    ASSERT_GT(current.size(), 100'000u);
    const std::wstring installed = net::installedPath(install_.installDir());
    net::testing::writeBytes(installed, current);
    status_.Launcher = net::bytesVersion(offered);
    http_->route("/status", net::testing::ok(statusJson(status_)));
    http_->route("/files/QuarvelLauncher.exe", net::testing::ok(offered));
    http_->route("/files/QuarvelLauncher.exe.sig", net::testing::ok(statement));

    Launcher launcher(installed);
    ASSERT_TRUE(launcher.started());
    HWND hwnd = nullptr;
    ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));
    EXPECT_TRUE(waitFor(
        [&] { return count(http_->requests(), "/files/QuarvelLauncher.exe.sig") == 1; }, 60s))
        << "the offered launcher's statement was never fetched";
    expectInfoError(hwnd, shown);
    EXPECT_EQ(launcher.waitExit(1s), -1) << "the running launcher closed";
    EXPECT_EQ(launcher.window(), hwnd);
    EXPECT_EQ(readBytes(installed), current);
    EXPECT_FALSE(exists(installed + L".new"));
    EXPECT_FALSE(exists(installed + L".old"));
    // The statement is read first: a refused one means the launcher itself is never fetched.
    EXPECT_EQ(count(http_->requests(), "/files/QuarvelLauncher.exe"), 0);
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(launcher.waitExit(20s), 0);
  }

  // The server offers `status` and serves `game` with `sig` beside it.
  void offerGame(const std::string& game, const std::string& sig) {
    status_.Version = net::bytesVersion(game);
    http_->route("/status", net::testing::ok(statusJson(status_)));
    http_->route("/files/Quarvel.exe", net::testing::ok(game));
    http_->route("/files/Quarvel.exe.sig", net::testing::ok(sig));
  }

  const net::testing::TestSigner signer_{signingKey()};
  net::testing::GameInstall install_;  // LOCALAPPDATA for the launcher it starts
  ScopedEnv roaming_{L"AppData", install_.folder().path().c_str()};
  ScopedEnv gameWaits_{L"QUARVEL_STANDIN_WAIT_MS", L"20000"};  // outlives the launcher
  std::string host_;
  std::unique_ptr<net::testing::ScriptedServer> http_;
  std::unique_ptr<net::testing::LoginServer> login_;
  net::Status status_;
};

TEST_F(SignedProgramTest, SignedGameStartsAndAfterARestartItsOlderReleaseIsRefused) {
  const std::string game = net::testing::standInBytes();
  offerGame(game, sign(game, 5));
  {
    Launcher launcher(keyedLauncher());
    ASSERT_NE(startAndPlay(launcher), nullptr);
    const auto record = install_.waitRecord(60s);
    ASSERT_TRUE(record.is_object()) << "the signed game did not start";
    EXPECT_EQ(record["args"],
              nlohmann::json({"-connect", login_->addr(), "-nick", "Ёжик", "-max"}));
    EXPECT_EQ(launcher.waitExit(60s), 0) << "the window did not close";
    EXPECT_EQ(readBytes(install_.gamePath()), game);
    // Fetched once, before the game: the download and the check right before the start both
    // hold to it.
    EXPECT_EQ(count(http_->requests(), "/files/Quarvel.exe.sig"), 1);

    HANDLE started =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, record["pid"].get<DWORD>());
    ASSERT_NE(started, nullptr);
    TerminateProcess(started, 0);
    WaitForSingleObject(started, 10000);
    CloseHandle(started);
  }

  // A replay: other bytes with their own valid statement, of a release below the one taken.
  DeleteFileW(install_.recordPath().c_str());
  const std::string older = game + std::string("\0release 4", 10);
  offerGame(older, sign(older, 4));
  login_ = std::make_unique<net::testing::LoginServer>(net::testing::replyFail(""), host_);
  ASSERT_TRUE(login_->ok());
  ASSERT_TRUE(net::writeConfig({"", login_->addr(), true, true}).ok());  // its port is new
  Launcher restarted(keyedLauncher());
  HWND hwnd = startAndPlay(restarted);
  ASSERT_NE(hwnd, nullptr);
  expectInfoError(
      hwnd,
      "не удалось скачать игру: сервер предлагает более старый выпуск, чем уже установленный");
  Sleep(1000);  // a game wrongly started would have written its record by now
  EXPECT_FALSE(install_.hasRecord());
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  EXPECT_FALSE(exists(install_.gamePath() + L".new"));
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(restarted.waitExit(20s), 0);
}

TEST_F(SignedProgramTest, TamperedGameIsRefusedAndNothingStarts) {
  const std::string game = net::testing::standInBytes();
  std::string tampered = game;
  tampered[tampered.size() / 2] ^= 1;
  // The status names the served bytes, so only the statement tells them from the signed ones.
  offerGame(tampered, sign(game, 1));

  Launcher launcher(keyedLauncher());
  HWND hwnd = startAndPlay(launcher);
  ASSERT_NE(hwnd, nullptr);
  expectInfoError(hwnd, "не удалось скачать игру: подпись файла не прошла проверку");
  EXPECT_EQ(count(http_->requests(), "/files/Quarvel.exe.sig"), 1);
  Sleep(1000);  // a game wrongly started would have written its record by now
  EXPECT_FALSE(install_.hasRecord());
  EXPECT_FALSE(exists(install_.gamePath()));
  EXPECT_FALSE(exists(install_.gamePath() + L".new"));
  EXPECT_NE(launcher.window(), nullptr);
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(launcher.waitExit(20s), 0);
}

TEST_F(SignedProgramTest, TheGameOfferedAsTheLauncherIsNotInstalled) {
  // The game and its own valid statement, served under the launcher's name and version.
  const std::string game = net::testing::standInBytes();
  expectLauncherRefused(game, sign(game, 50),
                        "лаунчер не обновлён: подпись файла не прошла проверку");
}

TEST_F(SignedProgramTest, AnOlderLauncherReleaseIsNotInstalled) {
  net::testing::writeBytes(install_.installDir() + L"\\releases.json",
                           "{\"game\":0,\"launcher\":9}");
  const std::string older = readBytes(keyedLauncher()) + std::string("\0release 8", 10);
  expectLauncherRefused(
      older, sign(older, 8, net::ReleaseRole::Launcher),
      "лаунчер не обновлён: сервер предлагает более старый выпуск, чем уже установленный");
}

}  // namespace
}  // namespace launcher
