// The end of a Windows session while the self-update swaps launcher files: the main window (made
// in the test process) answers WM_QUERYENDSESSION and WM_ENDSESSION only once the installed
// launcher's path is filled again. The swap is held open the way an antivirus scanner holds a
// fresh executable. Needs a display (Wine with X).
#include "launcher/main/session_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/main/state.h"
#include "launcher/main/window.h"
#include "launcher/main/window_handles.h"
#include "launcher/net/file_version.h"
#include "launcher/net/http_client.h"
#include "launcher/net/self_update.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using net::testing::exists;
using net::testing::readBytes;
using net::testing::writeBytes;

class SessionEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    cfg = net::config{};
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    writeBytes(installed, "MZ old launcher");
    server.route("/files/QuarvelLauncher.exe", net::testing::ok(fresh));
    main = createMainWindow();
    ASSERT_TRUE(main);
  }
  void TearDown() override {
    // The worker's last notice is sent to this thread's window: keep handling messages until it
    // is through.
    while (worker.joinable() && !done) {
      pump();
      Sleep(5);
    }
    if (worker.joinable()) worker.join();
    if (HWND h = hwndMain.load()) DestroyWindow(h);
    pump();
    publishMainWindow(nullptr);
  }
  void waitForTheUpdate() {
    while (worker.joinable() && !done) {
      pump();
      Sleep(5);
    }
  }
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  // Starts a self-update that is held up for a while between its two renames (where the swap
  // would be cut), and returns once the installed path is empty. The window thread (this one)
  // keeps handling messages meanwhile, as its loop would.
  void startHeldSwap() {
    net::InstallSetup s;
    s.exe = root.wpath(L"QuarvelLauncher.exe");
    s.dir = dir;
    s.httpBase = server.url();
    s.client = &client;
    s.replaceRetry = 10s;
    s.updateKey.clear();
    s.swapping = swapNotifier();
    s.betweenRenames = [] { Sleep(1500); };
    worker = std::thread([s, this] {
      net::selfUpdate(net::bytesVersion(fresh), "unused.invalid", net::InfoLine{}, s);
      done = true;
    });
    for (int i = 0; i < 1000 && exists(installed); ++i) {
      pump();
      Sleep(5);
    }
    ASSERT_FALSE(exists(installed)) << "the swap never began";
  }

  net::testing::TestFolder root;
  std::wstring dir = root.wpath(L"Quarvel");
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::string fresh = "MZ new launcher";
  net::testing::ScriptedServer server;
  net::HttpClient client{net::HttpLimits{5s, 5s, 5s, 5s}};
  HWND main = nullptr;
  std::thread worker;
  std::atomic<bool> done{false};
};

// (The new launcher is held by the update until it has started it, so its bytes are read once
// the update is over.)
TEST_F(SessionEndTest, QueryEndSessionIsAnsweredOnlyOnceTheInstalledLauncherIsBack) {
  startHeldSwap();
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(exists(installed));
  waitForTheUpdate();
  EXPECT_EQ(readBytes(installed), fresh);
}

TEST_F(SessionEndTest, EndSessionWaitsForTheSwapAndLetsNoOtherBegin) {
  startHeldSwap();
  EXPECT_EQ(SendMessageW(main, WM_ENDSESSION, TRUE, 0), 0);
  EXPECT_TRUE(exists(installed));
  waitForTheUpdate();
  EXPECT_EQ(readBytes(installed), fresh);
  // The session ends with this process: a swap that would begin now waits for that.
  EXPECT_FALSE(net::waitForLauncherSwap(100ms));
}

}  // namespace
}  // namespace launcher
