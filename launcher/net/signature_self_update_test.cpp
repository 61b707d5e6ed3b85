// selfUpdate with an update key: only a launcher signed under it is installed or started.
// Real files, a scripted loopback server and the recording program as the launchers.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "launcher/net/file_version.h"
#include "launcher/net/http_client.h"
#include "launcher/net/install.h"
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
  InfoLine info;

  void SetUp() override {
    ASSERT_TRUE(signer.ok());
    ASSERT_GT(program.size(), 1000u);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    writeBytes(root.wpath(L"QuarvelLauncher.exe"), "MZ outdated launcher in Downloads");
  }

  // selfUpdate to newLauncher against a server serving `served` and `sig` (nullopt: 404).
  bool update(const std::string& served, const std::optional<std::string>& sig) {
    ScriptedServer server;
    EXPECT_TRUE(server.ok());
    server.route("/files/QuarvelLauncher.exe", testing::ok(served));
    if (sig) server.route("/files/QuarvelLauncher.exe.sig", testing::ok(*sig));
    InstallSetup s;
    s.exe = root.wpath(L"QuarvelLauncher.exe");
    s.dir = dir;
    s.httpBase = server.url();
    s.client = &client;
    s.replaceRetry = 300ms;
    s.updateKey = signer.publicKey();
    return selfUpdate(bytesVersion(newLauncher), "unused.invalid", info, s);
  }
};

TEST_F(SignedSelfUpdateTest, SignedLauncherIsInstalledAndStarted) {
  writeBytes(installed, oldLauncher);
  EXPECT_TRUE(update(newLauncher, *signer.sign(newLauncher)));
  EXPECT_EQ(readBytes(installed), newLauncher);
  EXPECT_TRUE(testing::waitForRecord(record, 30s).has_value());
}

TEST_F(SignedSelfUpdateTest, RefusedLauncherIsNotInstalledAndNothingStarts) {
  std::string tampered = newLauncher;
  tampered.back() ^= 1;
  const struct {
    const char* name;
    std::string installedBytes;  // already the offered version: only the start is at stake
    std::optional<std::string> sig;
  } cases[] = {
      {"signature of other bytes", oldLauncher, *signer.sign(tampered)},
      {"no signature served", oldLauncher, std::nullopt},
      {"truncated signature", oldLauncher, signer.sign(newLauncher)->substr(0, 20)},
      {"installed copy current but unsigned", newLauncher, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(installed, c.installedBytes);
    EXPECT_FALSE(update(newLauncher, c.sig));
    EXPECT_EQ(readBytes(installed), c.installedBytes);
    EXPECT_FALSE(exists(installed + L".new"));
    EXPECT_FALSE(exists(installed + L".old"));
    Sleep(300);  // a launcher wrongly started would have written its record by now
    EXPECT_FALSE(exists(record));
  }
}

}  // namespace
}  // namespace net
