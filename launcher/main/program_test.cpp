// The built QuarvelLauncher.exe, started as a player would (with a private install folder and a
// local status server): its window, what it paints, the single-instance guard against a second
// copy, and how it ends. Needs a display; starts and ends its own launcher processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/gdi_paint.h"
#include "launcher/main/testing/launcher_process.h"
#include "launcher/main/testing/launcher_window.h"
#include "launcher/main/window.h"
#include "launcher/main/window_layout.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"
#include "logo/header.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using net::testing::ScopedEnv;

using launcher::testing::Launcher;
using launcher::testing::onScreen;
using launcher::testing::painted;
using launcher::testing::waitFor;

// Pixels that differ, leaving out the two edit fields (the system draws them, caret included).
int differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int n = 0;
  for (int y = 0; y < 540; y++) {
    for (int x = 0; x < 460; x++) {
      const bool field = x >= 150 && x < 420 && ((y >= 232 && y < 258) || (y >= 284 && y < 310));
      if (!field && a[y * 460 + x] != b[y * 460 + x]) n++;
    }
  }
  return n;
}

TEST(LauncherProgramTest, WindowStatusSecondCopyAndClose) {
  net::testing::TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  ScopedEnv roaming(L"AppData", home.path().c_str());

  // The status server on a loopback address of this test's own (the HTTP port is fixed). After
  // three answers it stalls, so the launcher is closed while its worker waits on a request.
  const DWORD pid = GetCurrentProcessId();
  const std::string ip =
      "127.99." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
  net::testing::ScriptedServer server(ip, 25591);
  ASSERT_TRUE(server.ok());
  const std::string body = R"({"Online":2,"Players":["Жора","Alex"],"Version":"","Launcher":""})";
  server.route("/status", [&](net::testing::Peer& peer) {
    if (server.requests().size() > 3) peer.stall();
    net::testing::ok(body)(peer);
  });
  ASSERT_TRUE(net::writeConfig({"", ip, true, true}).ok());

  Launcher first;
  ASSERT_TRUE(first.started());
  HWND hwnd = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hwnd = first.window()) != nullptr; }, 60s)) << "no window";

  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), quarvel::wide("Рондатика"));
  RECT rc;
  GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, 460);
  EXPECT_EQ(rc.bottom, 540);

  // The status line reaches the server's answer: the screen shows exactly what painting that
  // state draws.
  const auto want = painted({"Сервер в сети, игроков: 2 - Жора, Alex", "", -1, true, false}, true);
  int diff = -1;
  const bool shown = waitFor([&] { return (diff = differences(onScreen(hwnd), want)) == 0; }, 30s);
  EXPECT_TRUE(shown) << diff << " pixels differ from the expected window";
  EXPECT_GE(server.requests().size(), 1u);

  // A second copy, started while the first is minimised, brings the first window back and to
  // the front, and ends at once with status 0, never with a window of its own.
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(waitFor([&] { return IsIconic(hwnd) != FALSE; }, 10s));
  Launcher second;
  ASSERT_TRUE(second.started());
  bool secondWindow = false;
  const auto t0 = std::chrono::steady_clock::now();
  long code = -1;
  waitFor(
      [&] {
        secondWindow = secondWindow || second.window() != nullptr;
        return (code = second.waitExit(0ms)) != -1;
      },
      30s);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(secondWindow);
  std::printf("second copy ended after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(IsWindow(hwnd)) << "the first launcher stays";
  EXPECT_TRUE(waitFor([&] { return !IsIconic(hwnd) && GetForegroundWindow() == hwnd; }, 10s))
      << "the first window was not restored and activated";

  // Closing, as the close box does, while the worker waits on a stalled request or between two.
  waitFor([&] { return server.requests().size() > 3; }, 30s);
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(first.waitExit(20s), 0);
}

}  // namespace
}  // namespace launcher
