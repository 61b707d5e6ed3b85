// The publish's smaller downloads end to end: publish() into real folders, every frame decoded
// back by libzstd (with the older release as its prefix for a patch) and compared byte for byte,
// the frames served by a running server, the store of earlier releases kept to --patches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "proto/served_names.h"
#include "server/compressed_forms.h"
#include "server/patch_bases.h"
#include "server/publish.h"
#include "server/server.h"
#include "server/testing/program_bytes.h"
#include "server/testing/served_set.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::expectedVersion;
using testing::rawGet;
using testing::servedProblem;
using testing::ServedProgram;

const std::string kGame(proto::kServedGame);
const std::string kLauncher(proto::kServedLauncher);

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Releases of a game of 300 KB, each a few changes away from the one before.
std::vector<std::string> releases(uint32_t seed, int count) {
  std::vector<std::string> out{testing::codeLike(seed, 300000)};
  while (static_cast<int>(out.size()) < count) {
    out.push_back(testing::nextRelease(out.back(), seed + static_cast<uint32_t>(out.size())));
  }
  return out;
}

std::vector<std::string> sortedVersions(std::vector<std::string> bytes) {
  std::vector<std::string> out;
  for (const auto& b : bytes) out.push_back(expectedVersion(b));
  std::sort(out.begin(), out.end());
  return out;
}

bool hasLine(const PublishResult& r, const std::string& start, const std::string& part) {
  return std::any_of(r.lines.begin(), r.lines.end(), [&](const std::string& l) {
    return l.rfind(start, 0) == 0 && l.find(part) != std::string::npos;
  });
}

std::string allLines(const PublishResult& r) {
  std::string out;
  for (const auto& l : r.lines) out += "  " + l + "\n";
  return out;
}

class PublishPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir());
    fs::create_directory(root_.path() / "stage");
  }
  fs::path dir() const { return root_.path() / "files"; }
  fs::path bases(const std::string& name) const {
    return root_.path() / "files.generations" / kPatchBaseFolder / name;
  }

  // Publishes `game` ("-": kept) and `launcher` (empty: kept) with `patches` patches each.
  PublishResult publishNow(const std::string& game, int patches = 4,
                           const std::string& launcher = "") {
    PublishOptions o;
    o.dir = dir().string();
    o.game = game == "-" ? "-" : root_.write("stage/game.exe", game);
    if (!launcher.empty()) o.launcher = root_.write("stage/launcher.exe", launcher);
    o.patches = patches;
    if (game != "-") known_[expectedVersion(game)] = game;
    if (!launcher.empty()) known_[expectedVersion(launcher)] = launcher;
    auto r = publish(o);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : PublishResult{};
  }

  // What the folder serves of `name`, checked whole.
  ServedProgram served(const std::string& name) {
    ServedProgram s;
    EXPECT_EQ(servedProblem(dir(), name, known_, &s), "") << name;
    return s;
  }

  std::set<std::string> storeOf(const std::string& name) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(bases(name))) {
      out.insert(e.path().filename().string().substr(e.path().filename().string().find('-') + 1));
    }
    return out;
  }

  testing::TempDir root_;
  testing::Releases known_;
};

// 0, 1 and 5 earlier releases: no patch, one, and four from the four most recent. Each frame is
// served by the server as an ordinary file.
TEST_F(PublishPatchTest, PatchesComeFromTheMostRecentEarlierReleases) {
  const auto r = releases(100, 6);
  Options so;
  so.dir = dir().string();
  so.db = (root_.path() / "players.db").string();
  so.http.port = 0;
  so.game.port = 0;
  auto srv = Server::start(so);
  ASSERT_TRUE(srv) << srv.error().text;

  PublishResult first = publishNow(r[0]);
  EXPECT_TRUE(served(kGame).patchesFrom.empty());
  EXPECT_TRUE(hasLine(first, kGame + ".zst: ", " bytes, ")) << allLines(first);
  EXPECT_TRUE(hasLine(first, kGame + ".zst: ", " % of Quarvel.exe, ")) << allLines(first);
  EXPECT_TRUE(hasLine(first, kGame + ": no patches", "no earlier release")) << allLines(first);
  std::printf("%s", allLines(first).c_str());

  PublishResult second = publishNow(r[1]);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[0]}));
  const std::string patch = proto::patchName(kGame, expectedVersion(r[0]));
  EXPECT_TRUE(hasLine(second, patch + ": ", " % of Quarvel.exe, ")) << allLines(second);
  const int64_t patchSize = static_cast<int64_t>(fs::file_size(dir() / patch));
  EXPECT_TRUE(hasLine(second, patch + ": ", groupedNumber(patchSize) + " bytes"))
      << allLines(second);
  std::printf("%s", allLines(second).c_str());
  // Served as they are, like any file.
  for (const std::string& name : {proto::compressedName(kGame), patch}) {
    const auto got = rawGet((*srv)->httpPort(), "/files/" + name);
    EXPECT_EQ(got.status, 200) << name;
    EXPECT_TRUE(got.body == readFile(dir() / name)) << name;
  }
  EXPECT_LT(fs::file_size(dir() / patch) * 10, fs::file_size(dir() / (kGame + ".zst")));

  for (int i = 2; i <= 5; ++i) publishNow(r[static_cast<size_t>(i)]);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[1], r[2], r[3], r[4]}));
  EXPECT_EQ(storeOf(kGame), (std::set<std::string>{expectedVersion(r[1]), expectedVersion(r[2]),
                                                   expectedVersion(r[3]), expectedVersion(r[4])}));
  EXPECT_EQ(
      rawGet((*srv)->httpPort(), "/files/" + proto::patchName(kGame, expectedVersion(r[4]))).status,
      200);
  EXPECT_EQ(
      rawGet((*srv)->httpPort(), "/files/" + proto::patchName(kGame, expectedVersion(r[0]))).status,
      404);
}

// --patches 0 writes NAME.zst alone and empties the store; the store then follows each K, and a
// replaced program's older patches are never carried into the new set.
TEST_F(PublishPatchTest, TheStoreKeepsKReleasesAndNoPatchOutlivesItsProgram) {
  const auto r = releases(200, 6);
  publishNow(r[0]);
  publishNow(r[1]);
  publishNow(r[2]);
  EXPECT_EQ(storeOf(kGame), (std::set<std::string>{expectedVersion(r[0]), expectedVersion(r[1])}));
  const PublishResult none = publishNow(r[3], 0);
  EXPECT_TRUE(served(kGame).patchesFrom.empty());
  EXPECT_TRUE(fs::exists(dir() / (kGame + ".zst")));
  EXPECT_TRUE(hasLine(none, kGame + ": no patches", "(--patches 0)")) << allLines(none);
  EXPECT_TRUE(storeOf(kGame).empty());

  publishNow(r[4], 2);  // only r3 is known by now
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[3]}));
  publishNow(r[5], 1);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[4]}));  // not the one from r3
  EXPECT_EQ(storeOf(kGame), (std::set<std::string>{expectedVersion(r[4])}));
}

// A release published again (a rollback) gets no patch from itself, nor does the same release
// published twice in a row; the store never holds the release on offer.
TEST_F(PublishPatchTest, NoPatchFromTheReleaseItself) {
  const auto r = releases(300, 2);
  publishNow(r[0]);
  publishNow(r[1]);
  publishNow(r[0]);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[1]}));
  EXPECT_EQ(storeOf(kGame), (std::set<std::string>{expectedVersion(r[1])}));
  publishNow(r[0]);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[1]}));
  publishNow(r[1]);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({r[0]}));
  EXPECT_EQ(storeOf(kGame), (std::set<std::string>{expectedVersion(r[0])}));
}

// A new release unrelated to the old one (incompressible noise): its patch would be no smaller
// than half of NAME.zst, so none is written, and the publish says so.
TEST_F(PublishPatchTest, APatchNotUnderHalfOfTheWholeFrameIsNotWritten) {
  publishNow(testing::codeLike(400, 300000));
  const std::string noise = testing::randomBytes(401, 300000);
  const PublishResult r = publishNow(noise);
  EXPECT_TRUE(served(kGame).patchesFrom.empty());
  EXPECT_TRUE(hasLine(r, kGame + ".from-", ": not written: ")) << allLines(r);
  EXPECT_TRUE(hasLine(r, kGame + ".from-", "not under half of Quarvel.exe.zst")) << allLines(r);
  EXPECT_GE(fs::file_size(dir() / (kGame + ".zst")), noise.size());
  std::printf("%s", allLines(r).c_str());
}

// Publishing one program keeps the other's NAME.zst and patches, the very files (links); the
// replaced program gets new ones only.
TEST_F(PublishPatchTest, AKeptProgramKeepsItsFramesAReplacedOneGetsNewOnes) {
  const auto g = releases(500, 2);
  const auto l = releases(600, 2);
  publishNow(g[0], 4, l[0]);
  publishNow("-", 4, l[1]);
  EXPECT_EQ(served(kLauncher).patchesFrom, sortedVersions({l[0]}));
  const auto inode = [&](const std::string& name) {
    struct stat st {};
    ::stat((dir() / name).c_str(), &st);
    return st.st_ino;
  };
  const std::string launcherPatch = proto::patchName(kLauncher, expectedVersion(l[0]));
  const auto launcherZst = inode(kLauncher + ".zst");
  const auto launcherPatchInode = inode(launcherPatch);
  const auto oldGameZst = inode(kGame + ".zst");

  const PublishResult r = publishNow(g[1]);
  EXPECT_EQ(served(kLauncher).patchesFrom, sortedVersions({l[0]}));
  EXPECT_EQ(inode(kLauncher + ".zst"), launcherZst);
  EXPECT_EQ(inode(launcherPatch), launcherPatchInode);
  EXPECT_TRUE(hasLine(r, kLauncher + ": kept", "QuarvelLauncher.exe.zst and 1 patches kept"))
      << allLines(r);
  EXPECT_EQ(served(kGame).patchesFrom, sortedVersions({g[0]}));
  EXPECT_NE(inode(kGame + ".zst"), oldGameZst);
  EXPECT_EQ(storeOf(kLauncher), (std::set<std::string>{expectedVersion(l[0])}));
}

}  // namespace
}  // namespace server
