/*
 * Tests the folder choice and the configuration file's round trip against real files. The
 * environment variables are overridden for the length of a scope, which works because the code
 * under test reads them again on each call. The file tests share a fixture that points
 * LOCALAPPDATA at a temporary folder, so loads and saves land there.
 */
#include "launcher/net/install_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/win/win32.h"
#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using testing::exists;
using testing::readBytes;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::writeBytes;

// Null and empty entries for the local folder must both fall through to the roaming one, and with
// neither usable the result is relative.
TEST(InstallPathsTest, FolderFromEnvironment) {
  struct Case {
    const wchar_t* local;
    const wchar_t* roaming;
    std::wstring want;
  } cases[] = {
      {L"C:\\Users\\Вася\\AppData\\Local", L"C:\\R", L"C:\\Users\\Вася\\AppData\\Local\\Quarvel"},
      {L"", L"C:\\Users\\O'Brien’s\\AppData\\Roaming",
       L"C:\\Users\\O'Brien’s\\AppData\\Roaming\\Quarvel"},
      {nullptr, L"D:\\Roaming", L"D:\\Roaming\\Quarvel"},
      {L"", L"", L"Quarvel"},
      {nullptr, nullptr, L"Quarvel"},
  };
  for (const auto& c : cases) {
    ScopedEnv local(L"LOCALAPPDATA", c.local);
    ScopedEnv roaming(L"AppData", c.roaming);
    EXPECT_EQ(installDirW(), c.want);
    EXPECT_EQ(installDir(), quarvel::narrow(c.want));
    EXPECT_EQ(configPathW(), c.want + L"\\launcher.json");
  }
}

// The order of the members matters: `local` and `file` are both built from `home`, so it must come
// first. Destruction runs backwards, so the override ends before the folder object does.
class ConfigFileTest : public ::testing::Test {
 protected:
  TestFolder home;
  ScopedEnv local{L"LOCALAPPDATA", home.path().c_str()};
  std::wstring file = home.path() + L"\\Quarvel\\launcher.json";
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndIsNotCreated) {
  const config c = loadConfig();
  EXPECT_EQ(c.Nick, "");
  EXPECT_EQ(c.Addr, defaultHost());
  EXPECT_FALSE(c.Shortcut);
  EXPECT_FALSE(c.ShortcutRondatika);
  // Creating the folder belongs to writeConfig; a load must leave no trace.
  EXPECT_FALSE(exists(home.path() + L"\\Quarvel"));
}

TEST_F(ConfigFileTest, SaveCreatesFolderAndReadsBack) {
  saveConfig("Ёжик-1", "play.example.org:25000", true, false);
  EXPECT_EQ(readBytes(file),
            "{\n  \"Nick\": \"Ёжик-1\",\n  \"Addr\": \"play.example.org:25000\",\n"
            "  \"Shortcut\": true,\n  \"ShortcutRondatika\": false\n}");
  EXPECT_FALSE(exists(file + L".tmp"));
  const config c = loadConfig();
  EXPECT_EQ(c.Nick, "Ёжик-1");
  EXPECT_EQ(c.Addr, "play.example.org:25000");
  EXPECT_TRUE(c.Shortcut);
  EXPECT_FALSE(c.ShortcutRondatika);
}

// The lower-case "shortcut" key must still fill Shortcut, while "Extra" is gone after the save
// because the record has no place for it.
TEST_F(ConfigFileTest, LegacyAddressMigratesOnNextSave) {
  CreateDirectoryW((home.path() + L"\\Quarvel").c_str(), nullptr);
  writeBytes(file, "{\"Nick\":\"old\",\"Addr\":\"" + std::string(legacyAddr()) +
                       "\",\"Extra\":1,\"shortcut\":true}");
  config c = loadConfig();
  EXPECT_EQ(c.Addr, defaultHost());
  EXPECT_NE(readBytes(file).find(legacyAddr()), std::string::npos) << "loading must not write";
  saveConfig(c.Nick, c.Addr, c.Shortcut, c.ShortcutRondatika);
  EXPECT_EQ(readBytes(file), "{\n  \"Nick\": \"old\",\n  \"Addr\": \"" +
                                 std::string(defaultHost()) +
                                 "\",\n  \"Shortcut\": true,\n  \"ShortcutRondatika\": false\n}");
}

// The old file survives a save that cannot complete: the new bytes never replace it half-way.
TEST_F(ConfigFileTest, FailedSaveKeepsOldFile) {
  saveConfig("first", "h", false, false);
  const std::string before = readBytes(file);

  // The temporary file cannot be made.
  ASSERT_TRUE(CreateDirectoryW((file + L".tmp").c_str(), nullptr));
  // Calls writeConfig because saveConfig would drop the error being tested.
  EXPECT_FALSE(writeConfig(config{"second", "h", false, false}).ok());
  EXPECT_EQ(readBytes(file), before);
  // Later saves need this name for their own temporary file.
  RemoveDirectoryW((file + L".tmp").c_str());

  // The file is held open by a reader that does not allow it to be replaced.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // The share mode leaves out FILE_SHARE_DELETE, which is what blocks the replacement. Without a
  // valid handle the next check would prove nothing, so the test stops here.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(writeConfig(config{"third", "h", false, false}).ok());
  CloseHandle(held);
  EXPECT_EQ(readBytes(file), before);
  EXPECT_FALSE(exists(file + L".tmp"));

  // Neither failure may leave anything behind that blocks a later save.
  saveConfig("fourth", "h", false, false);
  EXPECT_EQ(loadConfig().Nick, "fourth");
}

}  // namespace
}  // namespace net
