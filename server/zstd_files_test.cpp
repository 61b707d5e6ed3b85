// The pieces of the publish's smaller downloads on their own: the window contract, one frame
// written and decoded back by libzstd, the early stop of a patch that cannot pay off, the names
// of a program's compressed forms, and the store of patch bases.
#include "server/zstd_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "proto/served_names.h"
#include "server/compressed_forms.h"
#include "server/patch_bases.h"
#include "server/testing/program_bytes.h"
#include "server/testing/test_util.h"
#include "server/testing/zstd_check.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::codeLike;
using testing::frameProblem;
using testing::nextRelease;

// A file that cannot be opened reads as an empty string, so a missing file shows only through the
// caller's comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span borrows the string's memory, so the string must outlive it. A temporary passed inside a
// call lasts until that whole call expression ends.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ZstdFiles, TheWindowCoversTheLargerOfTheTwoFiles) {
  // The expected log is the smallest power of two that holds the larger size, kept between 10 and
  // 31. 1025 bytes no longer fit in 2^10 and get 11; 300000 lies between 2^18 = 262144 and 2^19 =
  // 524288 and gets 19. The last row would need 40 and is held at 31.
  const struct {
    uint64_t size, reference;
    int log;
  } cases[] = {
      {0, 0, 10},
      {1, 0, 10},
      {1024, 0, 10},
      {1025, 0, 11},
      {300000, 0, 19},
      {1 << 20, 0, 20},
      {(1 << 20) + 1, 0, 21},
      {100, 5000, 13},
      {5000, 100, 13},
      {uint64_t{1} << 40, 0, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::frameWindowLog(c.size, c.reference), c.log) << c.size << ", " << c.reference;
    if (c.log < 31) {
      EXPECT_EQ(c.log, testing::acceptedWindowLog(c.size, c.reference));
    }
  }
}

class ZstdFrameTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body but still run TearDown, which then
  // calls close on -1 and just gets an error back.
  void SetUp() override {
    dirFd_ = ::open(root_.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
  }
  void TearDown() override { ::close(dirFd_); }

  testing::TempDir root_;
  int dirFd_ = -1;
};

TEST_F(ZstdFrameTest, AWholeProgramAndAPatchDecodeBackWithinTheContract) {
  const std::string v1 = codeLike(1, 300000);
  const std::string v2 = nextRelease(v1, 2);
  // INT64_MAX as the limit keeps the early stop out of play, so the frame must be written in full.
  auto whole = writeZstdFrame(bytesOf(v2), {}, 19, dirFd_, "p.zst", INT64_MAX);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_TRUE(whole->written);
  const std::string z = readFile(root_.path() / "p.zst");
  EXPECT_EQ(whole->size, static_cast<int64_t>(z.size()));
  EXPECT_EQ(frameProblem(z, "", v2), "");
  EXPECT_LT(z.size(), v2.size() * 3 / 4);

  auto patch = writeZstdFrame(bytesOf(v2), bytesOf(v1), 19, dirFd_, "p.from.zst", INT64_MAX);
  ASSERT_TRUE(patch) << patch.error().text;
  const std::string pz = readFile(root_.path() / "p.from.zst");
  EXPECT_EQ(frameProblem(pz, v1, v2), "");
  EXPECT_NE(frameProblem(pz, "", v2), "");  // it needs its reference
  // Decoding alone does not show that the reference paid off; the patch must also stay under a
  // quarter of the whole frame's size.
  EXPECT_LT(pz.size() * 4, z.size()) << pz.size() << " vs " << z.size();
  EXPECT_EQ(fs::status(root_.path() / "p.zst").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // A larger reference than the program: the window covers the reference.
  const std::string small = v1.substr(1000, 5000);
  // 5000 bytes alone would call for window log 13, which spans 8192 bytes; the 300000-byte
  // reference raises it to 19.
  auto shrunk = writeZstdFrame(bytesOf(small), bytesOf(v1), 19, dirFd_, "s.zst", INT64_MAX);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(frameProblem(readFile(root_.path() / "s.zst"), v1, small), "");

  // Empty programs and low levels are frames like any other.
  auto empty = writeZstdFrame({}, {}, 1, dirFd_, "e.zst", INT64_MAX);
  ASSERT_TRUE(empty);
  EXPECT_EQ(frameProblem(readFile(root_.path() / "e.zst"), "", ""), "");
  auto fast = writeZstdFrame(bytesOf(v2), bytesOf(v1), 1, dirFd_, "f.zst", INT64_MAX);
  ASSERT_TRUE(fast);
  EXPECT_EQ(frameProblem(readFile(root_.path() / "f.zst"), v1, v2), "");

  // An existing file is never overwritten.
  EXPECT_FALSE(writeZstdFrame(bytesOf(v2), {}, 3, dirFd_, "p.zst", INT64_MAX));
  EXPECT_EQ(readFile(root_.path() / "p.zst"), z);
}

TEST_F(ZstdFrameTest, AFrameThatGrowsPastItsLimitIsRemoved) {
  const std::string noise = testing::randomBytes(3, 400000);
  // Random bytes hardly compress, with or without this reference, so about 400000 bytes of output
  // would be due against a limit of 200000. Reaching the limit is a successful result with written
  // false, not an error, and size tells how far the output had got.
  auto r = writeZstdFrame(bytesOf(noise), bytesOf(codeLike(4, 400000)), 3, dirFd_, "x.zst", 200000);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->written);
  EXPECT_GT(r->size, 200000);
  EXPECT_LT(r->size, 400000);  // stopped on the way, not at the end
  EXPECT_FALSE(fs::exists(root_.path() / "x.zst"));
}

TEST(CompressedForms, NamesOfAProgramsCompressedForms) {
  const struct {
    const char* name;
    bool isForm;
  } cases[] = {
      {"Quarvel.exe.zst", true},
      {"Quarvel.exe.from-0123456789abcdef.zst", true},
      {"Quarvel.exe.from-anything.zst", true},  // never carried over either
      {"Quarvel.exe", false},
      {"Quarvel.exe.sig", false},
      {"Quarvel.exe.from-.zst", false},
      {"QuarvelLauncher.exe.zst", false},
      {"QuarvelLauncher.exe.from-0123456789abcdef.zst", false},
      {"Quarvel.exe.zst.sig", false},
      {"news.zst", false},
  };
  // A form is the program's full name followed by .zst, or by .from-, at least one character and
  // .zst. Text after the final .zst, or another program's name in front, rules it out.
  for (const auto& c : cases)
    EXPECT_EQ(isCompressedFormOf("Quarvel.exe", c.name), c.isForm) << c.name;
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(1000), "1,000");
  EXPECT_EQ(groupedNumber(11234567), "11,234,567");
  // The sign does not count as a digit when the groups of three are formed from the right.
  EXPECT_EQ(groupedNumber(-1234), "-1,234");
}

TEST(PatchBasesStore, KeepsTheMostRecentReleasesOnePerVersion) {
  testing::TempDir root;
  const int storeFd = ::open(root.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(storeFd, 0);
  fs::create_directory(root.path() / "gen");
  const int genFd = ::open((root.path() / "gen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto bases = PatchBases::open(storeFd, "Quarvel.exe");
  ASSERT_TRUE(bases) << bases.error().text;
  const fs::path folder = root.path() / "patch-base" / "Quarvel.exe";
  ASSERT_TRUE(fs::is_directory(folder));

  const auto version = [](int i) { return std::string(15, '0') + std::to_string(i); };
  // Releases 1 to 5 get sequence numbers 11 to 15, which lead the stored names, as in 15- before
  // version 5. The version helper gives 16 characters only for a single-digit number.
  for (int i = 1; i <= 5; ++i) {
    root.write("gen/Quarvel.exe" + std::to_string(i), "release " + std::to_string(i));
    ASSERT_TRUE(bases->add(genFd, "Quarvel.exe" + std::to_string(i), version(i), 10 + i));
  }
  // Release 2 replaced again later (a rollback, then a newer release again): it moves up.
  ASSERT_TRUE(bases->add(genFd, "Quarvel.exe2", version(2), 20));
  root.write("patch-base/Quarvel.exe/.copy-99-" + version(7), "half a copy");
  root.write("patch-base/Quarvel.exe/notes.txt", "a stranger");
  auto list = bases->list();
  // The list runs from the highest sequence number down: 20, 15, 14, 13, 11, which are versions 2,
  // 5, 4, 3, 1. The half copy and the stranger are not entries.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].version, version(2));
  EXPECT_EQ(list[0].file, "20-" + version(2));
  EXPECT_EQ(list[1].version, version(5));
  EXPECT_EQ(list[4].version, version(1));
  EXPECT_FALSE(fs::exists(folder / ("12-" + version(2))));
  // A link: the same file as the generation's.
  EXPECT_EQ(fs::hard_link_count(folder / ("15-" + version(5))), 2u);
  EXPECT_EQ(readFile(folder / ("15-" + version(5))), "release 5");

  // Pruned to the 3 most recent, the release now offered (5) left out: it comes back once it is
  // replaced.
  bases->prune(version(5), 3);
  // A set, because directory iteration has no fixed order. Version 5 goes without using up one of
  // the three places, and version 1 is the oldest of the other four. The exact comparison also
  // requires the half copy and notes.txt to be gone.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"20-" + version(2), "14-" + version(4), "13-" + version(3)}));
  bases->prune("", 0);
  EXPECT_TRUE(fs::is_empty(folder));
  // The source file still exists in the generation folder, since pruning emptied only the store's,
  // so the refusal has to come from the version text.
  EXPECT_FALSE(bases->add(genFd, "Quarvel.exe1", "not a version", 30));
  ::close(genFd);
  ::close(storeFd);
}

}  // namespace
}  // namespace server
