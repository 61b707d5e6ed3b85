// selfUpdate with an update key: only a launcher whose release statement admits it (the
// launcher's role, its bytes, no older release than already accepted) is installed or started.
// Real files, a scripted loopback server and the recording program as the launchers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/net/file_version.h"
#include "launcher/net/http_client.h"
#include "launcher/net/self_update.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::readBytes;
using testing::ScopedEnv;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::writeBytes;

class SignedSelfUpdateTest : public ::testing::Test {
 protected:
  TestFolder root;
  std::wstring dir = root.wpath(L"Quarvel");
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::wstring record = root.wpath(L"started.json");
  ScopedEnv recordTo{L"QUARVEL_RECORD", record.c_str()};
  HttpClient client{HttpLimits{5s, 5s, 5s, 5s}};
  testing::TestSigner signer;
  std::string program = readBytes(testing::recordingProgram());
  std::string oldLauncher = program + "launcher 1.0";
  std::string newLauncher = program + "launcher 2.0";
  std::vector<std::string> refusals;
  InfoLine info{nullptr, nullptr, [this](const std::string& t) { refusals.push_back(t); }};

  std::string statement(const std::string& bytes, uint64_t release,
                        ReleaseRole role = ReleaseRole::Launcher) {
    return *signer.statement(role, release, bytes);
  }

  void SetUp() override {
    ASSERT_TRUE(signer.ok());
    ASSERT_GT(program.size(), 1000u);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    writeBytes(root.wpath(L"QuarvelLauncher.exe"), "MZ outdated launcher in Downloads");
  }

  // selfUpdate to newLauncher against a server serving `served` and `sig` (nullopt: 404), by a
  // launcher built with `launcherRelease` as its own release.
  bool update(const std::string& served, const std::optional<std::string>& sig,
              uint64_t launcherRelease = 0) {
    return update(testing::ok(served), sig, launcherRelease);
  }
  bool update(testing::Script served, const std::optional<std::string>& sig,
              uint64_t launcherRelease = 0) {
    ScriptedServer server;
    EXPECT_TRUE(server.ok());
    server.route("/files/QuarvelLauncher.exe", std::move(served));
    if (sig) server.route("/files/QuarvelLauncher.exe.sig", testing::ok(*sig));
    InstallSetup s;
    s.exe = root.wpath(L"QuarvelLauncher.exe");
    s.dir = dir;
    s.httpBase = server.url();
    s.client = &client;
    s.replaceRetry = 300ms;
    s.updateKey = signer.publicKey();
    s.floors.launcher = launcherRelease;
    raiseLauncherFloor(s);  // as the entry point does at every start
    return selfUpdate(bytesVersion(newLauncher), "unused.invalid", info, s);
  }

  // The sizes of the install folder's files: none may outgrow what was signed.
  uint64_t largestFileInDir() const {
    uint64_t largest = 0;
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
      largest = std::max(largest, (uint64_t{f.nFileSizeHigh} << 32) | f.nFileSizeLow);
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return largest;
  }
};

TEST_F(SignedSelfUpdateTest, SignedLauncherIsInstalledAndStarted) {
  writeBytes(installed, oldLauncher);
  EXPECT_TRUE(update(newLauncher, statement(newLauncher, 2)));
  EXPECT_EQ(readBytes(installed), newLauncher);
  EXPECT_TRUE(testing::waitForRecord(record, 30s).has_value());
  EXPECT_EQ(readBytes(dir + L"\\releases.json"), "{\"game\":0,\"launcher\":2}\n");
  EXPECT_TRUE(refusals.empty());
}

TEST_F(SignedSelfUpdateTest, RefusedLauncherIsNotInstalledAndNothingStarts) {
  std::string tampered = newLauncher;
  tampered.back() ^= 1;
  const std::string refusedSig = "лаунчер не обновлён: подпись файла не прошла проверку";
  const struct {
    const char* name;
    std::string installedBytes;  // already the offered version: only the start is at stake
    std::optional<std::string> sig;
    const char* shown;  // the refusal in the info line; null: none
  } cases[] = {
      {"statement of other bytes", oldLauncher, statement(tampered, 6), refusedSig.c_str()},
      {"the game's statement", oldLauncher, statement(newLauncher, 2, ReleaseRole::Game),
       refusedSig.c_str()},
      {"an older release than accepted", oldLauncher, statement(newLauncher, 4),
       "лаунчер не обновлён: сервер предлагает более старый выпуск, чем уже установленный"},
      {"no statement served", oldLauncher, std::nullopt, refusedSig.c_str()},
      {"truncated statement", oldLauncher, statement(newLauncher, 6).substr(0, 40),
       refusedSig.c_str()},
      {"installed copy current but unsigned", newLauncher, std::nullopt, refusedSig.c_str()},
      {"installed copy current, older release", newLauncher, statement(newLauncher, 1),
       "лаунчер не обновлён: сервер предлагает более старый выпуск, чем уже установленный"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir + L"\\releases.json", "{\"game\":0,\"launcher\":5}");
    writeBytes(installed, c.installedBytes);
    refusals.clear();
    EXPECT_FALSE(update(newLauncher, c.sig));
    EXPECT_EQ(readBytes(installed), c.installedBytes);
    EXPECT_FALSE(exists(installed + L".new"));
    EXPECT_FALSE(exists(installed + L".old"));
    EXPECT_EQ(refusals, std::vector<std::string>{c.shown});
    Sleep(300);  // a launcher wrongly started would have written its record by now
    EXPECT_FALSE(exists(record));
  }
}

// A server on the network path answers the launcher's download with a length far beyond the
// signed size (or none) and streams for as long as it is read. The launcher must stop at the
// signed size: an announced other length before the body, an unannounced body one byte past it.
TEST_F(SignedSelfUpdateTest, AnEndlessLauncherDownloadStopsAtTheSignedSize) {
  const uint64_t limit = 64 << 20;  // the attacker's stream, bounded so the test ends
  for (const auto& c : testing::kFloodLengths) {
    SCOPED_TRACE(c.name);
    writeBytes(installed, oldLauncher);
    refusals.clear();
    auto sent = std::make_shared<std::atomic<uint64_t>>(0);
    EXPECT_FALSE(update(testing::flood(c.announced, limit, sent), statement(newLauncher, 2)));
    EXPECT_EQ(readBytes(installed), oldLauncher);
    EXPECT_EQ(refusals,
              std::vector<std::string>{"лаунчер не обновлён: подпись файла не прошла проверку"});
    // What the launcher read is at most the signed size; the rest is what the sockets buffer.
    EXPECT_LT(sent->load(), newLauncher.size() + (16u << 20));
    EXPECT_LE(largestFileInDir(), newLauncher.size());
    EXPECT_FALSE(exists(record));
  }
}

// The launcher's own release is a floor from its first start on: with no releases.json, a signed
// launcher of an older release is not taken, a newer one is.
TEST_F(SignedSelfUpdateTest, AFreshInstallTakesNoLauncherOlderThanItsOwnRelease) {
  writeBytes(installed, oldLauncher);
  EXPECT_FALSE(update(newLauncher, statement(newLauncher, 5), /*launcherRelease=*/7));
  EXPECT_EQ(readBytes(installed), oldLauncher);
  EXPECT_EQ(refusals, std::vector<std::string>{
                          "лаунчер не обновлён: сервер предлагает более старый выпуск, чем уже "
                          "установленный"});
  EXPECT_EQ(readBytes(dir + L"\\releases.json"), "{\"game\":0,\"launcher\":7}\n");

  refusals.clear();
  EXPECT_TRUE(update(newLauncher, statement(newLauncher, 8), 7));
  EXPECT_EQ(readBytes(installed), newLauncher);
  EXPECT_TRUE(refusals.empty());
  EXPECT_EQ(readBytes(dir + L"\\releases.json"), "{\"game\":0,\"launcher\":8}\n");
}

// With a key, a ".new" left by a cut swap is put back only when its statement admits it; else
// the ".old" launcher is.
TEST_F(SignedSelfUpdateTest, ACutSwapPutsBackOnlyAVerifiedNewLauncher) {
  const std::wstring old = installed + L".old", fresh = installed + L".new";
  const struct {
    const char* name;
    bool withOld;
    std::optional<std::string> sig;  // served for the launcher
    const char* after;               // the installed launcher afterwards; null: still missing
  } cases[] = {
      {"new one verifies", true, statement(newLauncher, 7), "new"},
      {"new one changed after signing", true, statement(newLauncher + "x", 7), "old"},
      {"no statement served", true, std::nullopt, "old"},
      {"only an unverified new one", false, statement(newLauncher, 1, ReleaseRole::Game), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::wstring& p : {installed, old, fresh}) DeleteFileW(p.c_str());
    if (c.withOld) writeBytes(old, oldLauncher);
    writeBytes(fresh, newLauncher);
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    if (c.sig) server.route("/files/QuarvelLauncher.exe.sig", testing::ok(*c.sig));
    InstallSetup s;
    s.dir = dir;
    s.httpBase = server.url();
    s.client = &client;
    s.updateKey = signer.publicKey();
    EXPECT_EQ(restoreInstalled("unused.invalid", s), c.after != nullptr);
    const std::string want = !c.after                        ? "<missing>"
                             : std::string(c.after) == "new" ? newLauncher
                                                             : oldLauncher;
    EXPECT_EQ(readBytes(installed), want);
  }
}

}  // namespace
}  // namespace net
