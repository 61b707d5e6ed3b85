/*
 * Runs writeFileAtomically on real folders: each test gets its own folder under the system's
 * temporary directory, writes through the function, then reads the disk back with contentOf and
 * namesIn. The listing matters as much as the contents, since a leftover PATH.tmp would show up
 * there as an extra name. The folder's name holds spaces, quotes and Cyrillic letters, so paths
 * built from it also exercise the UTF-8 handling.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// UTF-8 text of a path (never the ANSI code page on Windows).
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Binary mode keeps NUL bytes and line ends as they are on the disk. A file that cannot be opened
// reads as an empty string.
std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory_iterator promises no order and the tests compare whole lists.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          fromUtf8(std::string("quarvel atomic ") + info->name() + " Пётр 'q'");
    // The folder's name is the same on each run, so what an interrupted run left must go first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(AtomicFileTest, WritesAndReplacesWholeFiles) {
  const fs::path file = dir / fromUtf8("настройки.json");
  // The explicit length 7 (five letters, NUL, x) keeps the NUL and what follows it; without it the
  // string would end at "first".
  ASSERT_TRUE(writeFileAtomically(utf8(file), std::string("first\0x", 7)).ok());
  EXPECT_EQ(contentOf(file), std::string("first\0x", 7));
  const auto r = writeFileAtomically(utf8(file), "second");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(contentOf(file), "second");
  // Empty input never enters the write loop but must still replace the old six bytes with an empty
  // file.
  ASSERT_TRUE(writeFileAtomically(utf8(file), "").ok());
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"настройки.json"}) << "no temporary file left";
}

TEST_F(AtomicFileTest, MissingFolderIsNotFoundAndCreatesNothing) {
  const auto r = writeFileAtomically(utf8(dir / "absent" / "out.png"), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound) << r.error().text;
  // The error names the temporary file, because creating that is the first step that fails.
  EXPECT_NE(r.error().text.find("out.png.tmp"), std::string::npos) << r.error().text;
  EXPECT_TRUE(namesIn(dir).empty());
  EXPECT_EQ(writeFileAtomically("", "x").error().kind, ErrorKind::NotFound);
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFile) {
  const fs::path file = dir / "out.png";
  ASSERT_TRUE(writeFileAtomically(utf8(file), "old").ok());
  // The temporary file cannot be made: its name is taken by a folder, which stays.
  fs::create_directory(dir / "out.png.tmp");
  EXPECT_FALSE(writeFileAtomically(utf8(file), "new").ok());
  EXPECT_EQ(contentOf(file), "old");
  EXPECT_TRUE(fs::is_directory(dir / "out.png.tmp"));
  fs::remove(dir / "out.png.tmp");
  // The target is a folder: the move fails after the write, and the temporary file goes.
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "sub" / "inner");
  EXPECT_FALSE(writeFileAtomically(utf8(dir / "sub"), "new").ok());
  EXPECT_TRUE(fs::is_directory(dir / "sub" / "inner"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"out.png", "sub"}));
}

}  // namespace
}  // namespace quarvel
