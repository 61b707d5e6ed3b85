/*
 * Runs the file functions on real files inside a TestFolder made by each test. Sharing failures
 * are provoked with a second handle opened by the test itself, and retry behaviour is told apart
 * by how long replaceFile() is allowed to wait.
 */
#include "launcher/net/file_io.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::readBytes;
using testing::TestFolder;
using testing::writeBytes;

TEST(FileIoTest, CreateFoldersMakesParents) {
  TestFolder dir;
  const std::wstring deep = dir.path() + L"\\а\\б’\\c'";
  ASSERT_TRUE(createFolders(deep).ok());
  EXPECT_TRUE(exists(deep));
  // The second call finds the folder there and returns before creating anything.
  EXPECT_TRUE(createFolders(deep).ok());
  writeBytes(dir.wpath(L"file"), "x");
  // A regular file cannot be a parent, so CreateDirectoryW fails for the last part.
  EXPECT_FALSE(createFolders(dir.wpath(L"file") + L"\\sub").ok());
}

TEST(FileIoTest, ReadFailuresCarryTheirKind) {
  TestFolder dir;
  auto missing = readWholeFile(dir.wpath(L"нет.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, quarvel::ErrorKind::NotFound) << missing.error().text;
  EXPECT_NE(missing.error().text.find("нет.json"), std::string::npos) << missing.error().text;

  writeBytes(dir.wpath(L"held"), "x");
  // Share mode 0 refuses other openers, so readWholeFile() already fails at its open.
  HANDLE held =
      CreateFileW(dir.wpath(L"held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto shared = readWholeFile(dir.wpath(L"held"));
  // Closed before the assertions, because a failing ASSERT leaves the test at once and would leak
  // the handle.
  CloseHandle(held);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error().kind, quarvel::ErrorKind::AccessDenied) << shared.error().text;
}

TEST(FileIoTest, ReplaceWaitsOutABriefHolder) {
  TestFolder dir;
  writeBytes(dir.wpath(L"new"), "new");
  writeBytes(dir.wpath(L"target"), "old");
  // This handle does not share deletion, which blocks the replacement until it is closed.
  HANDLE held = CreateFileW(dir.wpath(L"target").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The first attempts fail; one soon after 300 ms succeeds, well inside the 30 s allowed.
  std::jthread release([&] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(held);
  });
  const auto r = replaceFile(dir.wpath(L"new"), dir.wpath(L"target"), 30s);
  release.join();
  EXPECT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(readBytes(dir.wpath(L"target")), "new");
  EXPECT_FALSE(exists(dir.wpath(L"new")));
}

TEST(FileIoTest, ReplaceMissingSourceFailsAtOnce) {
  TestFolder dir;
  writeBytes(dir.wpath(L"target"), "old");
  // With an hour to retry, treating a missing source as transient would hang the test.
  const auto r = replaceFile(dir.wpath(L"nope"), dir.wpath(L"target"), 1h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, quarvel::ErrorKind::NotFound) << r.error().text;
  EXPECT_NE(r.error().text.find("replace"), std::string::npos);
  EXPECT_EQ(readBytes(dir.wpath(L"target")), "old");
}

}  // namespace
}  // namespace net
