/*
 * Checks that a version depends on content alone: the same bytes must give the same digits through
 * a wide path, a UTF-8 path or memory, and under different names. Paths that cannot be opened must
 * give an empty string.
 */
#include "launcher/net/file_version.h"

#include <gtest/gtest.h>

#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using testing::TestFolder;
using testing::writeBytes;

TEST(FileVersionTest, KnownDigests) {
  TestFolder dir;
  writeBytes(dir.wpath(L"пусто.exe"), "");
  writeBytes(dir.wpath(L"abc"), "abc");
  EXPECT_EQ(fileVersion(dir.wpath(L"пусто.exe")), "e3b0c44298fc1c14");  // SHA-256 of nothing
  EXPECT_EQ(fileVersion(dir.u8path(L"пусто.exe")), "e3b0c44298fc1c14");
  EXPECT_EQ(fileVersion(dir.wpath(L"abc")), "ba7816bf8f01cfea");
  EXPECT_EQ(bytesVersion("abc"), "ba7816bf8f01cfea");
}

TEST(FileVersionTest, UnopenableGivesEmpty) {
  TestFolder dir;
  EXPECT_EQ(fileVersion(dir.wpath(L"нет.exe")), "");
  EXPECT_EQ(fileVersion(dir.u8path(L"нет.exe")), "");
  // These two bytes never occur in UTF-8, so the conversion fails before a file is opened.
  EXPECT_EQ(fileVersion(std::string_view("\xff\xfe")), "");  // not UTF-8
  EXPECT_EQ(fileVersion(std::wstring()), "");
  // CreateFileW does not open a folder unless FILE_FLAG_BACKUP_SEMANTICS is given.
  EXPECT_EQ(fileVersion(dir.path()), "");  // a folder
}

TEST(FileVersionTest, SameContentSameVersionAcrossChunks) {
  TestFolder dir;
  std::string big;
  // 300000 bytes take five reads of up to 65536, the last one of 37856, so a piece lost or hashed
  // twice would show.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 + i / 251);
  writeBytes(dir.wpath(L"a.exe"), big);
  writeBytes(dir.wpath(L"другое имя’s"), big);
  const std::string v = fileVersion(dir.wpath(L"a.exe"));
  EXPECT_EQ(v.size(), 16u);
  EXPECT_EQ(v, fileVersion(dir.wpath(L"другое имя’s")));
  EXPECT_EQ(v, bytesVersion(big));
  big.back() ^= 1;
  EXPECT_NE(v, bytesVersion(big));
}

}  // namespace
}  // namespace net
