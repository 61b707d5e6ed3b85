// The quarvel-art commands run in-process against real files in a scratch folder.
#include "tools/art/art.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "logo/header.h"
#include "logo/ico.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace art {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Paths are kept as UTF-8 text, as the program sees them; fs::path is built from char8_t so no
// code page is involved on Windows.
fs::path pathOf(const std::string& utf8) {
  // std::string and std::u8string do not convert to each other, so the bytes are copied one by
  // one; only the type changes, and it tells fs::path that they are UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A file that cannot be opened reads as an empty vector, not as an error, so a missing output
// shows up as a mismatch with the expected bytes.
Bytes readAll(const std::string& utf8) {
  std::ifstream in(pathOf(utf8), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder of its own, named after the test, so entries() sees only what that test
// made.
class ArtCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / pathOf(std::string("quarvel-art-test-") + info->name());
    // An interrupted earlier run may have left files here, and they would upset the checks that
    // count entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a folder that cannot be removed does not fail a
    // test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(const std::string& name) const { return utf8Of(dir_ / pathOf(name)); }
  // Lists direct children only, in whatever order the system gives, so the tests compare a count
  // or a list of one name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(utf8Of(e.path().filename()));
    return names;
  }

  fs::path dir_;
};

TEST_F(ArtCommand, WritesEachKindOfFile) {
  struct Case {
    std::vector<std::string> args;  // "@" is replaced by the output path
    Bytes expected;
  };
  // Expected bytes come straight from the logo library, so the cases check argument handling and
  // writing, not the drawing. The ico case without sizes must give the four defaults; the last one
  // has its sizes out of order, and the file must keep that order.
  const Case cases[] = {
      {{"icon", "32", "@"}, logo::PNG(logo::Icon(32))},
      {{"icon", "1", "@"}, logo::PNG(logo::Icon(1))},
      {{"header", "460", "190", "@"}, logo::PNG(logo::Header(460, 190))},
      {{"ico", "@"}, logo::ICO({16, 32, 48, 256})},
      {{"ico", "@", "255", "256", "1"}, logo::ICO({255, 256, 1})},
  };
  int i = 0;
  for (Case c : cases) {
    // The names out0 to out4 have no extension, so the format can depend on the command alone.
    std::string out = at("out" + std::to_string(i++));
    for (auto& a : c.args) {
      if (a == "@") a = out;
    }
    std::string error;
    EXPECT_EQ(runArt(c.args, error), kOk) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(readAll(out), c.expected) << c.args[0];
  }
  EXPECT_EQ(entries().size(), std::size(cases)) << "no temporary files left behind";
}

TEST_F(ArtCommand, CyrillicPathAndReplacingAFile) {
  fs::create_directories(dir_ / pathOf("Папка «иконки»"));
  // The stream that writes the old contents is a temporary and closes at the end of its statement,
  // so no open handle stands in the way when the file is replaced.
  std::string out = at("Папка «иконки»/значок.ico");
  { std::ofstream(pathOf(out)) << "old contents"; }
  std::string error;
  ASSERT_EQ(runArt({"ico", out, "16"}, error), kOk) << error;
  EXPECT_EQ(readAll(out), logo::ICO({16}));
}

TEST_F(ArtCommand, BadArgumentsFailWithOneLineAndNoFile) {
  const std::string out = at("out.png");
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  // Values just past a limit, 4097 for a side and 257 for an icon size, check the bounds; twenty
  // nines exceed even 64 bits, so they must be refused and not wrap into range.
  const Case cases[] = {
      {{}, "missing command"},
      {{"draw", "32", out}, "unknown command \"draw\""},
      {{"icon"}, "missing arguments"},
      {{"icon", "32"}, "missing arguments"},
      {{"icon", "32", out, "extra"}, "too many arguments"},
      {{"icon", "abc", out}, "size \"abc\""},
      {{"icon", "-5", out}, "size \"-5\""},
      {{"icon", "+5", out}, "size \"+5\""},
      {{"icon", "0", out}, "size \"0\""},
      {{"icon", "4097", out}, "from 1 to 4096"},
      {{"icon", "99999999999999999999", out}, "size \"99999999999999999999\""},
      {{"icon", "32px", out}, "size \"32px\""},
      {{"icon", "", out}, "size \"\""},
      {{"header", "460", out}, "missing arguments"},
      {{"header", "x", "190", out}, "width \"x\""},
      {{"header", "460", "-190", out}, "height \"-190\""},
      {{"header", "5000", "190", out}, "width \"5000\""},
      {{"ico"}, "missing output path"},
      {{"ico", out, "257"}, "from 1 to 256"},
      {{"ico", out, "16", "big"}, "size \"big\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(runArt(c.args, error), kBadUsage) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos)
        << "\"" << error << "\" lacks " << c.mentions;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(entries().empty()) << "nothing written, nothing left behind";
}

// The icon file counts its images in 16 bits: one more would be written with a count of 0.
TEST_F(ArtCommand, MoreSizesThanAnIconFileCanCountAreRefused) {
  std::vector<std::string> args = {"ico", at("many.ico")};
  // 65536 is kMaxIcoImages + 1. Size 1 is valid by itself, so only the count can be the reason for
  // the refusal.
  args.insert(args.end(), 65536, "1");
  std::string error;
  EXPECT_EQ(runArt(args, error), kBadUsage);
  EXPECT_NE(error.find("at most 65535 sizes"), std::string::npos) << error;
  EXPECT_TRUE(entries().empty());
}

// A well-formed command whose file cannot be written failed, it was not misused: status 1.
TEST_F(ArtCommand, FailedWriteIsAFailureNamingThePath) {
  const struct {
    std::string path;
    std::string mentions;
  } cases[] = {
      {at("no-such-folder/out.png"), "cannot write " + at("no-such-folder/out.png") + ": "},
      {"", "cannot write an empty path"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(runArt({"icon", "16", c.path}, error), kFailed) << c.path;
    // rfind with position 0 tests for a prefix; the system's own reason after it differs between
    // platforms and is left unchecked.
    EXPECT_EQ(error.rfind(c.mentions, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(ArtCommand, FailedWriteKeepsTheOldFile) {
  // The output path is an existing folder: the rename fails and the folder stays as it was.
  fs::create_directories(dir_ / "taken");
  std::string error;
  EXPECT_EQ(runArt({"icon", "16", at("taken")}, error), kFailed);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  // The folder is the sole entry, so no temporary file was left beside it.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace art
