// The shared state, the requests that reach the window, the single-instance guard and status
// polling, in one process under Wine.
#include "launcher/main/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/main/poll.h"
#include "launcher/main/startup.h"
#include "launcher/main/window_handles.h"
#include "launcher/net/testing/scripted_server.h"

namespace launcher {
namespace {

// A visible top-level window of this thread, standing in for the launcher's window.
class TestWindow {
 public:
  TestWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuarvelStateTestWindow";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"t", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                            200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(hwnd_);
  }
  ~TestWindow() { DestroyWindow(hwnd_); }
  HWND get() const { return hwnd_; }
  bool needsPaint() const { return GetUpdateRect(hwnd_, nullptr, FALSE) != 0; }
  // WM_CLOSE messages waiting in this thread's queue for the window (taken out).
  int closesQueued() const {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, hwnd_, WM_CLOSE, WM_CLOSE, PM_REMOVE)) n++;
    return n;
  }

 private:
  HWND hwnd_ = nullptr;
};

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    publishMainWindow(nullptr);
  }
  void TearDown() override {
    publishMainWindow(nullptr);
    resetState();
  }
};

TEST_F(StateTest, InitialState) {
  const Snapshot s = takeSnapshot();
  EXPECT_EQ(s.status, "Сервер: проверяю...");
  EXPECT_EQ(s.info, "");
  EXPECT_EQ(s.progress, -1);
  EXPECT_FALSE(s.online);
  EXPECT_FALSE(s.infoErr);
  std::lock_guard<std::mutex> lock(launcherState.stateLock);
  EXPECT_FALSE(launcherState.busy);
}

TEST_F(StateTest, SetInfoAndClearInfoIf) {
  {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    launcherState.progress = 0.25;
  }
  setInfo("Ошибка", true);
  EXPECT_EQ(takeSnapshot().info, "Ошибка");
  EXPECT_TRUE(takeSnapshot().infoErr);
  clearInfoIf("Обновляю лаунчер...");  // someone else's text stays
  EXPECT_EQ(takeSnapshot().info, "Ошибка");
  EXPECT_TRUE(takeSnapshot().infoErr);
  setInfo("Обновляю лаунчер...", false);
  clearInfoIf("Обновляю лаунчер...");
  EXPECT_EQ(takeSnapshot().info, "");
  setInfo("x", true);
  setInfo("", false);  // empty clears the line and its error colour
  EXPECT_EQ(takeSnapshot().info, "");
  EXPECT_FALSE(takeSnapshot().infoErr);
  EXPECT_EQ(takeSnapshot().progress, 0.25) << "the info line never touches the bar";
}

TEST_F(StateTest, RedrawWithoutWindowRepaintsNothing) {
  TestWindow other;
  ASSERT_FALSE(other.needsPaint());
  redraw();
  setInfo("x", false);
  EXPECT_FALSE(other.needsPaint()) << "a request without the launcher's window reached another";
  publishMainWindow(other.get());
  redraw();
  EXPECT_TRUE(other.needsPaint());
}

TEST_F(StateTest, CloseRequestBeforeTheWindowIsPostedOnceItExists) {
  TestWindow w;
  requestClose();
  EXPECT_EQ(w.closesQueued(), 0);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "no stray close";
  publishMainWindow(w.get());
  EXPECT_EQ(w.closesQueued(), 1);
}

TEST_F(StateTest, CloseRequestWithTheWindow) {
  TestWindow w;
  publishMainWindow(w.get());
  EXPECT_EQ(w.closesQueued(), 0);
  requestClose();
  EXPECT_EQ(w.closesQueued(), 1);
}

TEST(GuardTest, ThirtyOneAttemptsThirtyWaits) {
  const std::wstring name = L"QuarvelLauncherTest-" + std::to_wstring(GetCurrentProcessId());
  HANDLE held = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_TRUE(held);
  int waits = 0;
  EXPECT_FALSE(takeSingleInstanceGuard(name.c_str(), [&] { waits++; }));
  EXPECT_EQ(waits, 30);

  // The holder goes away during the waits (a launcher that restarts after an update).
  waits = 0;
  EXPECT_TRUE(takeSingleInstanceGuard(name.c_str(), [&] {
    if (++waits == 7) CloseHandle(held);
  }));
  EXPECT_EQ(waits, 7);

  // Free from the start: no wait; the guard stays held afterwards.
  const std::wstring fresh = name + L"-fresh";
  waits = 0;
  EXPECT_TRUE(takeSingleInstanceGuard(fresh.c_str(), [&] { waits++; }));
  EXPECT_EQ(waits, 0);
  HANDLE again = CreateMutexW(nullptr, FALSE, fresh.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
}

// Status polling against a scripted server on a loopback address of its own (the HTTP port is
// fixed, so each test process takes a different 127.x.y.z).
class PollTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // A closed listener may hold its address for a while, so each test of one process takes
    // another address too.
    static int counter = 0;
    const DWORD pid = GetCurrentProcessId();
    ip_ = "127." + std::to_string(64 + (counter++ & 63)) + "." + std::to_string((pid >> 8) & 0xFF) +
          "." + std::to_string(pid & 0xFF);
    cfg.Addr = ip_;
  }
  std::unique_ptr<net::testing::ScriptedServer> serve(const std::string& body) {
    auto s = std::make_unique<net::testing::ScriptedServer>(ip_, 25591);
    s->route("/status", net::testing::ok(body));
    return s;
  }
  // A self-update that records what it was offered and answers `result`.
  SelfUpdateFn recorder(bool result) {
    return [this, result](const std::string& offered) {
      offered_.push_back(offered);
      return result;
    };
  }
  void setBusy(bool b) {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    launcherState.busy = b;
  }

  std::string ip_;
  std::vector<std::string> offered_;
};

TEST_F(PollTest, StatusLinesAndOneSelfUpdate) {
  bool considered = false;
  EXPECT_FALSE(pollOnce(considered, recorder(false)));  // nobody listens yet
  EXPECT_EQ(takeSnapshot().status, "Сервер не отвечает");
  EXPECT_FALSE(takeSnapshot().online);
  EXPECT_FALSE(considered) << "a failed request does not use up the self-update";
  EXPECT_TRUE(offered_.empty());

  auto server = serve(R"({"Online":3,"Players":["Жора","Alex","bob"],"Launcher":"abc"})");
  ASSERT_TRUE(server->ok());
  EXPECT_FALSE(pollOnce(considered, recorder(false)));
  EXPECT_EQ(takeSnapshot().status, "Сервер в сети, игроков: 3 - Жора, Alex, bob");
  EXPECT_TRUE(takeSnapshot().online);
  EXPECT_TRUE(considered);
  EXPECT_EQ(offered_, std::vector<std::string>{"abc"});

  EXPECT_FALSE(pollOnce(considered, recorder(true)));
  EXPECT_EQ(offered_.size(), 1u) << "considered once per run";

  server->route("/status", net::testing::ok(R"({"Online":0})"));
  EXPECT_FALSE(pollOnce(considered, recorder(true)));
  EXPECT_EQ(takeSnapshot().status, "Сервер в сети, игроков: 0");
}

TEST_F(PollTest, NoSelfUpdateWhilePlayRuns) {
  auto server = serve(R"({"Online":1,"Players":["a"],"Launcher":"abc"})");
  ASSERT_TRUE(server->ok());
  bool considered = false;
  setBusy(true);
  EXPECT_FALSE(pollOnce(considered, recorder(true)));
  EXPECT_TRUE(considered);
  setBusy(false);
  EXPECT_FALSE(pollOnce(considered, recorder(true)));
  EXPECT_TRUE(offered_.empty()) << "busy at the first answer: no self-update in this run";
  EXPECT_EQ(takeSnapshot().status, "Сервер в сети, игроков: 1 - a");
}

// While the update runs Play may not start (play() reads `updating`); a failed update lets it
// again, a successful one keeps it out of the closing window.
TEST_F(PollTest, SelfUpdateMarksTheLauncherUpdatingWhileItRuns) {
  auto server = serve(R"({"Online":1,"Launcher":"abc"})");
  ASSERT_TRUE(server->ok());
  auto updating = [] {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    return launcherState.updating;
  };
  for (const bool result : {false, true}) {
    bool during = false;
    bool considered = false;
    pollOnce(considered, [&](const std::string&) {
      during = updating();
      return result;
    });
    EXPECT_TRUE(during);
    EXPECT_EQ(updating(), result);
    resetState();
  }
}

TEST_F(PollTest, SuccessfulSelfUpdateClosesAndLeavesTheStatusLine) {
  TestWindow w;
  publishMainWindow(w.get());
  auto server = serve(R"({"Online":2,"Launcher":"new"})");
  ASSERT_TRUE(server->ok());
  bool considered = false;
  EXPECT_TRUE(pollOnce(considered, recorder(true)));
  EXPECT_EQ(offered_, std::vector<std::string>{"new"});
  EXPECT_EQ(takeSnapshot().status, "Сервер: проверяю...");
  EXPECT_FALSE(takeSnapshot().online);
  EXPECT_EQ(w.closesQueued(), 1);
}

TEST_F(PollTest, ErrorStatusWithJsonBodyIsOnline) {
  auto server = std::make_unique<net::testing::ScriptedServer>(ip_, 25591);
  server->route("/status", net::testing::reply(503, R"({"Online":7})"));
  ASSERT_TRUE(server->ok());
  bool considered = false;
  EXPECT_FALSE(pollOnce(considered, recorder(false)));
  EXPECT_EQ(takeSnapshot().status, "Сервер в сети, игроков: 7");
  EXPECT_TRUE(takeSnapshot().online);
  EXPECT_EQ(offered_, std::vector<std::string>{""}) << "an empty offer still uses up the turn";
}

}  // namespace
}  // namespace launcher
