#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/win/win32.h"
#include "launcher/net/file_version.h"
#include "launcher/net/http_client.h"
#include "launcher/net/self_update.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::readBytes;
using testing::readRecord;
using testing::ScopedEnv;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::waitForRecord;
using testing::writeBytes;

const char kRoute[] = "/files/QuarvelLauncher.exe";

// A machine with an install folder, an outdated launcher running from Downloads and a server
// offering a launcher. The launchers that may be started are copies of the recording program
// (extra bytes appended give each its own version and still run), so a start leaves a record.
class SelfUpdateTest : public ::testing::Test {
 protected:
  TestFolder root;
  std::wstring dir = root.wpath(L"Quarvel");
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::wstring fresh = installed + L".new";
  std::wstring old = installed + L".old";
  std::wstring running = root.wpath(L"QuarvelLauncher.exe");
  std::wstring record = root.wpath(L"started.json");
  ScopedEnv recordTo{L"QUARVEL_RECORD", record.c_str()};
  ScriptedServer server;
  HttpClient client{HttpLimits{5s, 5s, 5s, 5s}};
  std::string program = readBytes(testing::recordingProgram());
  std::string oldLauncher = program + "launcher 1.0";
  std::string newLauncher = program + "launcher 2.0";
  std::vector<std::pair<std::string, std::string>> infoCalls;  // ("show"|"clear", text)
  InfoLine info{[this](const std::string& t) { infoCalls.emplace_back("show", t); },
                [this](const std::string& t) { infoCalls.emplace_back("clear", t); },
                [this](const std::string& t) { infoCalls.emplace_back("refuse", t); }};
  const std::vector<std::pair<std::string, std::string>> shownThenCleared{{"show", kUpdatingText},
                                                                          {"clear", kUpdatingText}};

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    ASSERT_GT(program.size(), 1000u);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    writeBytes(running, "MZ outdated launcher in Downloads");
    writeBytes(installed, oldLauncher);
  }

  InstallSetup setup() {
    InstallSetup s;
    s.exe = running;
    s.dir = dir;
    s.httpBase = server.url();
    s.client = &client;
    s.replaceRetry = 300ms;
    return s;
  }

  bool update(const std::string& offered, const InstallSetup& s) {
    return selfUpdate(offered, "unused.invalid", info, s);
  }
  bool update(const std::string& offered) { return update(offered, setup()); }

  // The installed launcher was started: from the install folder, with no arguments.
  void expectStartedInstalled() {
    const auto run = waitForRecord(record, 30s);
    ASSERT_TRUE(run) << "no launcher started";
    EXPECT_EQ(_wcsicmp(quarvel::wide(run->exe).c_str(), installed.c_str()), 0) << run->exe;
    EXPECT_EQ(_wcsicmp(quarvel::wide(run->cwd).c_str(), dir.c_str()), 0) << run->cwd;
    EXPECT_TRUE(run->args.empty());
  }
  void expectNothingStarted() { EXPECT_FALSE(exists(record)); }
};

TEST_F(SelfUpdateTest, NoExecutablePathOrNothingOffered) {
  server.route(kRoute, testing::ok(newLauncher));
  auto noPath = setup();
  noPath.exe.clear();
  EXPECT_FALSE(update(bytesVersion(newLauncher), noPath));
  EXPECT_FALSE(update(""));
  EXPECT_TRUE(infoCalls.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readBytes(installed), oldLauncher);
  expectNothingStarted();
}

TEST_F(SelfUpdateTest, RunningLauncherIsCurrent) {
  server.route(kRoute, testing::ok(newLauncher));
  EXPECT_FALSE(update(bytesVersion(readBytes(running))));
  EXPECT_TRUE(infoCalls.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readBytes(installed), oldLauncher);
  expectNothingStarted();
}

TEST_F(SelfUpdateTest, InstalledLauncherIsCurrentAndIsStarted) {
  server.route(kRoute, testing::ok(newLauncher));
  EXPECT_TRUE(update(bytesVersion(oldLauncher)));
  EXPECT_TRUE(infoCalls.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readBytes(installed), oldLauncher);
  EXPECT_FALSE(exists(old));
  expectStartedInstalled();
}

TEST_F(SelfUpdateTest, FailedOrWrongDownloadChangesNothing) {
  const struct {
    const char* name;
    testing::Script answer;
  } cases[] = {
      {"404", testing::reply(404, "no such file")},
      {"cut short", testing::cut(newLauncher.substr(0, 5000), newLauncher.size())},
      {"other bytes", testing::ok(newLauncher + "tampered")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    s.route(kRoute, c.answer);
    auto su = setup();
    su.httpBase = s.url();
    writeBytes(fresh, "a .new left by an earlier try");
    infoCalls.clear();
    EXPECT_FALSE(update(bytesVersion(newLauncher), su));
    EXPECT_EQ(infoCalls, shownThenCleared);
    // The patch from the installed launcher and the compressed file are not served: the plain
    // file is the last source, and its failure is the update's.
    EXPECT_EQ(s.requests(), (std::vector<std::string>{
                                std::string(kRoute) + ".from-" + bytesVersion(oldLauncher) + ".zst",
                                std::string(kRoute) + ".zst", kRoute}));
    EXPECT_FALSE(exists(fresh));
    EXPECT_EQ(readBytes(installed), oldLauncher);
    EXPECT_FALSE(exists(old));
    expectNothingStarted();
  }
}

TEST_F(SelfUpdateTest, InstalledLauncherCannotBeMovedAside) {
  server.route(kRoute, testing::ok(newLauncher));
  HANDLE held = CreateFileW(installed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const bool result = update(bytesVersion(newLauncher));
  CloseHandle(held);
  EXPECT_FALSE(result);
  EXPECT_EQ(infoCalls, shownThenCleared);
  EXPECT_FALSE(exists(fresh));
  EXPECT_EQ(readBytes(installed), oldLauncher);
  EXPECT_FALSE(exists(old));
  expectNothingStarted();
}

// The new launcher is held (as an antivirus scanner holds a fresh executable) for longer than
// the retries last: the old launcher goes back in place and the checked download stays.
TEST_F(SelfUpdateTest, NewLauncherCannotBeMovedIntoPlace) {
  server.route(kRoute, testing::ok(newLauncher));
  HANDLE held = INVALID_HANDLE_VALUE;
  auto s = setup();
  s.afterDownload = [&](const std::wstring& path) {
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const bool result = update(bytesVersion(newLauncher), s);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CloseHandle(held);
  EXPECT_FALSE(result);
  EXPECT_EQ(infoCalls, shownThenCleared);
  EXPECT_EQ(readBytes(installed), oldLauncher);
  EXPECT_EQ(readBytes(fresh), newLauncher);
  EXPECT_FALSE(exists(old));
  expectNothingStarted();
}

// A scanner that lets go within the retries does not stop the update.
TEST_F(SelfUpdateTest, NewLauncherHeldBrieflyStillGoesIntoPlace) {
  server.route(kRoute, testing::ok(newLauncher));
  HANDLE held = INVALID_HANDLE_VALUE;
  std::thread releaser;
  auto s = setup();
  s.replaceRetry = 20s;
  s.afterDownload = [&](const std::wstring& path) {
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    releaser = std::thread([&] {
      Sleep(300);
      CloseHandle(held);
    });
  };
  const bool result = update(bytesVersion(newLauncher), s);
  if (releaser.joinable()) releaser.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(readBytes(installed), newLauncher);
  EXPECT_EQ(readBytes(old), oldLauncher);
  expectStartedInstalled();
}

TEST_F(SelfUpdateTest, ReplacementDoneStartsTheNewLauncher) {
  const struct {
    const char* name;
    bool installedBefore;     // an installed launcher to move aside
    bool runningIsInstalled;  // this launcher runs from the install folder
  } cases[] = {
      {"from Downloads", true, false},
      {"from the install folder", true, true},
      {"nothing installed yet", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(installed, oldLauncher);
    if (!c.installedBefore) DeleteFileW(installed.c_str());
    DeleteFileW(old.c_str());
    DeleteFileW(record.c_str());
    ScriptedServer s;
    s.route(kRoute, testing::ok(newLauncher));
    auto su = setup();
    su.httpBase = s.url();
    if (c.runningIsInstalled) su.exe = installed;
    infoCalls.clear();

    EXPECT_TRUE(update(bytesVersion(newLauncher), su));
    EXPECT_EQ(infoCalls, shownThenCleared);
    EXPECT_EQ(readBytes(installed), newLauncher);
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(exists(fresh + L".part"));
    if (c.installedBefore) {
      EXPECT_EQ(readBytes(old), oldLauncher);
    } else {
      EXPECT_FALSE(exists(old));
    }
    expectStartedInstalled();

    cleanOld(dir);  // the next start
    EXPECT_FALSE(exists(old));
    EXPECT_EQ(readBytes(installed), newLauncher);
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// A scanner holding the new launcher is waited out before anything moves: the installed path
// stays filled all the while, and the swap that follows is two renames with nothing between them
// that could wait or fail on the new file (it is ours by then: no one else can open it to write,
// or hold it without letting it be renamed).
TEST_F(SelfUpdateTest, AHeldNewLauncherIsWaitedOutBeforeAnythingMoves) {
  server.route(kRoute, testing::ok(newLauncher));
  HANDLE held = INVALID_HANDLE_VALUE;
  std::atomic<bool> holding{false}, missingWhileHeld{false}, stop{false};
  std::thread releaser, watcher;
  bool lockedOut = false, writable = true;
  auto s = setup();
  s.replaceRetry = 20s;
  s.afterDownload = [&](const std::wstring& path) {
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    holding = true;
    watcher = std::thread([&] {
      while (!stop) {
        if (holding && !exists(installed)) missingWhileHeld = true;
        Sleep(2);
      }
    });
    releaser = std::thread([&] {
      Sleep(800);
      holding = false;
      CloseHandle(held);
    });
  };
  s.betweenRenames = [&] {
    // What a scanner arriving now, or anyone writing, would do with the new launcher.
    const HANDLE scan = CreateFileW(fresh.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    lockedOut = scan == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (scan != INVALID_HANDLE_VALUE) CloseHandle(scan);
    const HANDLE w = CreateFileW(fresh.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    writable = w != INVALID_HANDLE_VALUE;
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  };
  const bool result = update(bytesVersion(newLauncher), s);
  stop = true;
  if (releaser.joinable()) releaser.join();
  if (watcher.joinable()) watcher.join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(missingWhileHeld) << "the installed launcher was moved aside while waiting";
  EXPECT_TRUE(lockedOut) << "a scanner could still hold the new launcher between the renames";
  EXPECT_FALSE(writable) << "the checked launcher could still be changed before its start";
  EXPECT_EQ(readBytes(installed), newLauncher);
  EXPECT_EQ(readBytes(old), oldLauncher);
  expectStartedInstalled();
}

// A close that comes between the two renames waits until the installed path is filled again.
TEST_F(SelfUpdateTest, CloseDuringTheSwapWaitsUntilTheLauncherIsBack) {
  server.route(kRoute, testing::ok(newLauncher));
  auto s = setup();
  bool swapped = false, back = false;
  std::thread closer;
  s.betweenRenames = [&] {
    closer = std::thread([&] {
      swapped = waitForLauncherSwap(10s);  // what the entry point does before it ends
      back = exists(installed);
    });
    Sleep(300);  // the close has come meanwhile
  };
  EXPECT_TRUE(update(bytesVersion(newLauncher), s));
  if (closer.joinable()) closer.join();
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(back) << "the close went through with no installed launcher";
  EXPECT_EQ(readBytes(installed), newLauncher);
}

// The install's copy of the running launcher waits for a swap under way, and never lands in the
// middle of it.
TEST_F(SelfUpdateTest, TheInstallCopyNeverMeetsASwap) {
  server.route(kRoute, testing::ok(newLauncher));
  auto s = setup();
  std::thread installer;
  bool copiedBetween = false;
  s.betweenRenames = [&] {
    installer = std::thread([&] { install(true, s); });  // this launcher runs from Downloads
    Sleep(300);
    copiedBetween = exists(installed);
  };
  EXPECT_TRUE(update(bytesVersion(newLauncher), s));
  if (installer.joinable()) installer.join();
  EXPECT_FALSE(copiedBetween) << "the install copied into the middle of the swap";
  // Afterwards the installed launcher is one whole program: the new one, or this one's copy made
  // after the swap (which the next start's self-update takes forward again).
  const std::string after = readBytes(installed);
  EXPECT_TRUE(after == newLauncher || after == readBytes(running));
}

// A swap cut between its two renames (a crash, a power cut): the next start of any copy puts a
// launcher back where the shortcuts point.
TEST_F(SelfUpdateTest, ACutSwapIsRepairedAtTheNextStart) {
  const struct {
    const char* name;
    const char* installedBytes;  // null: missing
    const char* oldBytes;
    const char* newBytes;
    const char* after;  // the installed launcher afterwards; null: still missing
  } cases[] = {
      {"cut after moving aside", nullptr, "old", "new", "old"},
      {"only the old one", nullptr, "old", nullptr, "old"},
      {"only the new one", nullptr, nullptr, "new", "new"},
      {"nothing to put back", nullptr, nullptr, nullptr, nullptr},
      {"installed launcher present", "installed", "old", "new", "installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::wstring& p : {installed, old, fresh}) DeleteFileW(p.c_str());
    if (c.installedBytes) writeBytes(installed, c.installedBytes);
    if (c.oldBytes) writeBytes(old, c.oldBytes);
    if (c.newBytes) writeBytes(fresh, c.newBytes);
    EXPECT_EQ(restoreInstalled("unused.invalid", setup()), !c.installedBytes && c.after);
    EXPECT_EQ(readBytes(installed), c.after ? c.after : "<missing>");
  }
}

}  // namespace
}  // namespace net
